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

RestoreOutcome restore_tabs_with(const std::vector<TabRecord>& records,
                                 const ConfirmClose& confirm_close,
                                 const RestoreOperations& operations) {
  // One address that no command line can carry (a page can lengthen its own
  // address) must not keep every other tab from opening: it is left out.
  // When none can travel, the restore fails as a whole before any window is
  // listed.
  RestoreOutcome outcome;
  {
    const std::vector<std::string> wanted = urls_to_open(records);
    if (!wanted.empty() && std::all_of(wanted.begin(), wanted.end(), [](const std::string& url) {
          return tab_address_fault(url) != AddressFault::NONE;
        })) {
      check_tab_addresses(wanted);
    }
  }
  const std::vector<BrowserWindow> all_windows = operations.windows();
  const std::vector<BrowserId> targets = restore_targets(records, all_windows);

  // One step per browser that records go to, in the table's order.
  struct Step {
    BrowserId browser;
    std::vector<BrowserWindow> windows;
    std::optional<BrowserWindow> keep;
    std::vector<std::string> urls;
  };
  std::vector<Step> steps;
  for (const Browser& row : browsers()) {
    if (std::find(targets.begin(), targets.end(), row.id) == targets.end()) continue;
    Step step{row.id, {}, std::nullopt, {}};
    for (const BrowserWindow& window : all_windows) {
      if (window.browser == row.id) step.windows.push_back(window);
    }
    bool left_out = false;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const TabRecord& record = records[i];
      if (targets[i] != row.id || record.url().empty() || record.is_current()) continue;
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
    if (left_out) outcome.left_out_of.push_back(row.id);
    steps.push_back(std::move(step));
  }
  if (steps.empty()) {  // no records: Chrome's windows, as ever
    steps.push_back({BrowserId::chrome, {}, std::nullopt, {}});
    for (const BrowserWindow& window : all_windows) {
      if (window.browser == BrowserId::chrome) steps.back().windows.push_back(window);
    }
  }
  auto report = [&outcome](RestoreResult result, const Step& step) {
    outcome.result = result;
    outcome.browser = step.browser;
    outcome.windows = step.windows;
    outcome.keep = step.keep;
    return outcome;
  };

  // Nothing is touched unless every browser has a window and every closing
  // is agreed to.
  for (const Step& step : steps) {
    if (step.windows.empty()) return report(RestoreResult::NO_WINDOW, step);
  }
  for (Step& step : steps) {
    if (step.windows.size() < 2) continue;
    step.keep = operations.recommend(step.windows);
    if (!step.keep) step.keep = step.windows.front();  // a non-empty list always has one
    if (!confirm_close(*step.keep, step.windows)) return report(RestoreResult::REFUSED, step);
  }
  for (const Step& step : steps) {
    if (step.keep && !operations.close_others(*step.keep, step.windows)) {
      return report(RestoreResult::CLOSE_FAILED, step);
    }
  }

  for (const Step& step : steps) {
    if (step.urls.empty()) continue;
    operations.open(step.browser, step.urls);
    outcome.handed_over.insert(outcome.handed_over.end(), step.urls.begin(), step.urls.end());
    outcome.handed_to.push_back(step.browser);
  }
  const BrowserId first =
      outcome.handed_to.empty() ? steps.front().browser : outcome.handed_to.front();
  return report(
      outcome.handed_to.empty() ? RestoreResult::NOTHING_TO_OPEN : RestoreResult::HANDED_OVER,
      *std::find_if(steps.begin(), steps.end(),
                    [first](const Step& step) { return step.browser == first; }));
}

RestoreOutcome restore_tabs(const std::vector<TabRecord>& records,
                            const ConfirmClose& confirm_close) {
  return restore_tabs_with(records, confirm_close, RestoreOperations{});
}

}  // namespace tabfinch
