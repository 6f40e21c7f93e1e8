#include "support/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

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

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw os_error_from_errno(errno ? errno : ENOENT, path);
  std::string content;
  in.seekg(0, std::ios::end);
  auto size = in.tellg();
  if (size > 0) {
    content.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(content.data(), size);
    content.resize(static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) throw os_error_from_errno(EIO, path);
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

void write_file_atomic(const fs::path& path, std::string_view content, std::string_view temp_suffix) {
  fs::path temp = path;
  temp += path_from_utf8(temp_suffix);
  try {
    write_file(temp, content);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw os_error(ec, path);
  }
}

fs::path make_unique_dir(const fs::path& parent, std::string_view prefix) {
  static const char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(ALPHABET) - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 10; ++i) name.push_back(ALPHABET[pick(rng)]);
    fs::path candidate = parent / path_from_utf8(name);
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) return candidate;
    if (ec) throw os_error(ec, candidate);
  }
  throw os_error_from_errno(EEXIST, parent);
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace tabfinch
