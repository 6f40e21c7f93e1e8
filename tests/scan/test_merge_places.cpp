// The merge keeps the window a tab stood in: a page's kept record takes the
// window place of the newest of its records that has one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "scan/export.h"
#include "scan/scan.h"
#include "support/files.h"
#include "testing/helpers.h"
#include "testing/snss.h"

namespace tabfinch {
namespace {

using test::chrome_time;
using test::TempFolder;
using namespace test::snss;

Instant at(const std::string& utc) { return chrome_time_to_datetime(chrome_time(utc)); }

// The third field is true just for index 0, and the group's id comes from the window: place("w1",
// 3) gives index 3, false and group "Gw1". Places from two windows therefore differ in their group
// as well, so a merge that mixed fields of two places would not compare equal.
WindowPlace place(const std::string& window, int index) {
  return WindowPlace{window, index, index == 0, TabGroup{"G" + window, "Work", "blue", false}};
}

TabRecord record(const std::string& url, const std::string& title, const std::string& utc,
                 const std::string& id, std::optional<WindowPlace> where = std::nullopt) {
  // The result of canonicalize_url is dereferenced unchecked, so a test must pass a URL it
  // accepts.
  TabRecord r(url, *canonicalize_url(url), title, at(utc), "Default", false, id);
  return where ? r.with_window_place(std::move(where)) : r;
}

struct Kept {
  std::string id;
  std::optional<WindowPlace> place;
  // Equality covers the whole place, including the flag and the group that the printed form below
  // leaves out.
  bool operator==(const Kept&) const = default;
};

// GoogleTest finds this operator by argument lookup and prints a mismatch as, say, "history @
// w1#3" or "session @ -". Two values that print alike can still be unequal.
std::ostream& operator<<(std::ostream& out, const Kept& k) {
  return out << k.id << " @ "
             << (k.place ? k.place->window + "#" + std::to_string(k.place->index) : "-");
}

std::vector<Kept> kept(const std::vector<TabRecord>& records) {
  std::vector<Kept> out;
  for (const TabRecord& r : records) {
    std::optional<WindowPlace> where;
    // The place is copied out of the pointer, because callers pass temporary vectors whose records
    // are gone once the expression ends.
    if (r.window_place()) where = *r.window_place();
    out.push_back({r.record_id(), where});
  }
  return out;
}

TEST(MergePlaces, TheKeptRecordTakesThePlaceOfTheNewestRecordThatHasOne) {
  const std::string a = "https://example.org/a";
  struct Case {
    const char* label;
    std::vector<TabRecord> records;
    std::vector<Kept> expected;
  };
  // Record ids are unique within a case, since the lookup below relies on them. The expected lists
  // are in order, newest first. The third case lists its older record first, so the winner must
  // come from the times and not from the input position.
  const Case cases[] = {
      {"a newer History visit keeps the session's window",
       {record(a, "A", "2026-12-15 10:00:00", "history"),
        record(a, "A", "2026-12-15 09:00:00", "session", place("w1", 3))},
       {{"history", place("w1", 3)}}},
      {"the newest place wins",
       {record(a, "A", "2026-12-15 10:00:00", "history"),
        record(a, "A", "2026-12-15 09:00:00", "newer session", place("w2", 1)),
        record(a, "A", "2026-12-15 08:00:00", "older session", place("w1", 3))},
       {{"history", place("w2", 1)}}},
      {"a kept record with a place keeps its own",
       {record(a, "A", "2026-12-15 09:00:00", "older session", place("w1", 3)),
        record(a, "A", "2026-12-15 10:00:00", "newer session", place("w2", 0))},
       {{"newer session", place("w2", 0)}}},
      {"merged by the title key",
       {record("https://example.org/inbox?u=1", "(2) Inbox", "2026-12-15 10:00:00", "history"),
        record("https://example.org/mail", "Inbox", "2026-12-15 09:00:00", "session",
               place("w1", 0))},
       {{"history", place("w1", 0)}}},
      {"no source knows the window",
       {record(a, "A", "2026-12-15 10:00:00", "history"),
        record(a, "A", "2026-12-15 09:00:00", "backup")},
       {{"history", std::nullopt}}},
      {"other pages keep their own",
       {record(a, "A", "2026-12-15 10:00:00", "history a"),
        record("https://example.org/b", "B", "2026-12-15 09:00:00", "session b", place("w1", 1))},
       {{"history a", std::nullopt}, {"session b", place("w1", 1)}}},
  };
  for (const Case& c : cases) {
    // Both entry points must merge alike, so each case runs through the two of them.
    EXPECT_THAT(kept(deduplicate_records(c.records)), ::testing::ElementsAreArray(c.expected))
        << c.label;
    EXPECT_THAT(kept(filter_records(c.records)), ::testing::ElementsAreArray(c.expected))
        << c.label;
    // With duplicates nothing merges and nothing moves.
    std::vector<TabRecord> all = filter_records(c.records, false, true);
    ASSERT_EQ(all.size(), c.records.size()) << c.label;
    for (const TabRecord& r : all) {
      // Records are matched by id because the order may differ from the input. The check that
      // follows must stop the test before an end iterator is dereferenced.
      auto same = std::find_if(c.records.begin(), c.records.end(),
                               [&](const TabRecord& o) { return o.record_id() == r.record_id(); });
      ASSERT_NE(same, c.records.end());
      EXPECT_EQ(r, *same) << c.label;
    }
  }
}

// The page has a visit at 11:00 and a session tab at 09:00, so the visit wins the merge while the
// place can come just from the session.
TEST(MergePlaces, ScanOfAProfileKeepsTheSessionWindowUnderANewerVisit) {
  TempFolder root;
  const std::string page = "https://example.org/page";
  fs::path profile = test::make_profile(root.path(), "Default",
                                        {{page, "Page", chrome_time("2026-12-15 11:00:00")}});
  fs::create_directories(profile / "Sessions");
  const fs::path session = profile / "Sessions" / "Session_1";
  write_file(session, Snss()
                          .window(3, 30)
                          .nav(Nav(30, 0, "https://example.org/first", u"First",
                                   chrome_time("2026-12-15 09:00:00")))
                          .tab_index(30, 0)
                          .window(3, 31)
                          .nav(Nav(31, 0, page, u"Page", chrome_time("2026-12-15 09:00:00")))
                          .tab_index(31, 1)
                          .pinned(31)
                          .bytes());
  // This must follow write_file, as writing would set the modification time to the real clock
  // again. The conversion is needed because file times count on their own clock.
  fs::last_write_time(session, std::chrono::file_clock::from_sys(at("2026-12-15 10:00:00")));

  ScanOptions options;
  options.root = root.path();
  options.now = at("2026-12-15 12:00:00");
  // The scan hands over its records unmerged, so the merge under test is the one in
  // filter_records.
  options.include_duplicates = true;
  std::vector<TabRecord> merged = filter_records(scan_recent_tabs(options));
  // Three records go in, one visit and two tabs; the visit and tab 31 share a page and become one.
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].record_id(), "history:Default:1:" + page);  // the newer visit is kept
  ASSERT_NE(merged[0].window_place(), nullptr);
  // Index 1 and true come from tab_index and pinned for tab 31, and the group is empty because the
  // session bytes set none.
  EXPECT_EQ(*merged[0].window_place(),
            (WindowPlace{path_to_utf8(session) + "#window:3", 1, true, std::nullopt}));
  ASSERT_NE(merged[1].window_place(), nullptr);
  EXPECT_EQ(merged[1].window_place()->index, 0);
}

}  // namespace
}  // namespace tabfinch

namespace tabfinch {
namespace {

TEST(ExportPlaces, ARecordsWindowPlaceNeverReachesTheExport) {
  const TabRecord plain = record("https://example.org/a", "A", "2026-12-15 10:00:00", "s");
  const TabRecord placed = plain.with_window_place(place("w1", 0));
  // Without a place on this record the comparisons below would hold trivially.
  ASSERT_NE(placed.window_place(), nullptr);
  // Comparing with the plain record instead of fixed text keeps this test independent of the
  // export's columns.
  EXPECT_EQ(export_row(placed), export_row(plain));
  EXPECT_EQ(export_json({placed}, "\n"), export_json({plain}, "\n"));
  EXPECT_EQ(export_csv({placed}), export_csv({plain}));
  for (ExportFormat format : {ExportFormat::JSON, ExportFormat::CSV})
    EXPECT_EQ(export_file_bytes({placed}, format), export_file_bytes({plain}, format));
}

}  // namespace
}  // namespace tabfinch
