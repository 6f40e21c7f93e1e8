#pragma once
// The scan pipeline: every source of every profile gathered into one list of
// records, newest first, and the view filters over that list.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/models.h"

namespace tabfinch {

inline constexpr int MAX_LOOKBACK_HOURS = 87600;

struct ScanOptions {
  long long hours = 24;
  std::optional<std::set<std::string>> profile_keys;
  std::optional<std::filesystem::path> root;
  std::optional<Instant> now;
  // The titles of the open tabs: those of a known browser are matched
  // against that browser's profiles only, those of `current_titles` against
  // every profile.
  std::vector<std::string> current_titles;
  std::vector<BrowserTabTitles> current_titles_by_browser;
  bool include_duplicates = false;
};

// A profile whose History could not be read, even through a copy: its
// visits and open-tab matches are left out of the scan, its other sources
// are not.
struct LeftOutHistory {
  BrowserProfile profile;
  std::string reason;  // the failure's message, without the database's path
  bool operator==(const LeftOutHistory&) const = default;
};

// What a scan found, and what its user should know about where it looked.
struct ScanResult {
  std::vector<TabRecord> records;
  // The profiles scanned whose session files are all encrypted (which is
  // never undone): their open and recently closed tabs can come only from
  // History and the tab logger. In the order of the profiles.
  std::vector<BrowserProfile> encrypted_sessions;
  // In the order of the profiles. One damaged History does not hide the
  // other profiles' pages; only when every profile scanned fails so is the
  // scan's error that of the first.
  std::vector<LeftOutHistory> left_out_history;
};

// Reads the profiles and their sources side by side on a few threads
// (scan_threads()); the records, the profiles left out and the error if one
// ends the scan are those of reading them one after the other. No thread outlives the call.
ScanResult scan_tabs(const ScanOptions& options);
// The records of scan_tabs.
std::vector<TabRecord> scan_recent_tabs(const ScanOptions& options);

// True for a record of an open tab known only by the address its title
// shows (no History row matched it): that address is one a page chose, so
// nothing of the program loads it.
bool from_window_title(const TabRecord& record);

// Keeps the newest record of each page (same canonical address or same title key).
std::vector<TabRecord> deduplicate_records(std::vector<TabRecord> records);
// The view filter: newest first, merged unless `duplicates`, one per main
// domain when `domain_latest`.
std::vector<TabRecord> filter_records(std::vector<TabRecord> records, bool domain_latest = false,
                                      bool duplicates = false);

}  // namespace tabfinch
