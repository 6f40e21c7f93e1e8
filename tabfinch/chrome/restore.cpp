#include "chrome/restore.h"

#include <algorithm>

#include "model/browsers.h"

namespace tabfinch {

std::vector<std::string> urls_to_open(const std::vector<TabRecord>& records) {
  std::vector<std::string> urls;
  for (const TabRecord& record : records) {
    if (!record.url().empty() && !record.is_current()) urls.push_back(record.url());
  }
  return urls;
}

std::vector<BrowserId> restore_targets(const std::vector<TabRecord>& records,
                                       const std::vector<BrowserWindow>& windows) {
  // Archived pages were logged by the extension in some browser of the
  // user's; the first one running (Chrome first) takes them.
  BrowserId running = BrowserId::chrome;
  for (const Browser& row : browsers()) {
    if (std::any_of(windows.begin(), windows.end(),
                    [&row](const BrowserWindow& window) { return window.browser == row.id; })) {
      running = row.id;
      break;
    }
  }
  std::vector<BrowserId> targets;
  targets.reserve(records.size());
  for (const TabRecord& record : records) {
    const Browser* browser = browser_of_profile_key(record.profile_key());
    targets.push_back(browser != nullptr ? browser->id : running);
  }
  return targets;
}

namespace {

// One browser that records go to: its windows, the one kept and the
// addresses handed to it.
struct RestoreStep {
  BrowserId browser;
  std::vector<BrowserWindow> windows;
  std::optional<BrowserWindow> keep;
  std::vector<std::string> urls;
};

// One address that no command line can carry (a page can lengthen its own
// address) must not keep every other tab from opening: it is left out.
// When none can travel, the restore fails as a whole before any window is
// listed.
void check_some_address_travels(const std::vector<TabRecord>& records) {
  const std::vector<std::string> wanted = urls_to_open(records);
  if (!wanted.empty() && std::all_of(wanted.begin(), wanted.end(), [](const std::string& url) {
        return tab_address_fault(url) != AddressFault::NONE;
      })) {
    check_tab_addresses(wanted);
  }
}

std::vector<BrowserWindow> windows_of(BrowserId browser,
                                      const std::vector<BrowserWindow>& windows) {
  std::vector<BrowserWindow> own;
  for (const BrowserWindow& window : windows) {
    if (window.browser == browser) own.push_back(window);
  }
  return own;
}

// `browser`'s step: its windows and the addresses of its records that are
// to open; those no command line can carry are counted in `outcome`.
RestoreStep plan_step(BrowserId browser, const std::vector<TabRecord>& records,
                      const std::vector<BrowserId>& targets,
                      const std::vector<BrowserWindow>& all_windows, RestoreOutcome& outcome) {
  RestoreStep step{browser, windows_of(browser, all_windows), std::nullopt, {}};
  bool left_out = false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const TabRecord& record = records[i];
    if (targets[i] != browser || record.url().empty() || record.is_current()) continue;
    switch (tab_address_fault(record.url())) {
      case AddressFault::NONE:
        step.urls.push_back(record.url());
        break;
      case AddressFault::NUL_CHARACTER:
        ++outcome.left_out_nul;
        left_out = true;
        break;
      case AddressFault::TOO_LONG:
        ++outcome.left_out_too_long;
        left_out = true;
        break;
    }
  }
  if (left_out) outcome.left_out_of.push_back(browser);
  return step;
}

// One step per browser that records go to, in the table's order; without
// records Chrome's alone, as ever.
std::vector<RestoreStep> plan_steps(const std::vector<TabRecord>& records,
                                    const std::vector<BrowserWindow>& all_windows,
                                    RestoreOutcome& outcome) {
  const std::vector<BrowserId> targets = restore_targets(records, all_windows);
  std::vector<RestoreStep> steps;
  for (const Browser& row : browsers()) {
    if (std::find(targets.begin(), targets.end(), row.id) == targets.end()) continue;
    steps.push_back(plan_step(row.id, records, targets, all_windows, outcome));
  }
  if (steps.empty()) {
    steps.push_back(
        {BrowserId::chrome, windows_of(BrowserId::chrome, all_windows), std::nullopt, {}});
  }
  return steps;
}

// The first step whose browser has no window, or none.
const RestoreStep* step_without_window(const std::vector<RestoreStep>& steps) {
  for (const RestoreStep& step : steps) {
    if (step.windows.empty()) return &step;
  }
  return nullptr;
}

// Chooses the window to keep of each browser with several and asks about
// closing the others; the first step refused, or none.
const RestoreStep* refused_closing(std::vector<RestoreStep>& steps,
                                   const ConfirmClose& confirm_close,
                                   const RestoreOperations& operations) {
  for (RestoreStep& step : steps) {
    if (step.windows.size() < 2) continue;
    step.keep = operations.recommend(step.windows);
    if (!step.keep) step.keep = step.windows.front();  // a non-empty list always has one
    if (!confirm_close(*step.keep, step.windows)) return &step;
  }
  return nullptr;
}

// Closes the other windows, browser by browser; the first step whose
// windows did not all close, or none.
const RestoreStep* failed_closing(const std::vector<RestoreStep>& steps,
                                  const RestoreOperations& operations) {
  for (const RestoreStep& step : steps) {
    if (step.keep && !operations.close_others(*step.keep, step.windows)) return &step;
  }
  return nullptr;
}

void hand_over(const std::vector<RestoreStep>& steps, const RestoreOperations& operations,
               RestoreOutcome& outcome) {
  for (const RestoreStep& step : steps) {
    if (step.urls.empty()) continue;
    operations.open(step.browser, step.urls);
    outcome.handed_over.insert(outcome.handed_over.end(), step.urls.begin(), step.urls.end());
    outcome.handed_to.push_back(step.browser);
  }
}

// The step the outcome speaks of once everything was handed over: the
// first browser handed to, else the first step.
const RestoreStep& reported_step(const std::vector<RestoreStep>& steps,
                                 const RestoreOutcome& outcome) {
  const BrowserId first =
      outcome.handed_to.empty() ? steps.front().browser : outcome.handed_to.front();
  return *std::find_if(steps.begin(), steps.end(),
                       [first](const RestoreStep& step) { return step.browser == first; });
}

RestoreOutcome finished(RestoreOutcome outcome, RestoreResult result, const RestoreStep& step) {
  outcome.result = result;
  outcome.browser = step.browser;
  outcome.windows = step.windows;
  outcome.keep = step.keep;
  return outcome;
}

}  // namespace

RestoreOutcome restore_tabs_with(const std::vector<TabRecord>& records,
                                 const ConfirmClose& confirm_close,
                                 const RestoreOperations& operations) {
  check_some_address_travels(records);
  RestoreOutcome outcome;
  std::vector<RestoreStep> steps = plan_steps(records, operations.windows(), outcome);

  // Nothing is touched unless every browser has a window and every closing
  // is agreed to.
  if (const RestoreStep* step = step_without_window(steps)) {
    return finished(outcome, RestoreResult::NO_WINDOW, *step);
  }
  if (const RestoreStep* step = refused_closing(steps, confirm_close, operations)) {
    return finished(outcome, RestoreResult::REFUSED, *step);
  }
  if (const RestoreStep* step = failed_closing(steps, operations)) {
    return finished(outcome, RestoreResult::CLOSE_FAILED, *step);
  }
  hand_over(steps, operations, outcome);
  return finished(
      outcome,
      outcome.handed_to.empty() ? RestoreResult::NOTHING_TO_OPEN : RestoreResult::HANDED_OVER,
      reported_step(steps, outcome));
}

RestoreOutcome restore_tabs(const std::vector<TabRecord>& records,
                            const ConfirmClose& confirm_close) {
  return restore_tabs_with(records, confirm_close, RestoreOperations{});
}

}  // namespace tabfinch
