#pragma once
// For tests that run the built executable: the command line's update gate runs
// before every command but native-host. A state file that records a
// successful check today makes the gate read one small file and nothing more:
// no request, no notice on standard error.
#include <filesystem>

namespace tabfinch::test {

// Writes <local_app_data>/Veskaro/Tabfinch/update-state.json holding only
// today's UTC date as the day of the last successful check. Pass the folder
// the test gives as LOCALAPPDATA (or, when LOCALAPPDATA is unset, the XDG data
// folder: XDG_DATA_HOME or HOME/.local/share).
void write_update_state_checked_today(const std::filesystem::path& local_app_data);

}  // namespace tabfinch::test
