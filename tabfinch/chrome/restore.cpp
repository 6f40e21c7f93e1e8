#include "chrome/restore.h"

#include "chrome/restore_internal.h"

namespace tabfinch {

std::vector<std::string> urls_to_open(const std::vector<TabRecord>& records) {
  std::vector<std::string> urls;
  for (const TabRecord& record : records) {
    if (!record.url().empty() && !record.is_current()) urls.push_back(record.url());
  }
  return urls;
}

RestoreOutcome restore_tabs_with(const std::vector<TabRecord>& records,
                                 const ConfirmClose& confirm_close,
                                 const RestoreOperations& operations) {
  // One address that no command line can carry (a page can lengthen its own
  // address) must not keep every other tab from opening: it is left out.
  RestoreOutcome outcome;
  std::vector<std::string> wanted = urls_to_open(records);
  std::vector<std::string> urls;
  urls.reserve(wanted.size());
  for (std::string& url : wanted) {
    switch (tab_address_fault(url)) {
      case AddressFault::NONE:
        urls.push_back(std::move(url));
        break;
      case AddressFault::NUL_CHARACTER:
        ++outcome.left_out_nul;
        break;
      case AddressFault::TOO_LONG:
        ++outcome.left_out_too_long;
        break;
    }
  }
  // When none can travel (so none was moved out of `wanted`), the restore
  // fails as a whole before any window is listed.
  if (urls.empty() && outcome.left_out() > 0) check_tab_addresses(wanted);
  outcome.windows = operations.windows();
  if (outcome.windows.empty()) {
    outcome.result = RestoreResult::NO_WINDOW;
    return outcome;
  }
  if (outcome.windows.size() > 1) {
    outcome.keep = operations.recommend(outcome.windows);
    if (!outcome.keep) outcome.keep = outcome.windows.front();  // a non-empty list always has one
    if (!confirm_close(*outcome.keep, outcome.windows)) {
      outcome.result = RestoreResult::REFUSED;
      return outcome;
    }
    if (!operations.close_others(*outcome.keep, outcome.windows)) {
      outcome.result = RestoreResult::CLOSE_FAILED;
      return outcome;
    }
  }
  if (urls.empty()) {
    outcome.result = RestoreResult::NOTHING_TO_OPEN;
    return outcome;
  }
  operations.open(urls);
  outcome.result = RestoreResult::HANDED_OVER;
  outcome.handed_over = std::move(urls);
  return outcome;
}

RestoreOutcome restore_tabs(const std::vector<TabRecord>& records,
                            const ConfirmClose& confirm_close) {
  return restore_tabs_with(records, confirm_close, RestoreOperations{});
}

}  // namespace tabfinch
