#pragma once
// The History lookup behind open-tab matching (the records come from
// `_resolve_current_tabs` in history.h).
#include <optional>
#include <string>
#include <vector>

#include "history.h"

namespace tabfinch {

// The one statement that finds the History rows of the open tabs, with its
// parameters in binding order; absent when the titles give no term.
struct CurrentRowsQuery {
  std::string sql;
  std::vector<std::string> parameters;
};
std::optional<CurrentRowsQuery> _current_rows_query(const std::vector<std::string>& titles);

// The History rows of one profile whose title or address fits one of the
// titles, newest last visit first, without visit ids.
HistoryRows _read_current_rows(const ChromeProfile& profile,
                               const std::vector<std::string>& titles);

}  // namespace tabfinch
