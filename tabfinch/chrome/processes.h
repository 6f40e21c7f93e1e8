#pragma once
// Starting a program without waiting for it, and the command that shows a
// folder in the desktop's file manager.
#include <string>
#include <vector>

namespace tabfinch {

// Starts `argv[0]` with the arguments `argv` (no shell, no inherited handles,
// output discarded) and does not wait for it. OsError when it cannot start.
void start_process(const std::vector<std::string>& argv);

// The program and argument that show `folder` in the desktop's file manager:
// explorer.exe from the Windows folder by its full path (a bare name would be
// looked for in the current folder first), elsewhere xdg-open from the search
// path. OsError when there is none.
std::vector<std::string> file_manager_command(const std::string& folder);

}  // namespace tabfinch
