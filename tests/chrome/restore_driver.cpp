// Runs the real restore as it was on records given as JSON, for the
// end-to-end test with a real browser, until the sources give records their
// window facts. Input (file of argv[1]): an array of {"url", "profile",
// "window", "index", "pinned", "current", "group": {"id", "title", "colour",
// "collapsed"}} ("window" absent: a page with no window). Output: the
// outcome's counts as one JSON object.
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "chrome/restore_windows.h"
#include "support/files.h"

int main(int argc, char** argv) {
  using namespace tabfinch;
  if (argc != 2) return 2;
  nlohmann::json input = nlohmann::json::parse(read_file(argv[1]));
  std::vector<TabRecord> records;
  for (const auto& item : input) {
    const std::string url = item.at("url");
    TabRecord record(url, url, url, now_utc(), item.at("profile"), item.value("current", false),
                     "e2e:" + std::to_string(records.size()));
    if (item.contains("window")) {
      WindowPlace place{item.at("window"), item.value("index", 0), item.value("pinned", false),
                        std::nullopt};
      if (item.contains("group")) {
        const auto& g = item.at("group");
        place.group = TabGroup{g.at("id"), g.value("title", ""), g.value("colour", ""),
                               g.value("collapsed", false)};
      }
      record = record.with_window_place(place);
    }
    records.push_back(record);
  }
  AsItWasOutcome outcome = restore_as_it_was(records);
  nlohmann::ordered_json out;
  out["windows"] = outcome.windows;
  out["tabs"] = outcome.tabs;
  out["profiles"] = outcome.profiles;
  out["openAlready"] = outcome.open_already;
  out["pinsNotRestored"] = outcome.pins_not_restored;
  out["groupsNotRestored"] = outcome.groups_not_restored;
  out["extensionWindows"] = outcome.extension_windows;
  out["failedTabs"] = outcome.failed_tabs;
  out["failedPins"] = outcome.failed_pins;
  out["failedGroups"] = outcome.failed_groups;
  out["unreportedWindows"] = outcome.unreported_windows;
  out["fallbackWindows"] = outcome.fallback_windows;
  out["missingProfiles"] = outcome.missing_profiles;
  std::cout << out.dump() << std::endl;
  return 0;
}
