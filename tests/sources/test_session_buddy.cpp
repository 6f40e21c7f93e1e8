// The extension's snapshots and backups: the store a real Chromium wrote,
// stores written by the real LevelDB library, and crafted values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/scan.h"
#include "sources/history.h"
#include "sources/session_buddy_internal.h"
#include "support/files.h"
#include "testing/helpers.h"
#include "testing/leveldb_store.h"

namespace tabfinch {
namespace {

using json = nlohmann::json;
using test::TempFolder;

Instant ms(std::int64_t milliseconds) { return instant_from_micros(milliseconds * 1000); }

struct Row {
  std::string record_id;
  std::string url;
  std::string title;
  std::int64_t milliseconds;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << "{" << r.record_id << " | " << r.url << " | " << r.title << " | " << r.milliseconds << "}";
}

std::vector<Row> rows(const std::vector<SessionEntry>& entries) {
  std::vector<Row> out;
  for (const SessionEntry& e : entries) {
    out.push_back({e.record_id, e.url, e.title, micros_since_epoch(e.occurred_at) / 1000});
  }
  return out;
}

std::vector<Row> from_pairs(const std::vector<std::pair<std::string, std::string>>& pairs, Instant since) {
  return rows(snapshots_from_values(
      [&](const PairSink& sink) {
        for (const auto& [k, v] : pairs) sink(k, v);
      },
      since));
}

// A backup-events value as the extension stores it.
std::string backup_value(const json& events) { return json(test::base64(test::gzip(events.dump()))).dump(); }

json snapshot_windows(std::vector<std::vector<std::pair<std::string, std::string>>> windows) {
  json out = json::array();
  for (const auto& tabs : windows) {
    json t = json::array();
    for (const auto& [url, title] : tabs) t.push_back({{"url", url}, {"title", title}});
    out.push_back({{"tabs", t}});
  }
  return out;
}

const std::string B = "~backup-events-1";
const std::string ACTIVE = "session-buddy:active:";

// --- the store a real browser wrote --------------------------------------------

const std::vector<Row> FIXTURE_ROWS = {
    // 000005.ldb: the first active snapshot, then the first backup.
    {ACTIVE + "1797307917943:0:0", "http://127.0.0.1:8766/b/muenchen.html", "München: Straßenfest am Wochenende", 1797307917943},
    {ACTIVE + "1797307917943:0:1", "http://127.0.0.1:8766/b/beijing.html", "北京天气预报", 1797307917943},
    {ACTIVE + "1797307917943:0:2", "http://LocalHost:8766/b/Host.html#x", "Host case test", 1797307917943},
    {"session-buddy:~backup-events-1797301017943:1797301017943:0:0:0", "http://127.0.0.1:8766/b/rocket.html", "🚀 Launch checklist ✅", 1797301017943},
    {"session-buddy:~backup-events-1797301017943:1797301017943:0:0:1", "http://127.0.0.1:8766/b/quote.html", "Notes; \"quoted\" text", 1797301017943},
    {"session-buddy:~backup-events-1797301017943:1797302817943:1:0:0", "http://127.0.0.1:8766/b/inbox.html?user=1", "(3) Inbox", 1797302817943},
    {"session-buddy:~backup-events-1797301017943:1797304617943:2:0:2", "http://127.0.0.1:8766/b/untitled.html", "http://127.0.0.1:8766/b/untitled.html", 1797304617943},
    {"session-buddy:~backup-events-1797301017943:1797304617943:2:2:0", "http://127.0.0.1:8766/b/list?b=2&a=1", "Sorted list", 1797304617943},
    {"session-buddy:~backup-events-1797301017943:1794716217943:4:0:0", "http://127.0.0.1:8766/b/guide.html?utm_source=x", "User guide (30 days before the others)", 1794716217943},
    // 000004.log: the second backup, then the second active snapshot.
    {"session-buddy:~backup-events-1797308196601:1797308196601:0:0:0", "http://127.0.0.1:8766/b/mail/inbox.html", "(1) Inbox", 1797308196601},
    {ACTIVE + "1797308316891:0:0", "http://127.0.0.1:8766/b/rocket.html", "🚀 Launch checklist ✅", 1797308316891},
    {ACTIVE + "1797308316891:0:1", "http://127.0.0.1:8766/b/quote.html", "Notes; \"quoted\" text", 1797308316891},
    {ACTIVE + "1797308316891:0:2", "http://127.0.0.1:8766/b/untitled.html", "127.0.0.1:8766/b/untitled.html", 1797308316891},
    {ACTIVE + "1797308316891:1:0", "http://127.0.0.1:8766/b/inbox.html?user=1", "(3) Inbox", 1797308316891},
    {ACTIVE + "1797308316891:1:1", "http://127.0.0.1:8766/b/mail/inbox.html", "(1) Inbox", 1797308316891},
    {ACTIVE + "1797308316891:1:2", "http://127.0.0.1:8766/b/guide.html?utm_source=x", "User guide", 1797308316891},
    {ACTIVE + "1797308316891:1:3", "http://127.0.0.1:8766/b/guide.html#part-2", "User guide", 1797308316891},
    {ACTIVE + "1797308316891:1:4", "http://localhost:8766/b/Host.html", "Host case test", 1797308316891},
};

fs::path fixture_profile(const TempFolder& temp) {
  test::copy_fixture_appdata(temp.path());
  return temp / "Google" / "Chrome" / "User Data" / "Default";
}

TEST(RealBrowserStore, EveryTabOfEverySnapshotInReadingOrder) {
  TempFolder temp;
  fs::path profile = fixture_profile(temp);
  EXPECT_EQ(rows(read_session_buddy(profile, ms(1790000000000))), FIXTURE_ROWS);
}

TEST(RealBrowserStore, SinceKeepsSnapshotsAtOrAfterIt) {
  TempFolder temp;
  fs::path profile = fixture_profile(temp);
  // Exactly the time of backup event 1: event 0 and the 30-day-old event 4 drop out.
  std::vector<Row> expected;
  for (const Row& r : FIXTURE_ROWS) {
    if (r.milliseconds >= 1797302817943) expected.push_back(r);
  }
  EXPECT_EQ(expected.size(), FIXTURE_ROWS.size() - 3);
  EXPECT_EQ(rows(read_session_buddy(profile, ms(1797302817943))), expected);
  EXPECT_TRUE(read_session_buddy(profile, ms(1797308316892)).empty());
  EXPECT_TRUE(read_session_buddy(temp / "Google" / "Chrome" / "User Data" / "Profile 1", ms(0)).empty());
}

TEST(RealBrowserStore, FileNamePatternsIgnoreCase) {
  TempFolder temp;
  fs::path profile = fixture_profile(temp);
  fs::path store = profile / "Local Extension Settings" / std::string(EXTENSION_ID);
  fs::rename(store / "000005.ldb", store / "000005.LDB");
  fs::rename(store / "000004.log", store / "000004.Log");
  fs::create_directory(store / "000001.ldb");  // not a file: skipped
  EXPECT_EQ(rows(read_session_buddy(profile, ms(1790000000000))), FIXTURE_ROWS);
}

TEST(RealBrowserStore, TheScanTakesTheEntriesWithTheProfilePrefix) {
  TempFolder temp;
  fixture_profile(temp);
  ScanOptions options;
  options.hours = 24;
  options.root = temp / "Google" / "Chrome" / "User Data";
  options.profile_keys = std::set<std::string>{"Default"};
  options.now = ms(1797310000000);  // 2026-12-15 05:06:40 UTC
  options.include_duplicates = true;
  std::vector<std::string> ids;
  for (const TabRecord& r : scan_recent_tabs(options)) {
    if (r.record_id().rfind("Default:session-buddy:", 0) == 0) ids.push_back(r.record_id());
  }
  EXPECT_EQ(ids.size(), FIXTURE_ROWS.size() - 1);  // the 30-day-old event is outside 24 hours
}

// --- stores written by LevelDB ---------------------------------------------------

fs::path store_folder(const fs::path& profile) {
  return profile / "Local Extension Settings" / std::string(EXTENSION_ID);
}

std::string active_value(std::int64_t timestamp, const json& windows) {
  return json{{"timestamp", timestamp}, {"windows", windows}}.dump();
}

TEST(LevelDbStore, AnIdSeenInATableAndAgainInTheLogKeepsItsPlaceAndTakesTheNewerContent) {
  TempFolder temp;
  fs::path profile = temp / "Default";
  const std::int64_t t = 1797307917943;
  json events = json::array({json{{"id", "ev"}, {"created", t}, {"windows", snapshot_windows({{{"http://b/", "B"}}})}}});
  std::vector<std::vector<test::StoreWrite>> batches = {
      {{"activeSnapshot", active_value(t, snapshot_windows({{{"http://a/", "old title"}}}))}, {B, backup_value(events)}},
      {{"settings", "{}"}},
      {{"activeSnapshot", active_value(t, snapshot_windows({{{"http://a/", "new title"}, {"http://c/", "C"}}}))}},
      {{B, std::nullopt}},  // deletions are not applied: the table's backup stays
  };
  test::StoreOptions options;
  options.block_size = 128;
  test::write_store(store_folder(profile), options, batches, {0});
  ASSERT_EQ(test::store_files(store_folder(profile), ".ldb").size(), 1u);
  std::vector<Row> expected = {
      {ACTIVE + std::to_string(t) + ":0:0", "http://a/", "new title", t},
      {"session-buddy:" + B + ":ev:0:0:0", "http://b/", "B", t},
      {ACTIVE + std::to_string(t) + ":0:1", "http://c/", "C", t},
  };
  EXPECT_EQ(rows(read_session_buddy(profile, ms(0))), expected);
}

TEST(LevelDbStore, FilesAreReadInLowerCasedNameOrder) {
  TempFolder temp;
  fs::path profile = temp / "Default";
  const std::int64_t t = 1797307917943;
  // Two stores with one table each; their tables go into one folder as a.ldb and B.ldb.
  for (const char* name : {"a", "B"}) {
    test::write_store(temp / name, test::StoreOptions{},
                      {{{"activeSnapshot", active_value(t, snapshot_windows({{{"http://x/", std::string("from ") + name}}}))}}},
                      {0});
    auto tables = test::store_files(temp / name, ".ldb");
    ASSERT_EQ(tables.size(), 1u);
    fs::create_directories(store_folder(profile));
    fs::copy_file(tables[0], store_folder(profile) / (std::string(name) + ".ldb"));
  }
  auto got = rows(read_session_buddy(profile, ms(0)));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].title, "from B");  // B.ldb sorts after a.ldb once lower-cased
}

TEST(LevelDbStore, MissingStoreGivesNothing) {
  TempFolder temp;
  EXPECT_TRUE(read_session_buddy(temp / "nothing here", ms(0)).empty());
  fs::create_directories(temp / "Default" / "Local Extension Settings");
  write_file(store_folder(temp / "Default"), "a file, not a folder");
  EXPECT_TRUE(read_session_buddy(temp / "Default", ms(0)).empty());
}

// --- pairs ------------------------------------------------------------------------

TEST(Pairs, KeysValuesAndTheShapeOfSnapshots) {
  const std::int64_t t = 1797307917943;
  const std::string A = ACTIVE + std::to_string(t);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<Row> expected;
  };
  json odd_tabs = json::array({json{{"tabs", json::array({
                                   json{{"title", "no url"}},
                                   json{{"url", "   "}, {"title", "blank url"}},
                                   json{{"url", " http://u/ "}},
                                   json{{"url", "http://v/"}, {"title", "  "}},
                                   json{{"url", "http://w/"}, {"title", 0}},
                                   "not an object",
                                   json{{"url", 42}, {"title", false}},
                               })}},
                               "not a window", json{{"tabs", "not an array"}},
                               json{{"tabs", json::array({json{{"url", "http://z/"}, {"title", " Z "}}})}}});
  const std::vector<Case> cases = {
      {"activeSnapshot anywhere in the key wins over the backup prefix",
       {{"~backup-events-activeSnapshot", active_value(t, snapshot_windows({{{"http://a/", "A"}}}))}},
       {{A + ":0:0", "http://a/", "A", t}}},
      {"other keys are ignored", {{"settings", active_value(t, snapshot_windows({{{"http://a/", "A"}}}))}}, {}},
      {"an active snapshot that is an array or a number is skipped",
       {{"activeSnapshot", "[1,2]"}, {"activeSnapshot", "12"}}, {}},
      {"invalid UTF-8 or JSON is skipped",
       {{"activeSnapshot", "{\"timestamp\": 1797307917943, \"windows\": [], \"x\": \"\xff\"}"},
        {"activeSnapshot", "{\"timestamp\": 1797307917943,"}},
       {}},
      {"a NUL byte ends no JSON text",
       {{"activeSnapshot", active_value(t, snapshot_windows({{{"http://a/", "A"}}})) + std::string("\0junk", 5)}},
       {}},
      {"no or bad timestamp: skipped",
       {{"activeSnapshot", json{{"windows", snapshot_windows({{{"http://a/", "A"}}})}}.dump()},
        {"activeSnapshot", json{{"timestamp", "soon"}, {"windows", snapshot_windows({{{"http://a/", "A"}}})}}.dump()}},
       {}},
      {"the time as text, in the exponent form the browser writes",
       {{"activeSnapshot", "{\"timestamp\":1.797307917943e+12,\"windows\":[{\"tabs\":[{\"url\":\"http://a/\"}]}]}"},
        {"activeSnapshotX", json{{"timestamp", " 1797307917944 "}, {"windows", snapshot_windows({{{"http://b/", "B"}}})}}.dump()}},
       {{A + ":0:0", "http://a/", "http://a/", t}, {ACTIVE + "1797307917944:0:0", "http://b/", "B", t + 1}}},
      {"windows and tabs that are skipped still count",
       {{"activeSnapshot", active_value(t, odd_tabs)}},
       {{A + ":0:2", "http://u/", "http://u/", t},
        {A + ":0:3", "http://v/", "http://v/", t},
        {A + ":0:4", "http://w/", "http://w/", t},
        {A + ":0:6", "42", "42", t},
        {A + ":3:0", "http://z/", "Z", t}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(from_pairs(c.pairs, ms(0)), c.expected) << c.name;
  }
}

TEST(Pairs, BackupEventTimesAndIds) {
  const std::int64_t t = 1797301017943;
  json tabs = snapshot_windows({{{"http://e/", "E"}}});
  json events = json::array({
      json{{"instant", 0}, {"created", t}, {"windows", tabs}},          // 0: "created" after an empty "instant"
      json{{"instant", "abc"}, {"created", t}, {"windows", tabs}},      // 1: only the first candidate counts
      json{{"id", t + 1}, {"windows", tabs}},                           // 2: "id" is time and id
      json{{"id", "name"}, {"created", std::to_string(t + 2)}, {"windows", tabs}},  // 3: text id, time as text
      json{{"id", ""}, {"created", t + 3}, {"windows", tabs}},          // 4: empty id: the stamp
      json::array({"not", "an", "event"}),                             // 5
      json{{"instant", 1000}, {"windows", tabs}},                       // 6: too old
      json{{"instant", 32535216000000LL}, {"windows", tabs}},           // 7: year 3001
      json{{"created", t - 1}, {"windows", tabs}},                      // 8: just before since
      json{{"created", t}, {"id", json::array({1})}, {"windows", tabs}},  // 9: an id that is no text
  });
  std::string prefix = "session-buddy:" + B + ":";
  std::vector<Row> expected = {
      {prefix + std::to_string(t) + ":0:0:0", "http://e/", "E", t},
      {prefix + std::to_string(t + 1) + ":2:0:0", "http://e/", "E", t + 1},
      {prefix + "name:3:0:0", "http://e/", "E", t + 2},
      {prefix + std::to_string(t + 3) + ":4:0:0", "http://e/", "E", t + 3},
      {prefix + std::to_string(t) + ":9:0:0", "http://e/", "E", t},
  };
  EXPECT_EQ(from_pairs({{B, backup_value(events)}}, ms(t)), expected);
  // A key that is not UTF-8 is written with U+FFFD.
  auto odd_key = from_pairs({{B + "\xff", backup_value(json::array({events[0]}))}}, ms(t));
  ASSERT_EQ(odd_key.size(), 1u);
  EXPECT_EQ(odd_key[0].record_id, "session-buddy:" + B + "\xef\xbf\xbd:" + std::to_string(t) + ":0:0:0");
}

TEST(BackupEvents, DamagedLayersGiveNoEvents) {
  json events = json::array({json{{"created", 1797301017943}, {"windows", snapshot_windows({{{"http://e/", "E"}}})}}});
  const std::string text = events.dump();
  const std::string packed = test::gzip(text);
  std::string bad_crc = packed;
  bad_crc[bad_crc.size() - 6] ^= 1;
  std::string b64 = test::base64(packed);
  std::string unpadded = b64;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  ASSERT_NE(unpadded, b64);
  struct Case {
    const char* name;
    std::string value;
    std::size_t events;
  };
  const std::vector<Case> cases = {
      {"as stored", json(b64).dump(), 1},
      {"line breaks and stray characters are skipped", json(b64.substr(0, 10) + "\n*-_ " + b64.substr(10)).dump(), 1},
      {"two gzip members joined", json(test::base64(test::gzip(text.substr(0, 20)) + test::gzip(text.substr(20)))).dump(), 1},
      {"zero bytes after the last member", json(test::base64(packed + std::string(5, '\0'))).dump(), 1},
      {"a JSON array instead of a string", json::array({b64}).dump(), 0},
      {"not UTF-8", "\"" + b64 + "\xff\"", 0},
      {"incomplete padding", json(unpadded).dump(), 0},
      {"data after the padding", json(b64 + "QUJD").dump(), 0},
      {"gzip with a wrong CRC", json(test::base64(bad_crc)).dump(), 0},
      {"gzip cut short", json(test::base64(packed.substr(0, packed.size() - 3))).dump(), 0},
      {"garbage after the member", json(test::base64(packed + "junk")).dump(), 0},
      {"zlib instead of gzip", json(test::base64(packed.substr(10))).dump(), 0},
      {"content not an array", json(test::base64(test::gzip("{\"created\": 1}"))).dump(), 0},
      {"content not UTF-8", json(test::base64(test::gzip("[\"\xff\"]"))).dump(), 0},
      {"content with a NUL byte after the events", json(test::base64(test::gzip(text + std::string("\0x", 2)))).dump(), 0},
      {"a NUL byte after the value", json(b64).dump() + std::string("\0x", 2), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backup_event_count(c.value), c.events) << c.name;
  }
}

TEST(BackupEvents, GzipOutputIsCappedAt256MiB) {
  std::string exact(1000, 'x');
  EXPECT_EQ(gunzip(test::gzip(exact), 1000).value_or(""), exact);
  EXPECT_FALSE(gunzip(test::gzip(exact), 999).has_value());
  EXPECT_FALSE(gunzip(test::gzip(exact.substr(0, 600)) + test::gzip(exact.substr(600)), 999).has_value());

  // A valid event padded with white space to one byte past the cap yields nothing.
  const std::string event = "[{\"created\":1797301017943,\"windows\":[{\"tabs\":[{\"url\":\"http://e/\"}]}]}";
  std::string big = event;
  big.resize(BACKUP_EVENTS_MAX_BYTES, ' ');
  big.push_back(']');
  std::string value = json(test::base64(test::gzip(big, 1))).dump();
  big.clear();
  big.shrink_to_fit();
  EXPECT_EQ(backup_event_count(value), 0u);
}

TEST(MillisecondTimes, NumbersTextsAndRange) {
  struct Case {
    json value;
    std::optional<std::int64_t> micros;
  };
  const std::vector<Case> cases = {
      {0, 0},
      {1797307917943, 1797307917943000},
      {1.797307917943e12, 1797307917943000},
      {"1797307917943", 1797307917943000},
      {" -0.0004 ", 0},  // rounds to the epoch
      {1000.0006, 1000001},
      {"1e3", 1000000},
      {32535215999999LL, 32535215999999001LL},  // the double nearest to the seconds rounds up
      {32535216000000LL, std::nullopt},  // 3001-01-01
      {-1, std::nullopt},
      {"abc", std::nullopt},
      {"0x10", std::nullopt},
      {"1e999", std::nullopt},
      {"", std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {json::array({1}), std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = milliseconds_datetime(c.value);
    if (c.micros) {
      ASSERT_TRUE(got.has_value()) << c.value.dump();
      EXPECT_EQ(micros_since_epoch(*got), *c.micros) << c.value.dump();
    } else {
      EXPECT_FALSE(got.has_value()) << c.value.dump();
    }
  }
  EXPECT_EQ(milliseconds_stamp(ms(1797307917943)), "1797307917943");
  EXPECT_EQ(milliseconds_stamp(instant_from_micros(1500)), "1");
}


}  // namespace
}  // namespace tabfinch
