#pragma once
// The program's own tab archive.
#include <vector>

#include "models.h"

namespace tabfinch {

struct ParsedArgs;

std::vector<ArchivedTab> read_archived_tabs(Instant since);

// The logger-status command.
int command_logger_status(const ParsedArgs& args);

}  // namespace tabfinch
