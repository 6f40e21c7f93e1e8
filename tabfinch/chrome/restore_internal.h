#pragma once
// The restore flow with the browsers' side replaceable, so that tests can
// reach the branches that need several windows.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chrome/chrome_windows.h"
#include "chrome/restore.h"

namespace tabfinch {

struct RestoreOperations {
  // The windows of every browser, each with its browser.
  std::function<std::vector<BrowserWindow>()> windows = [] { return enumerate_browser_windows(); };
  std::function<std::optional<BrowserWindow>(const std::vector<BrowserWindow>&)> recommend =
      recommended_window;
  std::function<bool(const BrowserWindow&, const std::vector<BrowserWindow>&)> close_others =
      [](const BrowserWindow& keep, const std::vector<BrowserWindow>& listed) {
        return close_other_windows(keep, listed);
      };
  std::function<void(BrowserId, const std::vector<std::string>&)> open =
      [](BrowserId browser, const std::vector<std::string>& urls) {
        open_browser_tabs(browser, urls);
      };
};

// `restore_tabs` with the given operations.
RestoreOutcome restore_tabs_with(const std::vector<TabRecord>& records,
                                 const ConfirmClose& confirm_close,
                                 const RestoreOperations& operations);

}  // namespace tabfinch
