#pragma once
// Chrome profiles, History visits and the scan pipeline that gathers every
// source into one list of records.
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "models.h"

namespace tabfinch {

inline constexpr int MAX_LOOKBACK_HOURS = 87600;

// A History row: address, title (or the address when it has none), Chrome
// time and the visit id (absent for rows of the open-tab lookup).
struct HistoryRow {
  std::string url;
  std::string title;
  std::int64_t chrome_time = 0;
  std::optional<std::int64_t> visit_id;
};

// A deque, so that the scan can free rows while it turns them into records.
using HistoryRows = std::deque<HistoryRow>;

// %LOCALAPPDATA%/Google/Chrome/User Data; RuntimeError "LOCALAPPDATA is not
// available" when the variable is missing or empty.
std::filesystem::path chrome_user_data_root();

// The profiles under `root` (default: the data root), "Default" first.
std::vector<ChromeProfile> detect_profiles(
    const std::optional<std::filesystem::path>& root = std::nullopt);

// A read-only connection (URI, mode=ro, 1 s busy timeout, query_only).
std::unique_ptr<SQLite::Database> _open_read_only(const std::filesystem::path& database);

// Copies a database and its -journal/-wal/-shm companions into `target_dir`.
std::filesystem::path _copy_database_family(const std::filesystem::path& source,
                                            const std::filesystem::path& target_dir);

// The folder that holds temporary database copies.
std::filesystem::path _cache_dir(const std::filesystem::path& profile_path);

// Runs `query` read-only on `database`; if the database is locked or
// unreadable, runs it once more on a copy in a fresh `prefix` folder under
// the cache folder, which is always deleted afterwards.
HistoryRows _query_with_copy_fallback(
    const std::filesystem::path& database, const std::filesystem::path& profile_path,
    const std::string& prefix,
    const std::function<HistoryRows(SQLite::Database&)>& query);

// Visits at or after `since`, newest first.
HistoryRows _read_rows(const ChromeProfile& profile, Instant since);

// The record of a History row, or absent when its address has no canonical form.
std::optional<TabRecord> _record_from_row(const ChromeProfile& profile, const HistoryRow& row,
                                          bool current = false);
std::optional<TabRecord> _record_from_row(const ChromeProfile& profile, HistoryRow&& row,
                                          bool current = false);

// The records of the tabs open right now (matched by title).
std::vector<TabRecord> _resolve_current_tabs(const std::vector<std::string>& titles,
                                             const std::vector<ChromeProfile>& profiles,
                                             Instant current);

struct ScanOptions {
  long long hours = 24;
  std::optional<std::set<std::string>> profile_keys;
  std::optional<std::filesystem::path> root;
  std::optional<Instant> now;
  std::vector<std::string> current_titles;
  bool include_duplicates = false;
};

std::vector<TabRecord> scan_recent_tabs(const ScanOptions& options);

// Keeps the newest record of each page (same canonical address or same title key).
std::vector<TabRecord> deduplicate_records(std::vector<TabRecord> records);
// The view filter: newest first, merged unless `duplicates`, one per main
// domain when `domain_latest`.
std::vector<TabRecord> filter_records(std::vector<TabRecord> records, bool domain_latest = false,
                                      bool duplicates = false);

}  // namespace tabfinch
