#include "tab_archive.h"

namespace tabfinch {

std::vector<ArchivedTab> read_archived_tabs(Instant) {
  return {};  // the tab archive is not part of this build yet
}

}  // namespace tabfinch
