#pragma once
// File-system helpers: UTF-8 paths, environment, atomic replace, temporary folders.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

// The paths of the entries of `folder` (without "." and ".."), in the order
// the system lists them; `ec` is set and nothing returned when the folder
// cannot be read. On Windows through FindFirstFileExW: MinGW's directory
// iterator fails on paths beyond 260 characters.
std::vector<fs::path> directory_entries(const fs::path& folder, std::error_code& ec);

// Reads a regular file whole. Anything else (a FIFO or device would block or
// never end, a folder) and a file of more than `max_bytes` fail with an OsError
// before more than `max_bytes` + 1 bytes are held.
std::string read_file(const fs::path& path, std::size_t max_bytes = SIZE_MAX);
// Writes the file directly (created or replaced).
void write_file(const fs::path& path, std::string_view content);
// Writes a new file readable only by the user, under a unique name beside the
// target ("<name>.<random>.tmp", created exclusively, so that nothing planted
// under a predictable name can redirect the write), then renames it over the
// target in one step. The old target stays intact when the write fails.
void write_file_atomic(const fs::path& path, std::string_view content);

// Creates `folder` and any missing parents; the folders it creates are
// accessible only to the user (mode 0700 where files have modes).
void create_private_directories(const fs::path& folder);
// Creates an empty file readable only by the user unless something exists
// under that name already (which is left as it is).
void create_private_file(const fs::path& path);

// Creates a new folder, accessible only to the user, with a unique name
// starting with `prefix` inside `parent`.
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
