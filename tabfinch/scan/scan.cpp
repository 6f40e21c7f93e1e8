#include "scan/scan.h"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "archive/tab_archive.h"
#include "scan/scan_internal.h"
#include "sources/history.h"
#include "sources/session_buddy.h"
#include "sources/sessions.h"
#include "support/digest.h"
#include "support/errors.h"
#include "support/text.h"

namespace tabfinch {
namespace {

// Positions of the records newest first; equal times keep their order.
std::vector<std::size_t> newest_first_order(const std::vector<TabRecord>& records) {
  std::vector<std::size_t> order(records.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  auto newer = [&](std::size_t a, std::size_t b) {
    return records[a].visited_at() > records[b].visited_at();
  };
  if (!std::is_sorted(order.begin(), order.end(), newer))
    std::stable_sort(order.begin(), order.end(), newer);
  return order;
}

// Sorts newest first, keeping the order of equal times, moving each record
// once instead of copying the whole list.
void sort_newest_first(std::vector<TabRecord>& records) {
  auto newer = [](const TabRecord& a, const TabRecord& b) {
    return a.visited_at() > b.visited_at();
  };
  if (std::is_sorted(records.begin(), records.end(), newer)) return;
  std::vector<std::size_t> order = newest_first_order(records);
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    std::size_t current = start;
    TabRecord held = std::move(records[start]);
    while (order[current] != start) {
      std::size_t next = order[current];
      records[current] = std::move(records[next]);
      order[current] = current;
      current = next;
    }
    records[current] = std::move(held);
    order[current] = current;
  }
}

TabRecord record_from_entry(const std::string& profile_key, SessionEntry&& entry,
                            std::string canonical) {
  std::string record_id = profile_key + ":" + entry.record_id;
  return TabRecord(std::move(entry.url), std::move(canonical), std::move(entry.title),
                   entry.occurred_at, profile_key, false, std::move(record_id));
}

// The title as a tab shows it, without the status suffix and its white space.
std::string cleaned_tab_title(std::string_view title) {
  return trim(remove_tab_status_suffix(collapse_whitespace(replace_nbsp(title))));
}

}  // namespace

std::shared_ptr<const PageText> page_text(const HistoryRow& row) {
  std::optional<std::string> canonical = canonicalize_url(row.url.str());
  if (!canonical) return nullptr;
  auto text = std::make_shared<PageText>();
  text->url = row.url;
  if (*canonical != row.url.str()) text->canonical_url = SharedText(std::move(*canonical));
  std::string_view trimmed = trim_view(row.title.str());
  if (trimmed.empty()) {
    text->title = row.url;
  } else if (trimmed.size() == row.title.str().size()) {
    text->title = row.title;
  } else {
    text->title = SharedText(std::string(trimmed));
  }
  return text;
}

std::optional<TabRecord> record_from_row(const ChromeProfile& profile, const HistoryRow& row,
                                         bool current) {
  std::shared_ptr<const PageText> text = page_text(row);
  if (!text) return std::nullopt;
  return TabRecord::from_history(std::move(text), chrome_time_to_datetime(row.chrome_time),
                                 profile.key, current,
                                 row.visit_id ? *row.visit_id : row.chrome_time);
}

std::shared_ptr<const PageText> PageTexts::of(const HistoryRow& row) {
  auto [it, inserted] = pages_.try_emplace(Key{&row.url.str(), &row.title.str()});
  if (inserted) it->second = {row.url, row.title, page_text(row)};
  return it->second.page;
}

std::size_t PageTexts::KeyHash::operator()(const Key& key) const {
  return std::hash<const void*>()(key.url) * 31 + std::hash<const void*>()(key.title);
}

std::vector<TabRecord> resolve_current_tabs(const std::vector<std::string>& titles,
                                            const std::vector<ChromeProfile>& profiles,
                                            Instant current, std::size_t first_index) {
  if (titles.empty()) return {};
  std::vector<TabRecord> found;
  for (const ChromeProfile& profile : profiles) {
    for (const HistoryRow& row : read_current_rows(profile, titles)) {
      if (auto record = record_from_row(profile, row)) found.push_back(std::move(*record));
    }
  }

  // Keys to positions in `found`; a later visit replaces, an equal one does not.
  std::unordered_map<std::string, std::size_t> by_title;
  std::unordered_map<std::string, std::size_t> by_address;
  auto remember = [&found](std::unordered_map<std::string, std::size_t>& map, std::string key,
                           std::size_t i) {
    if (key.empty()) return;
    auto [it, inserted] = map.try_emplace(std::move(key), i);
    if (!inserted && found[i].visited_at() > found[it->second].visited_at()) it->second = i;
  };
  for (std::size_t i = 0; i < found.size(); ++i) {
    remember(by_title, normalize_tab_title(found[i].title()), i);
    remember(by_address, found[i].canonical_url(), i);
  }

  std::vector<TabRecord> records;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const std::string& title = titles[i];
    std::string id_prefix = "current:" + std::to_string(first_index + i) + ":";
    const TabRecord* match = nullptr;
    std::string key = normalize_tab_title(title);
    if (!key.empty()) {
      auto it = by_title.find(key);
      if (it != by_title.end()) match = &found[it->second];
    }
    // A page chooses its own title: an address in it counts only when it is
    // a web address, never a file: or network-share path.
    std::optional<std::string> shown = display_title_url(title);
    if (shown && !is_web_address(*shown)) shown.reset();
    std::optional<std::string> shown_canonical = shown ? canonicalize_url(*shown) : std::nullopt;
    if (match == nullptr && shown_canonical) {
      auto it = by_address.find(*shown_canonical);
      if (it != by_address.end()) match = &found[it->second];
    }
    if (match != nullptr) {
      std::string cleaned = cleaned_tab_title(title);
      records.push_back(TabRecord::with_canonical_id(
          match->url(), match->canonical_url(), cleaned.empty() ? match->title() : cleaned, current,
          match->profile_key(), true, std::move(id_prefix)));
    } else if (shown_canonical) {
      std::string shown_title = trim(remove_tab_status_suffix(title));
      std::string record_id = id_prefix + sha256_hex(*shown_canonical);
      records.emplace_back(*shown, *shown_canonical, shown_title.empty() ? *shown : shown_title,
                           current, "current", true, std::move(record_id));
    }
  }
  return records;
}

std::vector<TabRecord> scan_recent_tabs(const ScanOptions& options) {
  return scan_tabs(options).records;
}

ScanResult scan_tabs(const ScanOptions& options) {
  if (options.hours < 1 || options.hours > MAX_LOOKBACK_HOURS) {
    throw ValueError("hours must be between 1 and " + std::to_string(MAX_LOOKBACK_HOURS));
  }
  Instant current = options.now ? *options.now : now_utc();
  Instant since = current - std::chrono::hours(options.hours);

  sweep_history_copies();
  std::vector<ChromeProfile> profiles = detect_profiles(options.root);
  bool filtered = options.profile_keys && !options.profile_keys->empty();
  if (filtered) {
    std::erase_if(profiles,
                  [&](const ChromeProfile& p) { return !options.profile_keys->count(p.key); });
  }

  ScanResult result;
  std::vector<TabRecord> candidates;
  auto add_entries = [&](const ChromeProfile& profile, std::vector<SessionEntry> entries) {
    for (SessionEntry& entry : entries) {
      auto canonical = canonicalize_url(entry.url);
      if (canonical)
        candidates.push_back(
            record_from_entry(profile.key, std::move(entry), std::move(*canonical)));
    }
  };
  for (const ChromeProfile& profile : profiles) {
    HistoryRows rows = read_history_rows(profile, since);
    candidates.reserve(candidates.size() + rows.size());
    // The visits of one address share one PageText; each row is freed as
    // soon as its record exists.
    PageTexts pages;
    while (!rows.empty()) {
      const HistoryRow& row = rows.front();
      if (std::shared_ptr<const PageText> text = pages.of(row)) {
        candidates.push_back(TabRecord::from_history(
            std::move(text), chrome_time_to_datetime(row.chrome_time), profile.key, false,
            row.visit_id ? *row.visit_id : row.chrome_time));
      }
      rows.pop_front();
    }
    const SessionFormat& format = browser(profile.browser).sessions;
    add_entries(profile, read_profile_sessions(profile.path, since, format));
    if (sessions_encrypted_only(profile.path)) result.encrypted_sessions.push_back(profile);
    add_entries(profile, read_session_buddy(profile.path, since));
  }
  if (!options.root && !filtered) {
    for (ArchivedTab& tab : read_archived_tabs(since)) {
      auto canonical = canonicalize_url(tab.url);
      if (!canonical) continue;
      std::string logger = "Logger " + std::string(first_code_points(tab.profile_id, 8));
      candidates.emplace_back(std::move(tab.url), std::move(*canonical), std::move(tab.title),
                              tab.occurred_at, std::move(logger), false, std::move(tab.record_id));
    }
  }

  std::vector<TabRecord> records = resolve_current_tabs(options.current_titles, profiles, current);
  // A browser's open tabs are its own profiles' pages.
  std::size_t first_index = options.current_titles.size();
  for (const BrowserTabTitles& open : options.current_titles_by_browser) {
    std::vector<ChromeProfile> own;
    std::copy_if(profiles.begin(), profiles.end(), std::back_inserter(own),
                 [&open](const ChromeProfile& profile) { return profile.browser == open.browser; });
    std::vector<TabRecord> found = resolve_current_tabs(open.titles, own, current, first_index);
    first_index += open.titles.size();
    std::move(found.begin(), found.end(), std::back_inserter(records));
  }
  if (records.empty()) {
    records = std::move(candidates);
  } else {
    records.reserve(records.size() + candidates.size());
    std::move(candidates.begin(), candidates.end(), std::back_inserter(records));
  }
  if (options.include_duplicates) {
    sort_newest_first(records);
    result.records = std::move(records);
  } else {
    result.records = deduplicate_records(std::move(records));
  }
  return result;
}

std::vector<TabRecord> deduplicate_records(std::vector<TabRecord> records) {
  // Records of the same canonical address form a group; each address is
  // hashed once here and groups are numbers from then on.
  std::vector<std::uint32_t> group(records.size());
  struct Preferred {
    std::size_t bad_chars;
    int equals_url;
    std::size_t record;  // whose title is preferred
  };
  std::vector<Preferred> preferred;
  {
    std::unordered_map<std::string_view, std::uint32_t> group_of;
    group_of.reserve(records.size() / 2 + 1);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const TabRecord& record = records[i];
      Preferred score{count_replacement_chars(record.title()),
                      trim_view(record.title()) == trim_view(record.url()) ? 1 : 0, i};
      auto [it, inserted] = group_of.try_emplace(record.canonical_url(),
                                                 static_cast<std::uint32_t>(preferred.size()));
      group[i] = it->second;
      if (inserted) {
        preferred.push_back(score);
      } else {
        Preferred& best = preferred[it->second];
        if (std::tie(score.bad_chars, score.equals_url) < std::tie(best.bad_chars, best.equals_url))
          best = score;
      }
    }
  }

  std::vector<std::size_t> order = newest_first_order(records);
  std::vector<bool> taken(preferred.size(), false);
  std::unordered_set<std::string> taken_titles;
  std::vector<TabRecord> kept;
  kept.reserve(preferred.size());  // at most one record per address; no regrowth
  for (std::size_t i : order) {
    std::uint32_t g = group[i];
    if (taken[g]) continue;
    // The preferred record is in the same group, so it has not been moved out yet.
    const Preferred& best = preferred[g];
    const std::string& best_title = records[best.record].title();
    bool better = best_title != records[i].title() &&
                  best.bad_chars < count_replacement_chars(records[i].title());
    std::string title_key = normalize_tab_title(better ? best_title : records[i].title());
    if (!title_key.empty() && taken_titles.count(title_key)) continue;
    taken[g] = true;
    if (!title_key.empty()) taken_titles.insert(std::move(title_key));
    kept.push_back(better ? records[i].with_title(best_title) : std::move(records[i]));
  }
  return kept;
}

std::vector<TabRecord> filter_records(std::vector<TabRecord> records, bool domain_latest,
                                      bool duplicates) {
  sort_newest_first(records);
  if (!duplicates) records = deduplicate_records(std::move(records));
  if (!domain_latest) return records;
  std::unordered_set<std::string> seen;
  std::vector<TabRecord> kept;
  for (TabRecord& record : records) {
    std::string key =
        registrable_domain(record.url().empty() ? record.canonical_url() : record.url());
    if (seen.insert(std::move(key)).second) kept.push_back(std::move(record));
  }
  return kept;
}

}  // namespace tabfinch
