#pragma once
// Where the browsers of the table are installed: the executable that hands
// addresses to a running browser, and which browser is installed at all.
// Only existing regular files count, and the search path only by absolute
// folders.
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "model/models.h"

namespace tabfinch {

// The executable that hands addresses to a running `browser`: the first of
// its install places that exists (the variables looked up in any letter
// case, as Windows does); elsewhere than Windows then its programs on the
// search path, by full path (Chrome's followed by Chromium's, whose folder
// Chrome's stands in for). OsError "chrome.exe was not found" for Chrome,
// "<name> (<file>) was not found" for the others.
std::string find_browser_executable(BrowserId browser);
// The first browser of the table, Chrome first, whose executable
// find_browser_executable finds; absent when none is installed.
[[nodiscard]] std::optional<BrowserId> first_installed_browser();
// Chrome's: the first existing PROGRAMFILES, PROGRAMFILES(X86) or
// LOCALAPPDATA \Google\Chrome\Application\chrome.exe.
std::string find_chrome_executable();
// `browser`'s install places that exist, in order (regular files).
std::vector<std::string> installed_executables(BrowserId browser);
// The first executable regular file `name` in a folder of PATH (";" between
// folders on Windows, where a folder may stand in quotes, ":" elsewhere).
// Only absolute folders count: an empty or relative entry would mean the
// current folder, where anyone may have left a program of that name.
[[nodiscard]] std::optional<std::string> find_on_search_path(std::string_view name);

}  // namespace tabfinch
