#pragma once
// The profile chooser's list (Qt-free): "All profiles", then one label per
// profile, its name and key, the profiles of each browser together in the
// order of the browser table; and what the window says about where a record
// came from. With only Chrome's profiles the list is the plain one it always
// was: no headers, no browser named anywhere.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "model/browsers.h"
#include "model/models.h"

namespace tabfinch {

// A browser's heading in the list, above the label at `first`.
struct ProfileGroup {
  std::size_t first;  // index in labels()
  const Browser* browser;
};

class ProfileChoices {
 public:
  ProfileChoices() = default;
  ProfileChoices(const std::vector<BrowserProfile>& profiles, std::string all_label);

  // "All profiles" first, then the profiles' labels.
  const std::vector<std::string>& labels() const { return labels_; }
  // The key of a label: "*" for "All profiles" and for a label not listed.
  std::string key_of(const std::string& label) const;
  // The first label of a key; "All profiles" when no label has it.
  const std::string& label_of(const std::string& key) const;
  // One heading per browser, only when profiles of more than one browser
  // are listed.
  const std::vector<ProfileGroup>& groups() const { return groups_; }
  // Whether a profile of a browser other than Chrome is listed: the chooser
  // is then labelled for browsers, not for Chrome, and tiles name their browser.
  bool other_browsers() const { return other_browsers_; }
  // "Microsoft Edge · Work" for a record's profile key while other browsers
  // are listed; empty otherwise and for keys of no listed profile (open tabs
  // that no History knows, the tab logger's archive).
  std::string source_of(const std::string& profile_key) const;

 private:
  std::vector<std::string> labels_;
  std::map<std::string, std::string> key_by_label_;
  std::map<std::string, std::string> source_by_key_;
  std::vector<ProfileGroup> groups_;
  bool other_browsers_ = false;
};

// A profile's name without the browser's short name that the profile list
// adds after other browsers' names: "Work" for "Work (Edge)" of Edge.
std::string bare_profile_name(const BrowserProfile& profile);

}  // namespace tabfinch
