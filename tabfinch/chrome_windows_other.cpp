#include "chrome_windows.h"

namespace tabfinch {

// Without the Windows API there are no Chrome windows to read.
std::vector<std::string> enumerate_current_tab_titles() { return {}; }

bool acquire_single_instance_mutex() { return true; }

}  // namespace tabfinch
