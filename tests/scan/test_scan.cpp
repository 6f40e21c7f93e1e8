/*
 * Checks the scan on one small case at a time: turning a History row into a record, scanning the
 * profiles under a data root, merging duplicates and applying the views. The scan tests write
 * small profiles into a temporary folder, while the merging and view tests build their records in
 * memory. Times are set against one fixed NOW, and results are mostly compared as lists of titles,
 * so both the choice of records and their order count.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "scan/scan_internal.h"
#include "support/errors.h"
#include "support/files.h"
#include "testing/helpers.h"

namespace tabfinch {
namespace {

using test::chrome_time;
using test::make_profile;
using test::ScopedEnv;
using test::TempFolder;
using test::Visit;
using ::testing::ElementsAre;

std::vector<std::string> titles_of(const std::vector<TabRecord>& records) {
  std::vector<std::string> titles;
  for (const auto& r : records) titles.push_back(r.title());
  return titles;
}

const Instant NOW = chrome_time_to_datetime(chrome_time("2026-12-15 12:00:00"));

// Duplicates are kept by default here, so a test sees each visit unless it asks for the merged
// list.
ScanOptions options_for(const fs::path& root, long long hours = 24) {
  ScanOptions options;
  options.root = root;
  options.hours = hours;
  options.now = NOW;
  options.include_duplicates = true;
  return options;
}

// ---------------------------------------------------------------- profiles

TEST(RecordFromRow, BuildsTheRecord) {
  BrowserProfile profile{"Profile 1", "P", "/x"};
  // The time is in Chrome's microseconds and must keep its last digits, .384334. The title is
  // trimmed, but the address stays as written; only its canonical form is lowered and loses the
  // closing slash.
  auto record = record_from_row(profile, HistoryRow{"HTTPS://Example.com/a/", "  Title \t", 13441781819384334, 42});
  ASSERT_TRUE(record);
  EXPECT_EQ(record->url(), "HTTPS://Example.com/a/");
  EXPECT_EQ(record->canonical_url(), "https://example.com/a");
  EXPECT_EQ(record->title(), "Title");
  EXPECT_EQ(record->record_id(), "history:Profile 1:42:https://example.com/a");
  EXPECT_EQ(iso_text(record->visited_at()), "2026-12-15T05:16:59.384334+01:00");
  EXPECT_FALSE(record->is_current());

  // Without a visit id the visit time, 5, takes its place in the record id. A title that is blank
  // after trimming gives way to the address.
  auto untitled = record_from_row(profile, HistoryRow{"https://e.com/", " ", 5, std::nullopt}, true);
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->title(), "https://e.com/");
  EXPECT_EQ(untitled->record_id(), "history:Profile 1:5:https://e.com/");
  EXPECT_TRUE(untitled->is_current());
  EXPECT_FALSE(record_from_row(profile, HistoryRow{"chrome://settings", "S", 5, 1}));
}

TEST(ScanRecentTabs, RejectsHoursOutOfRangeBeforeReadingAnything) {
  // The root does not exist, so getting the ValueError shows that the hours are checked before any
  // folder is looked at.
  ScanOptions options = options_for("/nonexistent/root");
  for (long long hours : {0LL, -5LL, 87601LL}) {
    options.hours = hours;
    try {
      scan_recent_tabs(options);
      FAIL() << hours;
    } catch (const ValueError& error) {
      EXPECT_STREQ(error.what(), "hours must be between 1 and 87600");
    }
  }
  // Both ends of the range are allowed, and a missing root gives no error either.
  for (long long hours : {1LL, 87600LL}) {
    options.hours = hours;
    EXPECT_NO_THROW(scan_recent_tabs(options)) << hours;
  }
}

TEST(ScanRecentTabs, MergesProfilesNewestFirstAndFilters) {
  TempFolder root;
  // The window of 24 hours opens at 12:00:00 on the 14th, so the last visit misses it by one
  // second. The ftp visit is recent enough but is not a web page.
  make_profile(root.path(), "Default",
               {{"https://a.example/x", "A", chrome_time("2026-12-15 10:00:00")},
                {"https://a.example/x/", "A", chrome_time("2026-12-15 11:00:00")},
                {"ftp://files.example/", "F", chrome_time("2026-12-15 11:10:00")},
                {"https://too.old/", "Old", chrome_time("2026-12-14 11:59:59")}});
  make_profile(root.path(), "Profile 1", {{"https://b.example/", "B", chrome_time("2026-12-15 10:30:00")}});

  std::vector<TabRecord> all = scan_recent_tabs(options_for(root.path()));
  EXPECT_THAT(titles_of(all), ElementsAre("A", "B", "A"));
  EXPECT_EQ(all[1].profile_key(), "Profile 1");
  // The 2 is the id of the second visit written, the one at 11:00.
  EXPECT_EQ(all[0].record_id(), "history:Default:2:https://a.example/x");

  ScanOptions merged = options_for(root.path());
  merged.include_duplicates = false;
  std::vector<TabRecord> unique = scan_recent_tabs(merged);
  ASSERT_EQ(unique.size(), 2u);
  EXPECT_EQ(unique[0].url(), "https://a.example/x/");  // the newer visit wins

  ScanOptions filtered = options_for(root.path());
  // A key that matches no profile is ignored, but a set of nothing but such keys selects no
  // profile rather than all of them.
  filtered.profile_keys = std::set<std::string>{"Profile 1", "Nope"};
  EXPECT_THAT(titles_of(scan_recent_tabs(filtered)), ElementsAre("B"));
  filtered.profile_keys = std::set<std::string>{"Nope"};
  EXPECT_TRUE(scan_recent_tabs(filtered).empty());
}

// The minutes count from NOW and set the order. The address must have a canonical form, because
// the result is used without a check.
TabRecord record(const std::string& url, const std::string& title, int minute) {
  return TabRecord(url, *canonicalize_url(url), title, NOW + std::chrono::minutes(minute), "Default");
}

TEST(DeduplicateRecords, KeepsTheNewestRecordOfEachPage) {
  std::vector<TabRecord> records = {
      record("https://mail.example/inbox", "Inbox", 1),
      record("https://mail.example/other", "(2) Inbox", 3),   // same title key: merged into the newer
      record("https://x.example/a", "Caf\xEF\xBF\xBD", 5),       // newest, but its title is damaged
      record("https://x.example/a/", "Café", 2),
      record("https://y.example/", "https://y.example/", 4),
      record("https://y.example", "Y", 0),                      // preferred title, same damage count
      record("https://z.example/1", "", 7),
      record("https://z.example/2", "", 6),                     // empty title keys never merge
  };
  std::vector<TabRecord> kept = deduplicate_records(records);
  // From minute 7 down: both untitled pages stay, x.example takes the undamaged title of its older
  // visit, y.example keeps its address as title because Y has no fewer damaged characters, and the
  // older Inbox falls to (2) Inbox.
  EXPECT_THAT(titles_of(kept), ElementsAre("", "", "Café", "https://y.example/", "(2) Inbox"));
  EXPECT_EQ(kept[2].url(), "https://x.example/a");
  EXPECT_EQ(kept[4].url(), "https://mail.example/other");
}

TEST(FilterRecords, AppliesTheViews) {
  std::vector<TabRecord> records = {
      record("https://a.example.com/", "A", 1), record("https://b.example.com/", "B", 2),
      record("https://b.example.com/", "B", 3), record("https://shop.example.co.uk/", "S", 0)};
  EXPECT_THAT(titles_of(filter_records(records)), ElementsAre("B", "A", "S"));
  EXPECT_THAT(titles_of(filter_records(records, false, true)), ElementsAre("B", "B", "A", "S"));
  // One record for each site, the newest: a.example.com and b.example.com are one site, while
  // example.co.uk is another. Keeping duplicates as well, in the next check, changes nothing.
  EXPECT_THAT(titles_of(filter_records(records, true)), ElementsAre("B", "S"));
  EXPECT_THAT(titles_of(filter_records(records, true, true)), ElementsAre("B", "S"));
}

// ---------------------------------------------------------------- the real browser's profile

}  // namespace
}  // namespace tabfinch
