#pragma once
// Names compared as Windows compares file names, folder names and the
// entries of PATH: ordinal, each UTF-16 code unit upper-cased on its own by
// the system's table (CompareStringOrdinal with ignoreCase), never by a
// language's rules or by a full case mapping that turns one letter into two.
#include <string>
#include <string_view>

namespace tabfinch {

// Whether the two names are the same name to Windows.
[[nodiscard]] bool same_windows_name(std::u16string_view a, std::u16string_view b);
// The same for UTF-8 text.
[[nodiscard]] bool same_windows_name(std::string_view a, std::string_view b);

#ifndef _WIN32
// One code unit upper-cased as Windows' table does: the simple mapping of
// the Unicode data, a unit only to a unit; surrogates stay, and so do the
// dotless ı and the long ſ, which that table leaves alone (mapping them to
// I and S would make "Tabfınch" the folder "Tabfinch").
[[nodiscard]] char16_t windows_upper_unit(char16_t unit);
#endif

}  // namespace tabfinch
