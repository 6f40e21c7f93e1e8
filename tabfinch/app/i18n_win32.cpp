// The user's locale name on Windows: the locale of the regional format settings.
#include <windows.h>

#include "app/i18n.h"

namespace tabfinch {

std::string user_locale_name() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  int length = GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
  if (length <= 1) return "";
  // Locale names are ASCII (such as de-AT).
  std::string out;
  for (int i = 0; i < length - 1; ++i) {
    wchar_t c = name[i];
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}

}  // namespace tabfinch
