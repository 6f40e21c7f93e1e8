#pragma once
// The parsed command line and the restore command with its collaborators
// replaceable, so that tests can reach the branches that need several Chrome
// windows.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chrome/restore.h"
#include "chrome/restore_windows.h"
#include "cli/cli.h"
#include "model/models.h"

namespace tabfinch {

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
  bool as_it_was = false;
  std::optional<std::string> origin;
  std::optional<std::string> parent_window;
  Handler handler;
};


// The records that scan prints and apply restores.
std::vector<TabRecord> scan_records(const ParsedArgs& args);



struct ApplyOperations {
  std::function<std::vector<TabRecord>(const ParsedArgs&)> records = scan_records;
  RestoreOperations restore;
  // --as-it-was
  AsItWasOperations as_it_was = default_as_it_was_operations();
};

// `command_apply` with the given operations; messages go to stdout and stderr.
int run_apply(const ParsedArgs& args, const ApplyOperations& operations);

}  // namespace tabfinch
