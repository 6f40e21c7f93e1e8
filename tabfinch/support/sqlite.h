#pragma once
// SQLite glue shared by every database user.
#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <string>

namespace tabfinch {

// "file:" URI for an absolute path: file:///C:/Users/A/User%20Data/History on
// Windows, file:///home/a/History elsewhere, file://server/share/x for a UNC path.
// Bytes outside A-Z a-z 0-9 _ . - ~ / are percent-encoded.
std::string sqlite_file_uri(const std::filesystem::path& absolute_path);

// Turns a SQLite failure into a DatabaseError that names the database file.
[[noreturn]] void throw_database_error(const std::exception& error,
                                       const std::filesystem::path& database);

}  // namespace tabfinch
