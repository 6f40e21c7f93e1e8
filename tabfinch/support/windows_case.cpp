#include "support/windows_case.h"

#include "support/text.h"

namespace tabfinch {

bool same_windows_name(std::string_view a, std::string_view b) {
  return same_windows_name(std::u16string_view(to_utf16(a)), std::u16string_view(to_utf16(b)));
}

}  // namespace tabfinch
