// The user's locale name from the POSIX locale environment.
#include <cstdlib>

#include "app/i18n.h"

namespace tabfinch {

std::string user_locale_name() {
  // The variables that decide the user's default locale, first set one wins.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    std::string name(value);
    if (std::string_view(variable) == "LANGUAGE") name = name.substr(0, name.find(':'));
    // de_DE.UTF-8@euro -> de_DE
    name = name.substr(0, name.find_first_of(".@"));
    if (name == "C" || name == "POSIX") return "";
    return name;
  }
  return "";
}

}  // namespace tabfinch
