#pragma once
// Reading files the program did not create: only regular files, and only up
// to a size that the file's reader sets, so that a pipe never blocks a read
// and a huge or sparse file never fills memory.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tabfinch {

// The whole file when it is a regular file of at most `max_bytes` that can be
// read (`read_file`'s checks); nothing otherwise: missing, a folder, pipe or
// device, too large, or a read error.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_bytes);

// Whether `path` names a regular file (following links) right now.
bool is_regular_file_now(const std::filesystem::path& path);

}  // namespace tabfinch
