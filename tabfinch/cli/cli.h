#pragma once
// The program entry: the native host, a command, or the desktop window.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"

namespace tabfinch {

inline constexpr std::string_view VERSION = config::PROGRAM_VERSION;

// The process exit statuses of the commands (the native host has its own).
enum class ExitStatus : int {
  SUCCESS = 0,
  FAILURE = 1,          // "Error: ", apply's "no matching tabs", any other failure
  USAGE = 2,            // a usage error; apply without --yes
  NO_WINDOW = 3,        // apply: no visible Chrome window
  SEVERAL_WINDOWS = 4,  // apply: several windows and no --keep-largest
  CLOSE_FAILED = 5,     // apply: the other windows did not all close
  UPDATE_BLOCKED = 6,   // the update gate (command_update_gate) blocks every command
};

constexpr int exit_code(ExitStatus status) { return static_cast<int>(status); }

// Entry: `argv` without the program path, or absent for the process's own.
int main(std::optional<std::vector<std::string>> argv);

// The desktop window, started when no command is given; set by the executable
// that links the window.
void set_desktop_window_launcher(std::function<int()> launcher);

// The process's own arguments, set by the executable's entry.
void set_process_arguments(std::vector<std::string> args);

}  // namespace tabfinch
