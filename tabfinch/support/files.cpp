#include "support/files.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
// After windows.h, which they need.
#include <direct.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "support/text.h"

namespace tabfinch {

std::optional<std::string> env_var(const char* name) {
#ifdef _WIN32
  std::u16string wide = to_utf16(name);
  const wchar_t* value = _wgetenv(reinterpret_cast<const wchar_t*>(wide.c_str()));
  if (value == nullptr) return std::nullopt;
  return from_utf16(reinterpret_cast<const char16_t*>(value));
#else
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
#endif
}

std::optional<std::string> env_nonempty(const char* name) {
  auto value = env_var(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const fs::path& path) {
  std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

OsError os_error(const std::error_code& ec, const fs::path& path) {
  return OsError("[Errno " + std::to_string(ec.value()) + "] " + ec.message() + ": '" +
                 path_to_utf8(path) + "'");
}

OsError os_error_from_errno(int err, const fs::path& path) {
  return os_error(std::error_code(err, std::generic_category()), path);
}

namespace {

constexpr std::size_t RANDOM_PART_CHARS = 10;

// Random characters for names that no one can guess in advance.
std::string random_name_part() {
  static const char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(ALPHABET) - 2);
  std::string part;
  for (std::size_t i = 0; i < RANDOM_PART_CHARS; ++i) part.push_back(ALPHABET[pick(rng)]);
  return part;
}

OsError not_regular(const fs::path& path) {
  return OsError("Not a regular file: '" + path_to_utf8(path) + "'");
}

#ifdef _WIN32
int close_descriptor(int fd) { return ::_close(fd); }
#else
int close_descriptor(int fd) { return ::close(fd); }
#endif

// A descriptor closed when it goes out of scope.
struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int value) : fd(value) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }
  int close() {
    int result = fd >= 0 ? close_descriptor(fd) : 0;
    fd = -1;
    return result;
  }
};

#ifdef _WIN32
int open_for_reading(const fs::path& path) {
  // Named pipes and devices do not live in ordinary folders; refuse anything
  // else before opening, and check again on the open file.
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (!ec && fs::exists(status) && !fs::is_regular_file(status)) throw not_regular(path);
  return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
int open_new_private(const fs::path& path) {
  return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}
bool regular_descriptor(int fd, std::uint64_t& size) {
  struct _stat64 info;
  if (::_fstat64(fd, &info) != 0) return false;
  size = static_cast<std::uint64_t>(info.st_size);
  return (info.st_mode & _S_IFMT) == _S_IFREG;
}
long long read_some(int fd, char* buffer, std::size_t count) {
  return ::_read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(count, 1 << 30)));
}
long long write_some(int fd, const char* buffer, std::size_t count) {
  return ::_write(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(count, 1 << 30)));
}
int sync_descriptor(int fd) { return ::_commit(fd); }
bool make_private_dir(const fs::path& path) { return ::_wmkdir(path.c_str()) == 0; }
#else
int open_for_reading(const fs::path& path) {
  // Non-blocking, so that opening a FIFO returns at once; the type is checked next.
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}
int open_new_private(const fs::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
}
bool regular_descriptor(int fd, std::uint64_t& size) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  size = static_cast<std::uint64_t>(info.st_size);
  return S_ISREG(info.st_mode);
}
long long read_some(int fd, char* buffer, std::size_t count) {
  long long got;
  do {
    got = ::read(fd, buffer, count);
  } while (got < 0 && errno == EINTR);
  return got;
}
long long write_some(int fd, const char* buffer, std::size_t count) {
  long long put;
  do {
    put = ::write(fd, buffer, count);
  } while (put < 0 && errno == EINTR);
  return put;
}
int sync_descriptor(int fd) { return ::fsync(fd); }
bool make_private_dir(const fs::path& path) { return ::mkdir(path.c_str(), 0700) == 0; }
#endif

}  // namespace

std::vector<fs::path> directory_entries(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  std::vector<fs::path> entries;
#ifdef _WIN32
  WIN32_FIND_DATAW data;
  const fs::path pattern = folder / L"*";
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    ec.assign(static_cast<int>(error), std::system_category());
    return {};
  }
  do {
    const std::wstring_view name(data.cFileName);
    if (name != L"." && name != L"..") entries.push_back(folder / name);
  } while (FindNextFileW(find, &data));
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) {
    ec.assign(static_cast<int>(error), std::system_category());
    return {};
  }
#else
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return {};
#endif
  return entries;
}

namespace {

// Temporary files of `path` that an interrupted write left behind more than an
// hour ago (a newer one may belong to a write in progress in another process).
void sweep_stale_temporaries(const fs::path& path) {
  std::string prefix = path_to_utf8(path.filename()) + ".";
  std::size_t length = prefix.size() + RANDOM_PART_CHARS + 4;
  auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(1);
  std::error_code ec;
  for (const fs::path& entry :
       directory_entries(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec)) {
    std::string name = path_to_utf8(entry.filename());
    if (name.size() != length || name.rfind(prefix, 0) != 0 ||
        name.compare(length - 4, 4, ".tmp") != 0)
      continue;
    std::error_code ignored;
    if (!fs::is_regular_file(fs::symlink_status(entry, ignored))) continue;
    auto written = fs::last_write_time(entry, ignored);
    if (!ignored && written < cutoff) fs::remove(entry, ignored);
  }
}

}  // namespace

std::string read_file(const fs::path& path, std::size_t max_bytes) {
  errno = 0;
  FileDescriptor file(open_for_reading(path));
  if (file.fd < 0) throw os_error_from_errno(errno ? errno : ENOENT, path);
  std::uint64_t size = 0;
  if (!regular_descriptor(file.fd, size)) throw not_regular(path);
  if (size > max_bytes) throw os_error_from_errno(EFBIG, path);
  std::string content;
  content.resize(static_cast<std::size_t>(size));
  std::size_t filled = 0;
  while (true) {
    if (filled == content.size()) {
      // The file may have grown since it was measured; read on, up to the limit.
      if (content.size() > max_bytes) throw os_error_from_errno(EFBIG, path);
      std::size_t more = std::max<std::size_t>(4096, content.size() / 2);
      if (max_bytes - std::min(max_bytes, content.size()) < more)
        more = max_bytes - content.size() + 1;
      content.resize(content.size() + more);
    }
    long long got = read_some(file.fd, content.data() + filled, content.size() - filled);
    if (got < 0) throw os_error_from_errno(errno ? errno : EIO, path);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > max_bytes) throw os_error_from_errno(EFBIG, path);
  content.resize(filled);
  return content;
}

void write_file(const fs::path& path, std::string_view content) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw os_error_from_errno(errno ? errno : EACCES, path);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) throw os_error_from_errno(errno ? errno : EIO, path);
}

void write_file_atomic(const fs::path& path, std::string_view content) {
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = path;
    temp += path_from_utf8("." + random_name_part() + ".tmp");
    errno = 0;
    fd = open_new_private(temp);
    if (fd < 0 && errno != EEXIST) throw os_error_from_errno(errno ? errno : EACCES, temp);
  }
  if (fd < 0) throw os_error_from_errno(EEXIST, temp);
  FileDescriptor file(fd);
  auto fail = [&](int err, const fs::path& where) {
    file.close();
    std::error_code ignored;
    fs::remove(temp, ignored);
    return os_error_from_errno(err ? err : EIO, where);
  };
  std::size_t written = 0;
  while (written < content.size()) {
    long long put = write_some(file.fd, content.data() + written, content.size() - written);
    if (put <= 0) throw fail(errno, temp);
    written += static_cast<std::size_t>(put);
  }
  if (sync_descriptor(file.fd) != 0) throw fail(errno, temp);
  if (file.close() != 0) throw fail(errno, temp);
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw os_error(ec, path);
  }
  sweep_stale_temporaries(path);
}

void create_private_directories(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return;
  // The missing folders, from the outermost in.
  std::vector<fs::path> missing;
  for (fs::path current = folder; !current.empty(); current = current.parent_path()) {
    if (fs::exists(fs::symlink_status(current, ec)) || fs::is_directory(current, ec)) break;
    missing.push_back(current);
    if (current == current.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    errno = 0;
    if (!make_private_dir(*it) && errno != EEXIST)
      throw os_error_from_errno(errno ? errno : EACCES, *it);
  }
  if (!fs::is_directory(folder, ec))
    throw os_error(ec ? ec : std::make_error_code(std::errc::not_a_directory), folder);
}

void create_private_file(const fs::path& path) {
  errno = 0;
  int fd = open_new_private(path);
  if (fd < 0) {
    if (errno == EEXIST) return;
    throw os_error_from_errno(errno ? errno : EACCES, path);
  }
  FileDescriptor file(fd);
}

fs::path make_unique_dir(const fs::path& parent, std::string_view prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = parent / path_from_utf8(std::string(prefix) + random_name_part());
    errno = 0;
    if (make_private_dir(candidate)) return candidate;
    if (errno != EEXIST) throw os_error_from_errno(errno ? errno : EACCES, candidate);
  }
  throw os_error_from_errno(EEXIST, parent);
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace tabfinch
