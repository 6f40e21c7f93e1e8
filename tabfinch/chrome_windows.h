#pragma once
// Chrome's windows and the titles of their tabs.
#include <string>
#include <vector>

namespace tabfinch {

// Titles of all tabs of all visible Chrome windows, trimmed and not empty.
std::vector<std::string> enumerate_current_tab_titles();

// True when this process may run the desktop window; false when another
// instance in this logon session already holds the guard.
bool acquire_single_instance_mutex();

}  // namespace tabfinch
