#include "tab_archive.h"

#include "support/errors.h"

namespace tabfinch {

std::vector<ArchivedTab> read_archived_tabs(Instant) {
  return {};  // the tab archive is not part of this build yet
}

}  // namespace tabfinch

namespace tabfinch {

int command_logger_status(const ParsedArgs&) {
  throw RuntimeError("the logger-status command is not part of this build yet");
}

}  // namespace tabfinch
