#pragma once
// The archive's writer with a chosen receive time and storage, and its time
// rule, for tests, the fuzzer and the benchmark.
#include <cstdint>
#include <filesystem>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "archive/tab_archive.h"

namespace tabfinch {

// The same with a given receive time and, for tests and fuzzing, an SQLite VFS
// name ("memdb" keeps the archive in memory, shared inside the process) and
// size limit.
nlohmann::ordered_json record_snapshot_at(const nlohmann::json& message,
                                          const std::filesystem::path& path, Instant received_at,
                                          const char* vfs = nullptr,
                                          std::uint64_t size_limit = MAX_ARCHIVE_BYTES);

// Opens the archive for writing: folder, file, pragmas and schema.
SQLite::Database open_archive(const std::filesystem::path& path, const char* vfs = nullptr);

// Time from milliseconds since 1970 (a JSON number or a string holding a decimal
// number) as the archive's time text (utc_millis_text); `fallback` when unusable
// or more than 3660 days away.
std::string iso_from_milliseconds(const nlohmann::json& value, Instant fallback);

}  // namespace tabfinch
