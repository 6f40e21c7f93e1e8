#pragma once
// The History reader's building blocks, for tests and benchmarks.
#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sources/history.h"

namespace tabfinch {

// The most of "Local State" that is read: real ones hold a few hundred
// kilobytes even with dozens of profiles; a larger file counts as unreadable.
inline constexpr std::size_t LOCAL_STATE_MAX_BYTES = std::size_t{16} << 20;
// Copy folders older than this are left over from a scan that was ended.
inline constexpr std::chrono::seconds HISTORY_COPY_MAX_AGE = std::chrono::hours(1);

// Removes the copy folders ("history-*", "current-history-*") in `cache`
// older than `age`.
void sweep_history_copies(const std::filesystem::path& cache, std::chrono::seconds age);

// A read-only connection (URI, mode=ro, 1 s busy timeout, query_only).
std::unique_ptr<SQLite::Database> open_read_only(const std::filesystem::path& database);

// Copies a database and its -journal/-wal/-shm companions into `target_dir`.
std::filesystem::path copy_database_family(const std::filesystem::path& source,
                                           const std::filesystem::path& target_dir);

// Runs `query` read-only on `database`; if the database is busy or locked,
// runs it once more on a copy in a fresh `prefix` folder under
// history_copy_dir(), which is always deleted afterwards (also when the
// process is interrupted). A database in write-ahead-log mode is read from a
// copy straight away: opening it in place would create files beside it.
// `use` may be called twice (in place, then on the copy) and must start
// afresh each time.
void with_copy_fallback(const std::filesystem::path& database, const std::string& prefix,
                        const std::function<void(SQLite::Database&)>& use);
HistoryRows query_with_copy_fallback(const std::filesystem::path& database,
                                     const std::string& prefix,
                                     const std::function<HistoryRows(SQLite::Database&)>& query);

// How the visits of the look-back period are found: through the time index
// (few visits of many), by reading the whole table and sorting (most of
// them), or whichever the counts suggest. Every way gives the same visits in
// the same order.
enum class VisitsPlan { automatic, time_index, whole_table };
HistoryVisits read_history_visits(SQLite::Database& db, std::int64_t threshold,
                                  VisitsPlan plan = VisitsPlan::automatic);

// The one statement that finds the History rows of the open tabs, with its
// parameters in binding order; absent when the titles give no term.
struct CurrentRowsQuery {
  std::string sql;
  std::vector<std::string> parameters;
};
[[nodiscard]] std::optional<CurrentRowsQuery> current_rows_query(
    const std::vector<std::string>& titles);

}  // namespace tabfinch
