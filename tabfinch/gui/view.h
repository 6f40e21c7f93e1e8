#pragma once
// The view of a scan result: the view filters and the search applied, with
// each shown record's key. One function makes it wherever a view is needed:
// on the scan thread for a new result, and on the GUI thread when a toggle
// or the search changes.
#include <string>
#include <vector>

#include <QString>

#include "model/models.h"

namespace tabfinch {

struct ViewFilters {
  bool domain_latest = false;  // the newest record per main domain only
  bool duplicates = false;     // repeated visits stay
  QString search;              // every word must be in the title or the address
  bool operator==(const ViewFilters&) const = default;
};

struct View {
  std::vector<TabRecord> records;
  std::vector<std::string> keys;  // key() of each of `records`
};

View build_view(const std::vector<TabRecord>& raw_records, const ViewFilters& filters);

}  // namespace tabfinch
