#pragma once
// The restore command with its collaborators replaceable, so that tests can
// reach the branches that need several Chrome windows.
#include <functional>
#include <vector>

#include "chrome/restore_internal.h"
#include "cli/cli.h"

namespace tabfinch {

struct ApplyOperations {
  std::function<std::vector<TabRecord>(const ParsedArgs&)> records = scan_records;
  RestoreOperations restore;
};

// `command_apply` with the given operations; messages go to stdout and stderr.
int run_apply(const ParsedArgs& args, const ApplyOperations& operations);

}  // namespace tabfinch
