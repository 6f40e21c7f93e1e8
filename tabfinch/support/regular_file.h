#pragma once
// Reading files the program did not create: only regular files, and only up
// to a size that the file's reader sets, so that a pipe never blocks a read
// and a huge or sparse file never fills memory.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tabfinch {

enum class RegularFileStatus {
  kRead,
  kMissing,     // no such entry (or it could not be opened)
  kNotRegular,  // a folder, pipe, device or socket
  kTooLarge,    // more than the given number of bytes
  kFailed,      // a read error
};

struct RegularFileRead {
  RegularFileStatus status = RegularFileStatus::kFailed;
  std::string bytes;  // the whole file when kRead
};

// The whole file when it is a regular file of at most `max_bytes`. A pipe is
// opened without waiting for a writer and refused; the size is checked before
// reading and again while reading (a file that grows is cut off at the limit).
RegularFileRead read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Whether `path` names a regular file (following links) right now.
bool is_regular_file_now(const std::filesystem::path& path);

}  // namespace tabfinch
