#include "support/regular_file.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tabfinch {

namespace fs = std::filesystem;

bool is_regular_file_now(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

#ifdef _WIN32

RegularFileRead read_regular_file(const fs::path& path, std::size_t max_bytes) {
  RegularFileRead result;
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) {
    result.status = RegularFileStatus::kMissing;
    return result;
  }
  if (!fs::is_regular_file(status)) {
    result.status = RegularFileStatus::kNotRegular;
    return result;
  }
  std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return result;
  if (size > max_bytes) {
    result.status = RegularFileStatus::kTooLarge;
    return result;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    result.status = RegularFileStatus::kMissing;
    return result;
  }
  result.bytes.resize(static_cast<std::size_t>(size) + 1);
  in.read(result.bytes.data(), static_cast<std::streamsize>(result.bytes.size()));
  std::size_t got = static_cast<std::size_t>(in.gcount());
  if (in.bad()) return result;
  if (got > max_bytes) {
    result.bytes.clear();
    result.status = RegularFileStatus::kTooLarge;
    return result;
  }
  result.bytes.resize(got);
  result.status = RegularFileStatus::kRead;
  return result;
}

#else

RegularFileRead read_regular_file(const fs::path& path, std::size_t max_bytes) {
  RegularFileRead result;
  // O_NONBLOCK: opening a pipe must not wait for a writer; it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    result.status = errno == ENXIO ? RegularFileStatus::kNotRegular : RegularFileStatus::kMissing;
    return result;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return result;
  if (!S_ISREG(info.st_mode)) {
    result.status = RegularFileStatus::kNotRegular;
    return result;
  }
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    result.status = RegularFileStatus::kTooLarge;
    return result;
  }
  // One byte more than the size, to see a file that grew past the limit.
  std::size_t capacity = static_cast<std::size_t>(info.st_size) + 1;
  result.bytes.resize(capacity);
  std::size_t got = 0;
  for (;;) {
    if (got == result.bytes.size()) {
      if (got > max_bytes) {
        result.bytes.clear();
        result.status = RegularFileStatus::kTooLarge;
        return result;
      }
      result.bytes.resize(std::min(max_bytes + 1, result.bytes.size() * 2));
    }
    ssize_t n = ::read(fd, result.bytes.data() + got, result.bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.bytes.clear();
      return result;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) {
    result.bytes.clear();
    result.status = RegularFileStatus::kTooLarge;
    return result;
  }
  result.bytes.resize(got);
  result.status = RegularFileStatus::kRead;
  return result;
}

#endif

}  // namespace tabfinch
