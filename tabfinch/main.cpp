#include <string>
#include <vector>

#include "cli/cli.h"
#ifdef TABFINCH_HAS_GUI
#include "gui/gui.h"
#endif

namespace {

// The entry wires the faces together: the command line runs the window when
// no command is given.
void install_launcher() {
#ifdef TABFINCH_HAS_GUI
  tabfinch::set_desktop_window_launcher(tabfinch::run_gui);
#endif
}

}  // namespace

#ifdef _WIN32
#include <windows.h>

#include "support/text.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(tabfinch::from_utf16(reinterpret_cast<const char16_t*>(argv[i])));
  }
  install_launcher();
  tabfinch::set_process_arguments(std::move(args));
  return tabfinch::main(std::nullopt);
}
#else
int main(int argc, char** argv) {
  install_launcher();
  tabfinch::set_process_arguments(std::vector<std::string>(argv + 1, argv + argc));
  return tabfinch::main(std::nullopt);
}
#endif
