#pragma once
// The scan's steps from History rows to records, for tests and benchmarks.
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "scan/scan.h"
#include "sources/history.h"

namespace tabfinch {

// scan_tabs on at most `threads` threads; 1 takes every step in turn on the
// caller's thread.
ScanResult scan_tabs(const ScanOptions& options, unsigned threads);

// The record of a History row, or absent when its address has no canonical form.
[[nodiscard]] std::optional<TabRecord> record_from_row(const BrowserProfile& profile,
                                                       const HistoryRow& row, bool current = false);

// The texts of a row's page (canonical address, trimmed title), or null when
// the address has no canonical form.
std::shared_ptr<const PageText> page_text(const HistoryRow& row);

// One PageText per address of a History read: rows that share their texts
// (the visits of one address) get the same PageText.
class PageTexts {
 public:
  std::shared_ptr<const PageText> of(const HistoryRow& row);

 private:
  struct Key {
    const std::string* url;
    const std::string* title;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  struct Entry {
    SharedText url;  // keep the keys' texts alive
    SharedText title;
    std::shared_ptr<const PageText> page;
  };
  std::unordered_map<Key, Entry, KeyHash> pages_;
};

// The records of the tabs open right now (matched by title against the
// History of `profiles`); their ids count the titles from `first_index`.
std::vector<TabRecord> resolve_current_tabs(const std::vector<std::string>& titles,
                                            const std::vector<BrowserProfile>& profiles,
                                            Instant current, std::size_t first_index = 0);
// The same from the records of the profiles' History rows for those titles
// (read_current_rows), in profile order.
std::vector<TabRecord> match_current_tabs(const std::vector<std::string>& titles,
                                          const std::vector<TabRecord>& found, Instant current,
                                          std::size_t first_index = 0);

}  // namespace tabfinch
