#pragma once
// The program's own tab archive.
#include <vector>

#include "models.h"

namespace tabfinch {

std::vector<ArchivedTab> read_archived_tabs(Instant since);

}  // namespace tabfinch
