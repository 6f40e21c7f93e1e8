#include "gui/profile_choices.h"

#include <algorithm>
#include <utility>

namespace tabfinch {

namespace {

// The browser's place in the table: the order of the groups.
std::size_t table_position(BrowserId id) {
  std::span<const Browser> rows = browsers();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].id == id) return i;
  }
  return rows.size();
}

}  // namespace

std::string bare_profile_name(const BrowserProfile& profile) {
  const Browser& row = browser(profile.browser);
  if (row.key_prefix.empty()) return profile.name;
  std::string suffix = " (" + std::string(row.short_name) + ")";
  const std::string& name = profile.name;
  if (name.size() > suffix.size() && name.ends_with(suffix)) {
    return name.substr(0, name.size() - suffix.size());
  }
  return name;
}

ProfileChoices::ProfileChoices(const std::vector<BrowserProfile>& profiles, std::string all_label) {
  // Profiles come grouped already; the sort keeps it so whatever the source.
  std::vector<const BrowserProfile*> ordered;
  ordered.reserve(profiles.size());
  for (const BrowserProfile& profile : profiles) ordered.push_back(&profile);
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
    return table_position(a->browser) < table_position(b->browser);
  });

  key_by_label_[all_label] = "*";
  labels_.push_back(std::move(all_label));
  std::vector<ProfileGroup> groups;
  for (const BrowserProfile* profile : ordered) {
    // A key with a browser's prefix names the browser already.
    std::string label = bare_profile_name(*profile) + " (" + profile->key + ")";
    if (!key_by_label_.emplace(label, profile->key).second) continue;
    const Browser& row = browser(profile->browser);
    if (groups.empty() || groups.back().browser != &row) groups.push_back({labels_.size(), &row});
    labels_.push_back(std::move(label));
    source_by_key_.emplace(profile->key,
                           std::string(row.name) + " \u00B7 " + bare_profile_name(*profile));
    if (!row.key_prefix.empty()) other_browsers_ = true;
  }
  if (groups.size() > 1) groups_ = std::move(groups);
}

std::string ProfileChoices::key_of(const std::string& label) const {
  auto found = key_by_label_.find(label);
  return found == key_by_label_.end() ? "*" : found->second;
}

const std::string& ProfileChoices::label_of(const std::string& key) const {
  static const std::string none;
  if (labels_.empty()) return none;
  for (const std::string& label : labels_) {
    if (key_by_label_.at(label) == key) return label;
  }
  return labels_.front();
}

std::string ProfileChoices::source_of(const std::string& profile_key) const {
  if (!other_browsers_) return {};
  auto found = source_by_key_.find(profile_key);
  return found == source_by_key_.end() ? std::string() : found->second;
}

}  // namespace tabfinch
