#pragma once
// The program's folder on the user's own PATH (HKEY_CURRENT_USER\Environment,
// value Path). The installer and the uninstaller run the installed program for
// it, on a hidden step: the value is read and written whole through the
// registry API, of any length, keeping its type (REG_EXPAND_SZ entries such as
// %USERPROFILE%\bin stay unexpanded) and every other entry as it was.
#include <string>
#include <vector>

namespace tabfinch {

// The statuses of the command, which the uninstaller tells apart.
inline constexpr int USER_PATH_DONE = 0;       // added, removed, or already there
inline constexpr int USER_PATH_FAILED = 1;     // left untouched
inline constexpr int USER_PATH_USAGE = 2;
inline constexpr int USER_PATH_NOT_FOUND = 3;  // remove: no entry named the folder
inline constexpr int USER_PATH_CREATED = 4;    // add: there was no value; it holds only the folder

// `user-path add FOLDER` or `user-path remove [--created] FOLDER` (the
// arguments after the program's name): adds FOLDER once, or takes out only the
// entries naming it, every other unit of the value kept as it was (an add then
// a remove gives the value back). An add that found no value says so by its
// status; the installer keeps that, and its uninstaller passes --created, so
// that a value left empty goes again rather than stay behind. Without
// --created an emptied value stays, empty, as the user had it. Prints what it did on stdout; on any failure the value is
// left untouched and the reason goes to stdout. A value holding a NUL
// character is never changed.
int run_user_path_command(const std::vector<std::string>& args);

}  // namespace tabfinch
