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

#include <filesystem>

#include "chrome/processes.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/text.h"

namespace {

// Typed without a command in cmd or PowerShell, the console program hands the
// window to its windowed twin beside it: the prompt comes back at once and no
// console waits behind the window. False when the twin cannot be started.
bool hand_over_to_window() {
#ifdef TABFINCH_CONSOLE_TWIN
  std::wstring self(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (length == 0 || length >= self.size()) return false;
  self.resize(length);
  std::filesystem::path windowed = std::filesystem::path(self).replace_extension(L".exe");
  std::error_code error;
  if (!std::filesystem::is_regular_file(windowed, error)) return false;
  try {
    tabfinch::start_process({tabfinch::path_to_utf8(windowed)});
    return true;
  } catch (const tabfinch::OsError&) {
    return false;
  }
#else
  return false;
#endif
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(tabfinch::from_utf16(reinterpret_cast<const char16_t*>(argv[i])));
  }
  if (args.empty() && hand_over_to_window()) return 0;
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
