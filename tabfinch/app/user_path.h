#pragma once
// The program's folder on the user's own PATH (HKEY_CURRENT_USER\Environment,
// value Path). The installer and the uninstaller run the installed program for
// it, on a hidden step: the value is read and written whole through the
// registry API, of any length, keeping its type (REG_EXPAND_SZ entries such as
// %USERPROFILE%\bin stay unexpanded) and every other entry as it was.
#include <string>
#include <vector>

namespace tabfinch {

// `user-path add FOLDER` or `user-path remove FOLDER` (the arguments after the
// program's name): adds FOLDER once, or takes out only the entries naming it.
// Prints what it did on stdout; on any failure the value is left untouched,
// the reason goes to stdout and the status is 1 (2 for a usage error).
int run_user_path_command(const std::vector<std::string>& args);

}  // namespace tabfinch
