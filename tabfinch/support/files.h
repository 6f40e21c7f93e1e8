#pragma once
// File-system helpers: UTF-8 paths, environment, atomic replace, temporary folders.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "support/errors.h"

namespace tabfinch {

namespace fs = std::filesystem;

// Line end of the program's text files and console output (CR LF on Windows).
#ifdef _WIN32
inline constexpr std::string_view LINE_END = "\r\n";
#else
inline constexpr std::string_view LINE_END = "\n";
#endif

// Environment variable as UTF-8; absent when unset.
[[nodiscard]] std::optional<std::string> env_var(const char* name);
// Unset, or set to the empty text: both count as missing.
[[nodiscard]] std::optional<std::string> env_nonempty(const char* name);

fs::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const fs::path& path);

// An OsError carrying the system's description of `ec` and the path involved.
OsError os_error(const std::error_code& ec, const fs::path& path);
OsError os_error_from_errno(int err, const fs::path& path);

std::string read_file(const fs::path& path);
// Writes the file directly (created or replaced).
void write_file(const fs::path& path, std::string_view content);
// Writes beside the target under `temp_suffix`, then renames over the target.
void write_file_atomic(const fs::path& path, std::string_view content,
                       std::string_view temp_suffix = ".tmp");

// Creates a new folder with a unique name starting with `prefix` inside `parent`.
fs::path make_unique_dir(const fs::path& parent, std::string_view prefix);

// A folder that is removed with everything in it when this object goes away.
class TempDir {
 public:
  explicit TempDir(fs::path path) : path_(std::move(path)) {}
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace tabfinch
