#pragma once
// Opening one new browser window by the browser's own command line: the
// profile's folder, a new window, then the addresses. Kept apart from the
// rest of the restore so that the Windows test program builds it on its own.
#include <string>
#include <vector>

#include "model/browsers.h"

namespace tabfinch {

// The argument lists that open `urls` in one new window of `browser`'s
// profile `folder` (no switch when the folder is empty or the browser takes
// none): the first with the new-window switch, each later one (a window's
// addresses that one command line cannot carry, cut as open_tabs cuts them)
// without it, so that they join the window just opened. ValueError from
// check_tab_addresses when an address cannot travel; nothing for no address.
std::vector<std::vector<std::string>> window_command_lines(const std::string& program,
                                                           const Browser& browser,
                                                           const std::string& folder,
                                                           const std::vector<std::string>& urls);

// Starts every command line of window_command_lines in order (never waited
// for); OsError at the first that cannot start.
void open_window_by_command_line(const std::string& program, const Browser& browser,
                                 const std::string& folder, const std::vector<std::string>& urls);

}  // namespace tabfinch
