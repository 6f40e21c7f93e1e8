#pragma once
// Chrome profiles and the rows of their History databases, read without ever
// writing to Chrome's files.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/browsers.h"
#include "model/models.h"

namespace tabfinch {

// A History row: address, title (or the address when it has none), Chrome
// time and the visit id (absent for rows of the open-tab lookup). The rows of
// one address's visits share its texts.
struct HistoryRow {
  SharedText url;
  SharedText title;
  std::int64_t chrome_time = 0;
  std::optional<std::int64_t> visit_id;
};

// A deque, so that the scan can free rows while it turns them into records.
using HistoryRows = std::deque<HistoryRow>;

// A profile's visits in the look-back period as the History read hands them
// to the scan: each address's texts once, and the visits newest first (equal
// times: the higher visit id first), each pointing at its address.
struct HistoryPage {
  SharedText url;
  SharedText title;  // the address when the page has none
};
struct HistoryVisit {
  std::int64_t page;  // index in HistoryVisits::pages
  std::int64_t chrome_time;
  std::int64_t visit_id;
};
struct HistoryVisits {
  std::vector<HistoryPage> pages;  // in the order of their rows in the database
  std::vector<HistoryVisit> visits;
};

// Chrome's data root, as the browser table decides it (RuntimeError
// "LOCALAPPDATA is not available" on Windows without it).
std::filesystem::path chrome_user_data_root();

// The profiles under `root`, Chrome's data root, "Default" first. Without a
// root: Chrome's profiles, then those of every other browser of the table
// whose data root exists, in the table's order (a root that an earlier
// browser already took is not read again).
std::vector<BrowserProfile> detect_profiles(
    const std::optional<std::filesystem::path>& root = std::nullopt);

// The profiles of one browser under its data root `root`: a root that is
// itself a profile first (where the browser keeps one so), then "Default",
// then the others by their lower-cased folder names. The Firefox family's
// are those of its profiles.ini (firefox_profiles.h).
std::vector<BrowserProfile> detect_browser_profiles(const Browser& browser,
                                                   const std::filesystem::path& root);

// Removes History copies left for more than an hour by scans that were
// ended; run at the start of every scan.
void sweep_history_copies();

// Visits at or after `since`, newest first. A History that is not a regular
// file gives no rows. Safe to call for several profiles at once: each call
// has its own connection and copy folder.
HistoryVisits read_history_visits(const BrowserProfile& profile, Instant since);
// The same as one row per visit.
HistoryRows read_history_rows(const BrowserProfile& profile, Instant since);

// The History rows of one profile whose title or address fits one of the
// titles of open tabs, newest last visit first, without visit ids.
HistoryRows read_current_rows(const BrowserProfile& profile, const std::vector<std::string>& titles);

}  // namespace tabfinch
