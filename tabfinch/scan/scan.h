#pragma once
// The scan pipeline: every source of every profile gathered into one list of
// records, newest first, and the view filters over that list.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/models.h"

namespace tabfinch {

inline constexpr int MAX_LOOKBACK_HOURS = 87600;

struct ScanOptions {
  long long hours = 24;
  std::optional<std::set<std::string>> profile_keys;
  std::optional<std::filesystem::path> root;
  std::optional<Instant> now;
  std::vector<std::string> current_titles;
  bool include_duplicates = false;
};

std::vector<TabRecord> scan_recent_tabs(const ScanOptions& options);

// Keeps the newest record of each page (same canonical address or same title key).
std::vector<TabRecord> deduplicate_records(std::vector<TabRecord> records);
// The view filter: newest first, merged unless `duplicates`, one per main
// domain when `domain_latest`.
std::vector<TabRecord> filter_records(std::vector<TabRecord> records, bool domain_latest = false,
                                      bool duplicates = false);

}  // namespace tabfinch
