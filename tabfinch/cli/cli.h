#pragma once
// The program entry: the native host, a command, or the desktop window.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"

namespace tabfinch {

// Entry: `argv` without the program path, or absent for the process's own.
int main(std::optional<std::vector<std::string>> argv);

// The desktop window, started when no command is given; set by the executable
// that links the window.
void set_desktop_window_launcher(std::function<int()> launcher);

// The process's own arguments, set by the executable's entry.
void set_process_arguments(std::vector<std::string> args);

}  // namespace tabfinch
