#pragma once
// Chrome's session and tab-restore files.
#include <filesystem>
#include <vector>

#include "models.h"

namespace tabfinch {

// The entries of one profile's session and tab-restore files seen at or after `since`.
std::vector<SessionEntry> read_profile_sessions(const std::filesystem::path& profile_path,
                                                Instant since);

}  // namespace tabfinch
