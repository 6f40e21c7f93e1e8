#pragma once
// Restoring chosen records into the running Chrome: the window to keep, closing
// the others with the user's consent, and handing over the addresses that are
// not open already. Both faces of the program call this and only turn the
// outcome into their own messages.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/models.h"

namespace tabfinch {

enum class RestoreResult {
  NO_WINDOW,        // no visible Chrome window; nothing was touched
  REFUSED,          // several windows and the user declined to close the others
  CLOSE_FAILED,     // the other windows did not all close in time; nothing was opened
  NOTHING_TO_OPEN,  // every record is open already or has no address
  HANDED_OVER,      // `handed_over` went to Chrome
};

struct RestoreOutcome {
  RestoreResult result = RestoreResult::NO_WINDOW;
  // The Chrome windows as listed before anything was closed.
  std::vector<ChromeWindow> windows;
  // With several windows: the one kept, or proposed for keeping when refused.
  std::optional<ChromeWindow> keep;
  // The addresses handed to Chrome, in record order.
  std::vector<std::string> handed_over;
  // Addresses to open that no command line can carry, left out of the
  // hand-over so that the others still open.
  std::size_t left_out_too_long = 0;
  std::size_t left_out_nul = 0;
  [[nodiscard]] std::size_t left_out() const { return left_out_too_long + left_out_nul; }
  bool operator==(const RestoreOutcome&) const = default;
};

// Asked only when several Chrome windows are open: may every window of
// `windows` but `keep` be closed? The desktop window asks in a message box,
// the command line answers from its options.
using ConfirmClose =
    std::function<bool(const ChromeWindow& keep, const std::vector<ChromeWindow>& windows)>;

// The addresses to open for `records`: each non-empty `url` of a record not
// marked `is_current`, in record order; repeats stay.
std::vector<std::string> urls_to_open(const std::vector<TabRecord>& records);

// Lists Chrome's windows; with several, chooses the one with the most tabs,
// asks `confirm_close` and closes the others (blocking for up to the default
// wait of `close_other_windows`); then opens the addresses of `records` that
// are not open already. Callers check beforehand that `records` is not empty.
// Addresses that no command line can carry are left out and counted; when
// every address to open is such a one, the ValueError of
// `check_tab_addresses` comes before any window is listed. Errors of
// `open_tabs` (such as a missing chrome.exe) pass through; windows closed by
// then stay closed.
RestoreOutcome restore_tabs(const std::vector<TabRecord>& records,
                            const ConfirmClose& confirm_close);

}  // namespace tabfinch
