#pragma once
// The command line: command table, dispatch, and the profiles and scan commands.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "model/models.h"

namespace CLI {
class App;
}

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

struct ParsedArgs;
using Handler = std::function<int(const ParsedArgs&)>;

struct ParsedArgs {
  std::optional<std::string> command;
  long long hours = 24;
  std::optional<std::vector<std::string>> profile;
  bool duplicates = false;
  bool domain = false;
  std::string format = "table";
  std::optional<std::string> output;
  bool yes = false;
  bool keep_largest = false;
  std::optional<std::string> origin;
  std::optional<std::string> parent_window;
  Handler handler;
};

// Raw option values that CLI11 fills while parsing.
struct ParserTargets;

// The command table. `targets` receives the parsed values.
std::unique_ptr<CLI::App> build_parser(ParserTargets& targets);
void add_scan_arguments(CLI::App& command, ParserTargets& targets);

// Entry: `argv` without the program path, or absent for the process's own.
int main(std::optional<std::vector<std::string>> argv);

// The records that scan prints and apply restores.
std::vector<TabRecord> scan_records(const ParsedArgs& args);

int command_profiles(const ParsedArgs& args);
int command_scan(const ParsedArgs& args);
int command_apply(const ParsedArgs& args);

// The desktop window, started when no command is given; set by the executable
// that links the window.
void set_desktop_window_launcher(std::function<int()> launcher);

// The process's own arguments, set by the executable's entry.
void set_process_arguments(std::vector<std::string> args);

}  // namespace tabfinch
