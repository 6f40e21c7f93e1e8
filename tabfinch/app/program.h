#pragma once
// What both faces of the program share about the program itself: its version
// and the exit statuses of its commands.
#include <string_view>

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

}  // namespace tabfinch
