#pragma once
// The Session Buddy extension's snapshots and backups in its LevelDB store
// ("Local Extension Settings/<EXTENSION_ID>" in a profile folder). Read-only
// and silent: damaged data yields nothing, and no error leaves these functions.
#include <filesystem>
#include <string_view>
#include <vector>

#include "model/models.h"

namespace tabfinch {

inline constexpr std::string_view EXTENSION_ID = "edacconmaakjimmfgnblocblbcdcpbko";
// The entries of every snapshot of one profile seen at or after `since`; one
// entry per record id.
std::vector<SessionEntry> read_session_buddy(const std::filesystem::path& profile_path,
                                             Instant since);

}  // namespace tabfinch
