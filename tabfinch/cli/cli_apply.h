#pragma once
// The restore command with its collaborators replaceable, so that tests can
// reach the branches that need several Chrome windows.
#include <functional>
#include <string>
#include <vector>

#include "chrome/chrome_windows.h"
#include "cli/cli.h"

namespace tabfinch {

struct ApplyOperations {
  std::function<std::vector<TabRecord>(const ParsedArgs&)> records = scan_records;
  std::function<std::vector<ChromeWindow>()> windows = enumerate_chrome_windows;
  std::function<std::optional<ChromeWindow>(const std::vector<ChromeWindow>&)> recommend =
      recommended_window;
  std::function<bool(const ChromeWindow&, const std::vector<ChromeWindow>&)> close_others =
      [](const ChromeWindow& keep, const std::vector<ChromeWindow>& listed) {
        return close_other_windows(keep, listed);
      };
  std::function<void(const std::vector<std::string>&)> open =
      [](const std::vector<std::string>& urls) { open_tabs(urls); };
};

// `command_apply` with the given operations; messages go to stdout and stderr.
int run_apply(const ParsedArgs& args, const ApplyOperations& operations);

}  // namespace tabfinch
