// Windows' upper-case table, from ICU's simple case mapping.
#include <unicode/uchar.h>

#include "support/windows_case.h"

namespace tabfinch {

char16_t windows_upper_unit(char16_t unit) {
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  if (unit == 0x0131 || unit == 0x017F) return unit;  // ı and ſ
  UChar32 mapped = u_toupper(static_cast<UChar32>(unit));
  return mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : unit;
}

bool same_windows_name(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && windows_upper_unit(a[i]) != windows_upper_unit(b[i])) return false;
  }
  return true;
}

}  // namespace tabfinch
