#pragma once
// The list rules of the user's PATH, in UTF-16 as the registry holds it (so no
// text is changed on the way through), and the platform's registry access.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabfinch {

// The entries between the ';' separators; a ';' inside double quotes belongs
// to its entry, and a quote with no partner after it is a plain character.
// An empty value has no entry; "a;" has "a" and "".
std::vector<std::u16string_view> path_entries(std::u16string_view value);

// Whether a PATH entry names the folder: the quotes around it and trailing
// backslashes aside (not a drive root's: "C:\" is not "C:"), compared as
// Windows compares file names (same_windows_name).
bool names_folder(std::u16string_view entry, std::u16string_view folder);

// The value with the folder added at its end (quoted if it holds a ';'), or
// absent when an entry names it already. A value that ends in ';' keeps that
// empty last entry after the folder. ValueError when the value's quotes
// would make the folder part of another entry.
std::optional<std::u16string> path_with_folder(std::u16string_view value,
                                               std::u16string_view folder);

// The value without the entries that name the folder, the others unchanged and
// in order, or absent when none does.
std::optional<std::u16string> path_without_folder(std::u16string_view value,
                                                  std::u16string_view folder);

// What the command does with the value `value` (absent: there is none): the
// status, the line it prints and the value to write (absent: the value stays
// untouched), or whether to delete the value. `created`: the add made the
// value, so a remove that leaves it empty deletes it.
struct UserPathPlan {
  int status = 0;
  std::string message;
  std::optional<std::u16string> value;
  bool delete_value = false;
};
UserPathPlan plan_user_path(bool add, std::optional<std::u16string_view> value,
                            const std::string& folder, bool created = false);

struct UserPath {
  std::u16string value;
  bool expandable = true;  // REG_EXPAND_SZ (what Windows itself writes) or REG_SZ
};

// The value whole, or absent when there is none. Throws OsError when it cannot
// be read whole or is no string.
std::optional<UserPath> read_user_path();
// Throws OsError.
void write_user_path(const UserPath& path);
// Deletes the value; none there is no error. Throws OsError.
void delete_user_path();
// Tells running programs (the Explorer first) that the environment changed.
void announce_environment_change();

}  // namespace tabfinch
