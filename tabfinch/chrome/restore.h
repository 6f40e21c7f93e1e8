#pragma once
// Restoring chosen records into the running browsers they came from: per
// browser, the window to keep, closing the others with the user's consent,
// and handing over the addresses that are not open already. Both faces of the
// program call this and only turn the outcome into their own messages.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chrome/browser_windows.h"
#include "chrome/tab_addresses.h"
#include "model/models.h"

namespace tabfinch {

enum class RestoreResult {
  NO_WINDOW,        // a browser to restore into has no visible window; nothing was touched
  REFUSED,          // several windows and the user declined to close the others
  CLOSE_FAILED,     // the other windows did not all close in time; nothing was opened
  NOTHING_TO_OPEN,  // every record is open already or has no address
  HANDED_OVER,      // `handed_over` went to the browsers `handed_to`
};

struct RestoreOutcome {
  RestoreResult result = RestoreResult::NO_WINDOW;
  // The browser the result speaks of: the one whose step ended the restore
  // (no window, refused, close failed), else the first restored into.
  BrowserId browser{};
  // That browser's windows as listed before anything was closed.
  std::vector<BrowserWindow> windows;
  // With several windows: the one kept, or proposed for keeping when refused.
  std::optional<BrowserWindow> keep;
  // The addresses handed over, browser by browser in the table's order and
  // in record order within each.
  std::vector<std::string> handed_over;
  // The browsers that received addresses, in that order.
  std::vector<BrowserId> handed_to;
  // Addresses to open that no command line can carry, left out of the
  // hand-over so that the others still open, and the browsers they were
  // meant for, in the table's order.
  std::size_t left_out_too_long = 0;
  std::size_t left_out_nul = 0;
  std::vector<BrowserId> left_out_of;
  [[nodiscard]] std::size_t left_out() const { return left_out_too_long + left_out_nul; }
  bool operator==(const RestoreOutcome&) const = default;
};

// Asked for each browser with several windows open: may every window of
// `windows` (that browser's) but `keep` be closed? The desktop window asks in
// a message box, the command line answers from its options.
using ConfirmClose =
    std::function<bool(const BrowserWindow& keep, const std::vector<BrowserWindow>& windows)>;

// The addresses to open for `records`: each non-empty `url` of a record not
// marked `is_current`, in record order; repeats stay.
std::vector<std::string> urls_to_open(const std::vector<TabRecord>& records);

// The browser each record is restored into: the browser of its profile key;
// for a record of the tab archive the first browser of the table with a
// window in `windows`, Chrome when none has.
std::vector<BrowserId> restore_targets(const std::vector<TabRecord>& records,
                                       const std::vector<BrowserWindow>& windows);

// Lists the browsers' windows. Every browser that a record goes to needs a
// window; before anything is closed, each browser with several is asked
// about (`confirm_close`: keep the one with the most tabs, close the others);
// then the others are closed, browser by browser (each blocking for up to
// the default wait of `close_other_windows`), and each browser is handed the
// addresses of its records that are not open already, by its own
// executable. Callers check beforehand that `records` is not empty.
// Addresses that no command line can carry are left out and counted; when
// every address to open is such a one, the ValueError of
// `check_tab_addresses` comes before any window is listed. Errors of
// `open_browser_tabs` (such as a missing executable) pass through; windows
// closed and tabs handed over by then stay so.
RestoreOutcome restore_tabs(const std::vector<TabRecord>& records,
                            const ConfirmClose& confirm_close);

// The browsers' side of a restore, replaceable: tests reach the branches
// that need several windows, and each face can put in its own operations.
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
