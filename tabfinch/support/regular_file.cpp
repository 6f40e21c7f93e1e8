#include "support/regular_file.h"

#include <system_error>

#include "support/errors.h"
#include "support/files.h"

namespace tabfinch {

namespace fs = std::filesystem;

std::optional<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes) {
  try {
    return read_file(path, max_bytes);
  } catch (const OsError&) {
    return std::nullopt;
  }
}

bool is_regular_file_now(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace tabfinch
