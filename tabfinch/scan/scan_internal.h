#pragma once
// The scan's steps from History rows to records, for tests and benchmarks.
#include <optional>
#include <string>
#include <vector>

#include "scan/scan.h"
#include "sources/history.h"

namespace tabfinch {

// The record of a History row, or absent when its address has no canonical form.
[[nodiscard]] std::optional<TabRecord> record_from_row(const ChromeProfile& profile, const HistoryRow& row,
                                         bool current = false);
[[nodiscard]] std::optional<TabRecord> record_from_row(const ChromeProfile& profile, HistoryRow&& row,
                                         bool current = false);

// The records of the tabs open right now (matched by title).
std::vector<TabRecord> resolve_current_tabs(const std::vector<std::string>& titles,
                                            const std::vector<ChromeProfile>& profiles,
                                            Instant current);

}  // namespace tabfinch
