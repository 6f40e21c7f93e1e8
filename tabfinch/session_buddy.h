#pragma once
// The Session Buddy extension's backups in its LevelDB store.
#include <filesystem>
#include <vector>

#include "models.h"

namespace tabfinch {

std::vector<SessionEntry> read_session_buddy(const std::filesystem::path& profile_path,
                                             Instant since);

}  // namespace tabfinch
