// Stand-ins for the program's ICU-backed text helpers, for the Windows test
// build only: Debian has no MinGW build of ICU. They cover what the window
// rules and the file helpers call (trimming by the program's white-space set,
// case folding, UTF-16 conversion, counting characters); the real helpers are
// tested on Linux.
#include <windows.h>

#include "support/text.h"

namespace tabfinch {
namespace {

// Decodes one UTF-8 character; a malformed byte counts as one U+FFFD.
char32_t decode(std::string_view s, std::size_t& pos) {
  unsigned char b = static_cast<unsigned char>(s[pos]);
  int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
  if (extra < 0 || pos + static_cast<std::size_t>(extra) >= s.size() + (extra == 0 ? 1 : 0)) {
    ++pos;
    return 0xFFFD;
  }
  char32_t c = extra == 0 ? b : b & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i)
    c = (c << 6) | (static_cast<unsigned char>(s[pos + static_cast<std::size_t>(i)]) & 0x3F);
  pos += static_cast<std::size_t>(extra) + 1;
  return c;
}

}  // namespace

bool is_space(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_view(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen = false;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    char32_t c = decode(text, pos);
    if (is_space(c)) continue;
    if (!seen) begin = start;
    seen = true;
    end = pos;
  }
  return seen ? text.substr(begin, end - begin) : std::string_view();
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) decode(text, pos);
  return count;
}

std::u16string to_utf16(std::string_view text) {
  if (text.empty()) return {};
  int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<std::size_t>(length > 0 ? length : 0), u'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                        reinterpret_cast<wchar_t*>(out.data()), length);
  }
  return out;
}

std::string from_utf16(std::u16string_view text) {
  if (text.empty()) return {};
  const wchar_t* data = reinterpret_cast<const wchar_t*>(text.data());
  int size = static_cast<int>(text.size());
  int length = WideCharToMultiByte(CP_UTF8, 0, data, size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) WideCharToMultiByte(CP_UTF8, 0, data, size, out.data(), length, nullptr, nullptr);
  return out;
}

// Windows' invariant lower-casing: enough for image names, unlike full folding.
std::string case_fold(std::string_view text) {
  std::u16string wide = to_utf16(text);
  if (wide.empty()) return {};
  std::u16string out(wide.size() * 3, u'\0');
  int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE,
                             reinterpret_cast<const wchar_t*>(wide.data()),
                             static_cast<int>(wide.size()), reinterpret_cast<wchar_t*>(out.data()),
                             static_cast<int>(out.size()), nullptr, nullptr, 0);
  out.resize(static_cast<std::size_t>(length > 0 ? length : 0));
  return from_utf16(out);
}

}  // namespace tabfinch
