#pragma once
// The restore flow with Chrome's side replaceable, so that tests can reach the
// branches that need several Chrome windows.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chrome/chrome_windows.h"
#include "chrome/restore.h"

namespace tabfinch {

struct RestoreOperations {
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

// `restore_tabs` with the given operations.
RestoreOutcome restore_tabs_with(const std::vector<TabRecord>& records,
                                 const ConfirmClose& confirm_close,
                                 const RestoreOperations& operations);

}  // namespace tabfinch
