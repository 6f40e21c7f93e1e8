// Windows compares the names itself.
#include <windows.h>

#include <climits>

#include "support/windows_case.h"

namespace tabfinch {

bool same_windows_name(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  if (a.size() > static_cast<std::size_t>(INT_MAX)) return false;
  int length = static_cast<int>(a.size());
  return CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()), length,
                              reinterpret_cast<const wchar_t*>(b.data()), length,
                              TRUE) == CSTR_EQUAL;
}

}  // namespace tabfinch
