#pragma once
// The Firefox family's profiles, as its "profiles.ini" in the data root names
// them. The file is outside input: it is read only when it is a regular file
// of bounded size, and a profile's folder is used only when it lies where the
// file may put it.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/browsers.h"
#include "model/models.h"

namespace tabfinch {

// A real file holds a few hundred bytes per profile.
inline constexpr std::size_t PROFILES_INI_MAX_BYTES = 1024 * 1024;

// One "[ProfileN]" section whose folder is usable.
struct FirefoxProfileEntry {
  std::string name;  // its Name; the folder's name when that is empty
  std::filesystem::path path;
  bool is_default = false;  // an install's default, else the file's Default=1
  bool operator==(const FirefoxProfileEntry&) const = default;
};

// The profiles of the file's text, "[Profile0]" on up to the first missing
// number, defaults first and otherwise in the file's order. A profile is
// left out when its folder is refused: with IsRelative=1 a Path that is
// absolute or has a ".." part, a part with ":" or a part below `root` that is
// a link; otherwise a Path that is not absolute or has a ".." part; in both
// cases a folder that is not a folder of its own (missing, a file, a link).
// A later profile naming the folder of an earlier one is left out too.
// `installs` is the text of "installs.ini", whose sections are the installs'
// (without the "Install" prefix); the browser reads it only into a file
// that has no "[General]" Version, and so does this.
std::vector<FirefoxProfileEntry> parse_profiles_ini(std::string_view text,
                                                    const std::filesystem::path& root,
                                                    std::string_view installs = {});

// The profiles of the "profiles.ini" in `root` (none when it is missing,
// not a regular file or too large), with "installs.ini" beside it. Keys are the browser's prefix,
// ":" and the Name; a second profile of the same Name gets " (2)" after it, and so on. Names are
// followed by the browser's short name in parentheses.
std::vector<BrowserProfile> detect_firefox_profiles(const Browser& browser,
                                                    const std::filesystem::path& root);

}  // namespace tabfinch
