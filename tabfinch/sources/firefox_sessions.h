#pragma once
// The Firefox family's session files: mozLz4-compressed JSON of the windows,
// their tabs and tab groups, their recently closed tabs and the recently
// closed windows, read into `SessionEntry` records in the shape of the
// Chromium session reader (each with its window, place, pin and group).
//
// The reader is silent and tolerant: the browser rewrites these files while
// it runs, so a damaged or cut file ends only itself, a malformed tab only
// itself, and no error leaves the public functions.
#include <filesystem>
#include <string_view>
#include <vector>

#include "model/models.h"
#include "support/time.h"

namespace tabfinch {

// The session files of one profile folder, in the order the browser itself
// tries them: "sessionstore.jsonlz4", then in "sessionstore-backups"
// "recovery.jsonlz4", "recovery.baklz4", "previous.jsonlz4" and the
// "upgrade.jsonlz4-*" files (by lower-cased name), then Zen's
// "zen-sessions.jsonlz4" and the files of its "zen-sessions-backup" folder.
// Each entry's record id names its file by its path under the profile.
std::vector<SessionEntry> read_firefox_sessions(const std::filesystem::path& profile_path,
                                                Instant since);

// The entries of one file; `name` stands for it in record ids. Nothing if the
// file is older than `since`. Open tabs are dated at their last access, or at
// the file time when that lies before `since`; closed tabs, the tabs of closed
// windows and of closed or saved groups at their closing, and only when that
// is not before `since`.
std::vector<SessionEntry> read_firefox_session_file(const std::filesystem::path& path,
                                                    std::string_view name, Instant since);

}  // namespace tabfinch
