// The tab archive's place in the scan: read for Chrome's own data folder
// without a profile filter, never when the scan is given a data root.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "archive/tab_archive.h"
#include "scan/scan.h"
#include "support/time.h"
#include "testing/helpers.h"

namespace tabfinch {
namespace {

bool holds(const std::vector<TabRecord>& records, const std::string& url) {
  return std::any_of(records.begin(), records.end(),
                     [&](const TabRecord& record) { return record.url() == url; });
}

TEST(ScanArchive, AGivenDataRootNeverReadsTheArchive) {
  test::TempFolder temp;
  const auto archive = temp.path() / "archive.sqlite";
  // The archive is found through this variable, so the scan reads the one written below and not
  // the user's own.
  test::ScopedEnv archive_env("TABFINCH_ARCHIVE_PATH", archive.string());
  test::ScopedEnv local_env("LOCALAPPDATA", (temp.path() / "local").string());
  nlohmann::json tab = {{"id", 1},
                        {"windowId", 1},
                        {"url", "https://archived.example/"},
                        {"title", "Archived"},
                        {"active", true}};
  nlohmann::json message = {{"profileId", "profile-1"}, {"eventId", "event-1"}};
  message["tabs"] = nlohmann::json::array({tab});
  record_snapshot(message, archive);
  // The options below set no time of their own, so the visit is stamped with the current time to
  // fall within the scan's window.
  const std::int64_t now = datetime_to_chrome_time(now_utc());
  const std::vector<test::Visit> visits = {{"https://history.example/", "History", now}};
  const auto chrome_data = temp.path() / "local" / "Google" / "Chrome" / "User Data";
  test::make_profile(chrome_data, "Default", visits);
  // Both cases read the same folder and differ only in how it is named, so the archived tab can
  // appear or vanish only because a root was given.
  struct Case {
    std::string name;
    std::optional<std::filesystem::path> root;
    bool archived;
  } cases[] = {
      {"Chrome's own folder", std::nullopt, true},
      {"the same folder given as the root", chrome_data, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanOptions options;
    options.root = c.root;
    options.include_duplicates = true;
    std::vector<TabRecord> records = scan_recent_tabs(options);
    // The History record is expected in both cases; without this check a scan that found nothing
    // would pass the second one.
    EXPECT_TRUE(holds(records, "https://history.example/"));
    EXPECT_EQ(holds(records, "https://archived.example/"), c.archived);
  }
}

// An archived tab's place in its window reaches its record.
TEST(ScanArchive, ArchivedTabsKeepTheirWindowPlace) {
  test::TempFolder temp;
  const auto archive = temp.path() / "archive.sqlite";
  test::ScopedEnv archive_env("TABFINCH_ARCHIVE_PATH", archive.string());
  test::ScopedEnv local_env("LOCALAPPDATA", (temp.path() / "local").string());
  // The first tab carries a window, an index, a pin and a group; the second has just an address
  // and a title, and so no place to keep.
  nlohmann::json message = {
      {"profileId", "profile-1"},
      {"eventId", "event-1"},
      {"groups", nlohmann::json::array({{{"id", 2}, {"title", "Work"}, {"color", "red"}}})},
      {"tabs", nlohmann::json::array({{{"id", 1}, {"windowId", 9}, {"index", 3}, {"pinned", true},
                                       {"groupId", 2}, {"url", "https://placed.example/"}, {"title", "Placed"}},
                                      {{"url", "https://loose.example/"}, {"title", "Loose"}}})}};
  record_snapshot(message, archive);
  ScanOptions options;
  options.include_duplicates = true;
  std::vector<TabRecord> records = scan_recent_tabs(options);
  // No browser profile is written under the local folder, so both records must come from the
  // archive.
  ASSERT_EQ(records.size(), 2u);
  for (const TabRecord& record : records) {
    SCOPED_TRACE(record.url());
    // The records are told apart by address, so the test does not depend on their order. A tab
    // stored without a window has a null place, not an empty one.
    if (record.url() == "https://loose.example/") {
      EXPECT_EQ(record.window_place(), nullptr);
      continue;
    }
    ASSERT_NE(record.window_place(), nullptr);
    const WindowPlace& place = *record.window_place();
    // rfind from position 0 matches only at the start, so this tests the prefix and leaves the
    // rest of the window's name open.
    EXPECT_EQ(place.window.rfind("archive:profile-1:", 0), 0u) << place.window;
    EXPECT_EQ(place.index, 3);
    EXPECT_TRUE(place.pinned);
    // The group is looked up by the tab's groupId among the message's groups, and its number 2
    // comes out as text.
    EXPECT_EQ(place.group, (TabGroup{"2", "Work", "red", false}));
  }
}

}  // namespace
}  // namespace tabfinch
