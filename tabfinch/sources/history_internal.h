#pragma once
// The History reader's building blocks, for tests and benchmarks.
#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sources/history.h"

namespace tabfinch {

// A read-only connection (URI, mode=ro, 1 s busy timeout, query_only).
std::unique_ptr<SQLite::Database> open_read_only(const std::filesystem::path& database);

// Copies a database and its -journal/-wal/-shm companions into `target_dir`.
std::filesystem::path copy_database_family(const std::filesystem::path& source,
                                           const std::filesystem::path& target_dir);

// Runs `query` read-only on `database`; if the database is locked or
// unreadable, runs it once more on a copy in a fresh `prefix` folder under
// history_copy_dir(), which is always deleted afterwards.
HistoryRows query_with_copy_fallback(const std::filesystem::path& database,
                                     const std::string& prefix,
                                     const std::function<HistoryRows(SQLite::Database&)>& query);

// The one statement that finds the History rows of the open tabs, with its
// parameters in binding order; absent when the titles give no term.
struct CurrentRowsQuery {
  std::string sql;
  std::vector<std::string> parameters;
};
[[nodiscard]] std::optional<CurrentRowsQuery> current_rows_query(const std::vector<std::string>& titles);

}  // namespace tabfinch
