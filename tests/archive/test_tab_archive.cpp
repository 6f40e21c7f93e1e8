/*
 * Feeds snapshot messages to record_snapshot_at with a chosen receipt time, then checks the SQLite
 * file through SQL of its own and through the archive's readers and the logger-status and scan
 * commands. Within one archive the order of the calls matters, because a new snapshot takes over
 * matching rows from the same profile's previous one, and because cleanup and size limit act on
 * what is already stored. The query helpers open a fresh connection per call, so they see what was
 * committed. Archives of earlier layouts are built by hand to check that old and new hosts can
 * share a file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <map>
#include <tuple>

#include "support/errors.h"
#include "testing/helpers.h"
#include "support/time.h"
#include "archive/tab_archive_internal.h"

namespace tabfinch {
namespace {

using json = nlohmann::json;
using test::TempFolder;
namespace fs = std::filesystem;

// 2026-03-01T10:15:00.123456Z
const Instant RECEIVED = instant_from_micros(1772360100123456LL);
constexpr std::int64_t DAY_MS = 86400000LL;
// RECEIVED cut to milliseconds, the unit of the messages' timestamps. Its last 456 microseconds
// are gone, so a time read back from the archive equals RECEIVED_MS * 1000, not RECEIVED.
const std::int64_t RECEIVED_MS = 1772360100123LL;

}  // namespace

// Lets GoogleTest print a tab readably when a comparison fails. It has to stand in ArchivedTab's
// own namespace, outside the unnamed one, because GoogleTest finds it by argument-dependent
// lookup.
void PrintTo(const ArchivedTab& tab, std::ostream* out) {
  *out << "{" << tab.url << ", " << tab.title << ", " << micros_since_epoch(tab.occurred_at)
       << ", " << tab.profile_id << ", " << tab.record_id;
  if (tab.place) {
    *out << ", " << tab.place->window << " #" << tab.place->index
         << (tab.place->pinned ? " pinned" : "");
    if (tab.place->group) {
      *out << " group " << tab.place->group->id << " '" << tab.place->group->title << "' "
           << tab.place->group->colour << (tab.place->group->collapsed ? " collapsed" : "");
    }
  }
  *out << "}";
}

namespace {

// Opens the file anew, read-only by SQLiteCpp's default, so a missing archive is an exception and
// not a new empty file. The query must give at least one row; its first column is the result.
std::int64_t count(const fs::path& db_path, const std::string& sql) {
  SQLite::Database db(db_path.string());
  return db.execAndGet(sql).getInt64();
}

// As count, for text. Because a query without a row throws, reading a metadata key this way also
// checks that the key exists.
std::string text(const fs::path& db_path, const std::string& sql) {
  SQLite::Database db(db_path.string());
  return db.execAndGet(sql).getString();
}

// The profile is fixed, so snapshots sent one after another into one archive can fold into each
// other. Without a timestamp the field is left out, and the archive takes the receipt time as the
// time of observation.
json snapshot(const std::string& event_id, json tabs, std::optional<std::int64_t> timestamp = std::nullopt) {
  json message = {{"profileId", "profile-1234567890"}, {"eventId", event_id}, {"tabs", std::move(tabs)}};
  if (timestamp) message["timestamp"] = *timestamp;
  return message;
}

// One stored tab as it lies in the table. The optional members are the columns that may be NULL,
// which must stay distinguishable from a stored 0.
struct Row {
  std::optional<std::int64_t> tab_id, window_id;
  std::string url, title;
  int active, pinned;
  std::optional<std::string> last_accessed;
};

// Row ids grow with insertion, so in a fresh archive the result is in the order of the message,
// minus the tabs it refused.
std::vector<Row> rows(const fs::path& db_path) {
  SQLite::Database db(db_path.string());
  SQLite::Statement query(db,
                          "SELECT tab_id,window_id,url,title,active,pinned,last_accessed FROM tab_observations "
                          "ORDER BY id");
  std::vector<Row> out;
  while (query.executeStep()) {
    Row row;
    // SQLite reads NULL as 0 when asked for an integer, and 0 is a tab id that does occur, hence
    // the check first.
    if (!query.getColumn(0).isNull()) row.tab_id = query.getColumn(0).getInt64();
    if (!query.getColumn(1).isNull()) row.window_id = query.getColumn(1).getInt64();
    row.url = query.getColumn(2).getString();
    row.title = query.getColumn(3).getString();
    row.active = query.getColumn(4).getInt();
    row.pinned = query.getColumn(5).getInt();
    if (!query.getColumn(6).isNull()) row.last_accessed = query.getColumn(6).getString();
    out.push_back(row);
  }
  return out;
}

TEST(ArchiveTime, FixedUtcTextCutsToMilliseconds) {
  EXPECT_EQ(utc_millis_text(RECEIVED), "2026-03-01T10:15:00.123+00:00");
  EXPECT_EQ(utc_millis_text(instant_from_micros(999)), "1970-01-01T00:00:00.000+00:00");
  // One microsecond before 1970 rounds down to the millisecond below, .999 of the previous day;
  // cutting toward zero would give midnight.
  EXPECT_EQ(utc_millis_text(instant_from_micros(-1)), "1969-12-31T23:59:59.999+00:00");
  EXPECT_EQ(parse_iso_instant("2026-03-01T10:15:00.123+00:00"),
            instant_from_micros(1772360100123000LL));
  EXPECT_EQ(parse_iso_instant("2026-03-01T11:15:00.123+01:00"),
            instant_from_micros(1772360100123000LL));
  EXPECT_EQ(parse_iso_instant("2026-03-01T10:15:00Z"), instant_from_micros(1772360100000000LL));
  // A space for the T and a missing offset are accepted; the time then counts as UTC.
  EXPECT_EQ(parse_iso_instant("2026-03-01 10:15:00.123456"),
            instant_from_micros(1772360100123456LL));
  // A day and an hour that do not exist, a character after the offset and a point without digits
  // are refused outright, not corrected.
  for (const char* bad : {"", "yesterday", "2026-02-30T10:15:00+00:00", "2026-03-01T25:00:00+00:00",
                          "2026-03-01T10:15:00.123+00:00x", "2026-03-01T10:15:00."}) {
    EXPECT_EQ(parse_iso_instant(bad), std::nullopt) << bad;
  }
}

TEST(ArchiveTime, MillisecondsWithinTheSkewWindowAreUsed) {
  const Instant base = instant_from_micros(RECEIVED_MS * 1000);
  const std::string fallback = utc_millis_text(base);
  auto at_ms = [](std::int64_t ms) { return utc_millis_text(instant_from_micros(ms * 1000)); };
  struct Case {
    json value;
    std::string expected;
  };
  // Numbers and numeric text are cut to whole milliseconds: 1772360099123.9 gives .123. The window
  // is uneven, from 3660 days back to just short of 3661 days ahead, which is what a difference in
  // whole days rounded down gives: one millisecond past -3660 days counts as -3661, one short of
  // 3661 still as 3660. Hexadecimal text, booleans, lists and values far too large for a time give
  // the fallback.
  const Case cases[] = {
      {RECEIVED_MS - 1000, "2026-03-01T10:14:59.123+00:00"},
      {std::to_string(RECEIVED_MS - 1000), "2026-03-01T10:14:59.123+00:00"},
      {" 1772360099123.9 ", "2026-03-01T10:14:59.123+00:00"},
      {1772360099123.9, "2026-03-01T10:14:59.123+00:00"},
      {RECEIVED_MS - 3660 * DAY_MS, at_ms(RECEIVED_MS - 3660 * DAY_MS)},
      {RECEIVED_MS - 3660 * DAY_MS - 1, fallback},
      {RECEIVED_MS + 3661 * DAY_MS - 1, at_ms(RECEIVED_MS + 3661 * DAY_MS - 1)},
      {RECEIVED_MS + 3661 * DAY_MS, fallback},
      {"abc", fallback},
      {"0x10", fallback},
      {"1e400", fallback},
      {true, fallback},
      {json::array({1}), fallback},
      {1e300, fallback},
      {-1e300, fallback},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(iso_from_milliseconds(c.value, base), c.expected) << c.value.dump();
  }
}

TEST(ArchivePath, OverrideThenLocalAppData) {
  {
    test::ScopedEnv over("TABFINCH_ARCHIVE_PATH", "rel/archive.db");
    test::ScopedEnv local("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(archive_path(), fs::path("rel/archive.db"));
  }
  {
    // An empty override counts as not set; the same holds for LOCALAPPDATA in the next case.
    test::ScopedEnv over("TABFINCH_ARCHIVE_PATH", "");
    test::ScopedEnv local("LOCALAPPDATA", "/x/AppData/Local");
    EXPECT_EQ(archive_path(), fs::path("/x/AppData/Local/Tabfinch/tab_archive.sqlite"));
  }
  {
    // Without LOCALAPPDATA: the XDG data folder here (Windows' error is checked with the path rules).
    test::ScopedEnv over("TABFINCH_ARCHIVE_PATH", std::nullopt);
    test::ScopedEnv local("LOCALAPPDATA", "");
    test::ScopedEnv data("XDG_DATA_HOME", "/x/data");
    EXPECT_EQ(archive_path(), fs::path("/x/data/Tabfinch/tab_archive.sqlite"));
  }
}

TEST(RecordSnapshot, AppliesEveryTabRule) {
  TempFolder dir;
  fs::path db = dir / "nested" / "folder" / "archive.sqlite";
  // 18 + 5000 characters: longer than the 4096 kept of a title, which shows that the address is
  // not cut while a title made from it is.
  std::string long_url = "https://d.example/" + std::string(5000, 'x');
  std::string unicode_url = "https://u.example/";
  for (int i = 0; i < 5000; ++i) unicode_url += "\xC3\xA9";  // é: two bytes, one character
  // Twelve entries, of which seven are stored. The chrome:, ftp: and about: addresses, the entry
  // that is no object and the address that is a number are passed over without failing the rest of
  // the message.
  json tabs = json::array({
      {{"id", 1}, {"windowId", 2}, {"url", "  https://a.example/  "}, {"title", "  A  "}, {"active", true},
       {"pinned", false}, {"lastAccessed", RECEIVED_MS - 5000}},
      {{"url", "chrome://settings"}, {"title", "Settings"}},
      {{"url", "HTTPS://B.example/X"}, {"title", "   "}},
      {{"url", "file:///tmp/x.html"}, {"lastAccessed", 0}},
      {{"id", 3.5}, {"windowId", true}, {"url", "http://c.example/"}, {"title", nullptr}, {"active", "yes"},
       {"pinned", 1}},
      "not an object",
      {{"url", "ftp://host/x"}},
      {{"url", long_url}},
      {{"url", 12345}},
      {{"url", "https://e.example/"}, {"lastAccessed", "soon"}, {"id", false}, {"active", 0}},
      {{"url", unicode_url}, {"title", 0}},
      {{"url", "about:blank"}},
  });
  json reply = record_snapshot_at(snapshot("ev-1", tabs), db, RECEIVED);
  EXPECT_EQ(reply.dump(), R"({"status":"ok","tabs":7})");

  const std::string received = utc_millis_text(RECEIVED);
  std::vector<Row> stored = rows(db);
  ASSERT_EQ(stored.size(), 7u);
  EXPECT_EQ(stored[0].tab_id, 1);
  EXPECT_EQ(stored[0].window_id, 2);
  EXPECT_EQ(stored[0].url, "https://a.example/");
  EXPECT_EQ(stored[0].title, "A");
  EXPECT_EQ(stored[0].active, 1);
  EXPECT_EQ(stored[0].pinned, 0);
  EXPECT_EQ(stored[0].last_accessed, "2026-03-01T10:14:55.123+00:00");

  // The scheme is matched without regard to case, and the address keeps the case it came in.
  EXPECT_EQ(stored[1].url, "HTTPS://B.example/X");
  // A title of blanks is stored empty, whereas a missing, null or 0 title is replaced by the
  // address, as in rows further down. read_archived_tabs fills in the empty one when it reads.
  EXPECT_EQ(stored[1].title, "");

  EXPECT_EQ(stored[2].url, "file:///tmp/x.html");
  EXPECT_EQ(stored[2].title, "file:///tmp/x.html");
  // 0 means no access time. Text that is no number, as in stored[5], takes the receipt time
  // instead.
  EXPECT_EQ(stored[2].last_accessed, std::nullopt);
  EXPECT_EQ(stored[2].tab_id, std::nullopt);

  // A fractional id is dropped, while booleans count as whole numbers: windowId true is 1 here and
  // id false is 0 in stored[5].
  EXPECT_EQ(stored[3].tab_id, std::nullopt);
  EXPECT_EQ(stored[3].window_id, 1);
  EXPECT_EQ(stored[3].title, "http://c.example/");
  EXPECT_EQ(stored[3].active, 1);
  EXPECT_EQ(stored[3].pinned, 1);

  EXPECT_EQ(stored[4].url, long_url);
  EXPECT_EQ(stored[4].title, long_url.substr(0, 4096));

  EXPECT_EQ(stored[5].tab_id, 0);
  EXPECT_EQ(stored[5].active, 0);
  EXPECT_EQ(stored[5].last_accessed, received);

  // Lengths count characters, not bytes.
  EXPECT_EQ(stored[6].url, unicode_url);
  // 18 one-byte characters and 4078 of two bytes make 4096 characters in 8174 bytes.
  EXPECT_EQ(stored[6].title, unicode_url.substr(0, 18 + 2 * (4096 - 18)));

  EXPECT_EQ(text(db, "SELECT received_at FROM snapshots"), received);
  EXPECT_EQ(text(db, "SELECT observed_at FROM snapshots"), received);  // no timestamp
  EXPECT_EQ(text(db, "SELECT value FROM metadata WHERE key='last_received'"), received);
  EXPECT_EQ(text(db, "SELECT value FROM metadata WHERE key='last_cleanup'"), "2026-03-01");
  // Write-ahead logging is a lasting property of the file, so this new connection sees the mode
  // the writer set.
  EXPECT_EQ(text(db, "PRAGMA journal_mode"), "wal");
}

TEST(RecordSnapshot, AppliesTheSnapshotFieldRules) {
  struct Case {
    json profile_id, event_id, event_type;
    std::string profile, event, type;
  };
  const std::string long_profile(200, 'p');
  // Texts are trimmed and cut to 128 characters for the profile, 256 for the event and 80 for the
  // type. The number 42 becomes "42". A type that is missing, 0 or false becomes "snapshot", but
  // one of blanks is stored empty: the default does not apply to a text that only trimming
  // empties.
  const Case cases[] = {
      {"  p1  ", "e1", nullptr, "p1", "e1", "snapshot"},
      {long_profile, "e2", "tabs-changed", long_profile.substr(0, 128), "e2", "tabs-changed"},
      {"p", 42, 0, "p", "42", "snapshot"},
      {"p", std::string(300, 'e'), false, "p", std::string(256, 'e'), "snapshot"},
      {"p", "e5", "   ", "p", "e5", ""},
      {"p", "e6", std::string(100, 't'), "p", "e6", std::string(80, 't')},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    fs::path db = dir / "a.sqlite";
    json message = {{"profileId", c.profile_id}, {"eventId", c.event_id}, {"tabs", json::array()}};
    if (!c.event_type.is_null()) message["eventType"] = c.event_type;
    EXPECT_EQ(record_snapshot_at(message, db, RECEIVED).dump(), R"({"status":"ok","tabs":0})");
    EXPECT_EQ(text(db, "SELECT profile_id FROM snapshots"), c.profile);
    EXPECT_EQ(text(db, "SELECT event_id FROM snapshots"), c.event);
    EXPECT_EQ(text(db, "SELECT event_type FROM snapshots"), c.type);
  }
}

TEST(RecordSnapshot, RefusesInvalidMessagesWithoutTouchingTheDisk) {
  struct Case {
    json message;
    const char* error;
  };
  json many = json::array();
  // One more than the 10000 that are accepted.
  for (int i = 0; i < 10001; ++i) many.push_back({{"url", "https://x.example/"}});
  const char* required = "profileId, eventId and tabs are required";
  // A profileId of 0 or of blanks and an empty eventId count as missing, and tabs must be a list;
  // an object or the text "[]" is not one.
  const Case cases[] = {
      {{{"eventId", "e"}, {"tabs", json::array()}}, required},
      {{{"profileId", "   "}, {"eventId", "e"}, {"tabs", json::array()}}, required},
      {{{"profileId", 0}, {"eventId", "e"}, {"tabs", json::array()}}, required},
      {{{"profileId", "p"}, {"eventId", ""}, {"tabs", json::array()}}, required},
      {{{"profileId", "p"}, {"eventId", "e"}}, required},
      {{{"profileId", "p"}, {"eventId", "e"}, {"tabs", json::object()}}, required},
      {{{"profileId", "p"}, {"eventId", "e"}, {"tabs", "[]"}}, required},
      {{{"profileId", "p"}, {"eventId", "e"}, {"tabs", many}}, "snapshot contains too many tabs"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    fs::path db = dir / "sub" / "a.sqlite";
    try {
      record_snapshot_at(c.message, db, RECEIVED);
      ADD_FAILURE() << "accepted " << c.message.dump().substr(0, 200);
    } catch (const ValueError& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
    // Not even the folder exists, so the message was refused before anything was created.
    EXPECT_FALSE(fs::exists(dir / "sub"));
  }
}

TEST(RecordSnapshot, AcceptsTenThousandTabs) {
  TempFolder dir;
  fs::path db = dir / "a.sqlite";
  json tabs = json::array();
  for (int i = 0; i < 10000; ++i) tabs.push_back({{"id", i}, {"url", "https://x.example/" + std::to_string(i)}});
  EXPECT_EQ(record_snapshot_at(snapshot("e", tabs), db, RECEIVED)["tabs"], 10000);
  EXPECT_EQ(count(db, "SELECT count(*) FROM tab_observations"), 10000);
}

TEST(RecordSnapshot, StoresARepeatedEventOnceAndStillMarksTheReceipt) {
  TempFolder dir;
  fs::path db = dir / "a.sqlite";
  json tabs = json::array({{{"url", "https://a.example/"}}, {{"url", "https://b.example/"}}});
  EXPECT_EQ(record_snapshot_at(snapshot("same", tabs), db, RECEIVED)["tabs"], 2);
  // The same event five minutes later stores nothing, since event ids are unique in the archive.
  // Even so last_received moves on, while the snapshot keeps its first receipt time.
  Instant later = RECEIVED + std::chrono::minutes(5);
  EXPECT_EQ(record_snapshot_at(snapshot("same", tabs), db, later).dump(), R"({"status":"ok","tabs":0})");
  EXPECT_EQ(count(db, "SELECT count(*) FROM snapshots"), 1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM tab_observations"), 2);
  EXPECT_EQ(text(db, "SELECT value FROM metadata WHERE key='last_received'"),
            utc_millis_text(later));
  EXPECT_EQ(text(db, "SELECT received_at FROM snapshots"), utc_millis_text(RECEIVED));
}

TEST(RecordSnapshot, RollsBackAMessageWithAnUnstorableValue) {
  TempFolder dir;
  fs::path db = dir / "a.sqlite";
  record_snapshot_at(snapshot("first", json::array({{{"url", "https://a.example/"}}})), db, RECEIVED);
  // The second id is 2^63, one more than SQLite's signed 64-bit integers can hold. The tab before
  // it is valid, so without one transaction around the message its row, or the snapshot's, could
  // stay behind.
  json bad = snapshot("second", json::array({{{"url", "https://b.example/"}},
                                             {{"url", "https://c.example/"}, {"id", 9223372036854775808ULL}}}));
  EXPECT_THROW(record_snapshot_at(bad, db, RECEIVED + std::chrono::hours(1)), DatabaseError);
  EXPECT_EQ(count(db, "SELECT count(*) FROM snapshots"), 1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM tab_observations"), 1);
  // The receipt belongs to the same transaction: a message that failed does not count as received.
  EXPECT_EQ(text(db, "SELECT value FROM metadata WHERE key='last_received'"),
            utc_millis_text(RECEIVED));
  EXPECT_EQ(text(db, "PRAGMA integrity_check"), "ok");
}

TEST(RecordSnapshot, FolderThatCannotBeCreatedIsAnOsError) {
  TempFolder dir;
  test::ScopedEnv unused("TABFINCH_ARCHIVE_PATH", std::nullopt);
  std::ofstream(dir / "file") << "x";
  EXPECT_THROW(record_snapshot_at(snapshot("e", json::array()), dir / "file" / "a.sqlite", RECEIVED), OsError);
}

TEST(RecordSnapshot, NotAnArchiveIsADatabaseError) {
  TempFolder dir;
  std::ofstream(dir / "a.sqlite") << std::string(4096, 'z');
  EXPECT_THROW(record_snapshot_at(snapshot("e", json::array()), dir / "a.sqlite", RECEIVED), DatabaseError);
  // The refused file keeps its bytes; it is not replaced by a new archive.
  EXPECT_EQ(test::read_text(dir / "a.sqlite"), std::string(4096, 'z'));
}

TEST(RecordSnapshot, RetentionCleanupRunsAtMostOncePerDay) {
  TempFolder dir;
  fs::path db = dir / "a.sqlite";
  auto at = [](int day, int hour = 0) { return RECEIVED + std::chrono::days(day) + std::chrono::hours(hour); };
  auto ms = [](Instant value) { return micros_since_epoch(value) / 1000; };
  // Receipt and observation are given separately: the receipt time decides whether a cleanup is
  // due, the observation time which snapshots are too old. The address differs per event, so no
  // row folds and snapshots disappear through the cleanup only.
  auto send = [&](const std::string& id, Instant received, Instant observed) {
    record_snapshot_at(snapshot(id, json::array({{{"url", "https://" + id + ".example/"}}}), ms(observed)), db,
                     received);
  };
  auto ids = [&] {
    SQLite::Database conn(db.string());
    SQLite::Statement query(conn, "SELECT event_id FROM snapshots ORDER BY id");
    std::vector<std::string> out;
    while (query.executeStep()) out.push_back(query.getColumn(0).getString());
    return out;
  };
  // Day 0: the first message cleans up (nothing old yet) and records the date.
  send("old", at(0), at(-364));
  // Observed 360 days before day 0, so only about 362 days old on day 2, when "old" has reached
  // 366.
  send("older", at(0, 1), at(-360));
  EXPECT_EQ(text(db, "SELECT value FROM metadata WHERE key='last_cleanup'"), "2026-03-01");
  // Day 1: yesterday's cleanup still counts, although "old" is now 365 days behind.
  send("d1", at(1, 12), at(1));
  EXPECT_THAT(ids(), ::testing::ElementsAre("old", "older", "d1"));
  // "d1" arrived on 2 March and the last cleanup is dated 1 March: one calendar day apart is not
  // enough, although 36 hours have passed.
  EXPECT_EQ(text(db, "SELECT value FROM metadata WHERE key='last_cleanup'"), "2026-03-01");
  // Day 2: the cleanup runs again and takes "old" with its tab rows.
  send("d2", at(2, 1), at(2));
  EXPECT_THAT(ids(), ::testing::ElementsAre("older", "d1", "d2"));
  // One row per remaining snapshot: deleting a snapshot deletes its tabs with it.
  EXPECT_EQ(count(db, "SELECT count(*) FROM tab_observations"), 3);
  // The pattern does not match older.example, since "old" must be followed by the dot.
  EXPECT_EQ(count(db, "SELECT count(*) FROM tab_observations WHERE url LIKE '%old.example%'"), 0);
  EXPECT_EQ(text(db, "SELECT value FROM metadata WHERE key='last_cleanup'"), "2026-03-03");
}

TEST(RecordSnapshot, GrowthStopsAtTheSizeLimitByDroppingTheOldestSnapshots) {
  TempFolder dir;
  fs::path db = dir / "a.sqlite";
  // 1 MiB. Twenty addresses of about 2 KB make some 40 KB per snapshot, and as much again for the
  // titles taken from them, so 60 snapshots go far beyond it.
  const std::uint64_t limit = 1 << 20;
  // New addresses in every snapshot: nothing folds into a later one.
  auto tabs_of = [](int n) {
    json tabs = json::array();
    for (int i = 0; i < 20; ++i)
      tabs.push_back({{"url", "https://a.example/" + std::to_string(n) + "/" +
                                  std::string(2000, 'a' + i % 26)}});
    return tabs;
  };
  std::vector<std::string> statuses;
  for (int n = 0; n < 60; ++n) {
    json reply = record_snapshot_at(snapshot("e" + std::to_string(n), tabs_of(n)), db,
                                    RECEIVED + std::chrono::seconds(n), nullptr, limit);
    // The new message is stored whole either way; the limit is met by removing older ones.
    EXPECT_EQ(reply["tabs"], 20);
    statuses.push_back(reply["status"]);
    if (reply["status"] == "warning") {
      EXPECT_THAT(reply["warning"].get<std::string>(),
                  ::testing::StartsWith(
                      "the tab archive reached its size limit; snapshots observed up to "));
    }
  }
  std::int64_t pages = count(db, "PRAGMA page_count");
  std::int64_t page_size = count(db, "PRAGMA page_size");
  EXPECT_LE(static_cast<std::uint64_t>(pages * page_size), limit + 256 * 1024);
  // The newest snapshots are kept whole, the oldest are gone with their tabs.
  EXPECT_EQ(count(db, "SELECT count(*) FROM snapshots WHERE event_id='e59'"), 1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM snapshots WHERE event_id='e0'"), 0);
  std::int64_t kept = count(db, "SELECT count(*) FROM snapshots");
  EXPECT_GT(kept, 1);
  EXPECT_LT(kept, 60);
  // Twenty rows for each snapshot left: removal takes whole snapshots, not single tabs.
  EXPECT_EQ(count(db, "SELECT count(*) FROM tab_observations"), kept * 20);
  // The ids left have no gap, so only the oldest end was removed. Ids start at 1 and n at 0, so
  // the snapshot with id k arrived k - 1 seconds after RECEIVED. If the oldest kept is 50, the
  // newest removed is 49 and arrived at 48, which the check of the removal time below computes as
  // min(id) - 2.
  EXPECT_EQ(count(db, "SELECT min(id) FROM snapshots"),
            count(db, "SELECT max(id) FROM snapshots") - kept + 1);
  // No reply says "ok" for a message that cost older snapshots.
  EXPECT_EQ(statuses.front(), "ok");
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "ok") +
                std::count(statuses.begin(), statuses.end(), "warning"),
            60);
  EXPECT_GE(std::count(statuses.begin(), statuses.end(), "warning"), 1);

  // The status says since when the limit removes snapshots and up to which time.
  nlohmann::ordered_json status = archive_status(db);
  const std::string first_removed =
      text(db, "SELECT value FROM metadata WHERE key='size_limit_since'");
  // Message n arrives n seconds after RECEIVED, so the position of the first warning in the list
  // is also its time in seconds. The note must be dated to that first removal, not to a later one.
  const std::int64_t first_warning =
      std::find(statuses.begin(), statuses.end(), "warning") - statuses.begin();
  EXPECT_EQ(status["size_limit_since"],
            utc_millis_text(RECEIVED + std::chrono::seconds(first_warning)));
  EXPECT_EQ(status["size_limit_since"], first_removed);
  // Observed when received (no timestamps): the newest removed is the one before the oldest kept.
  EXPECT_EQ(status["size_limit_removed_through"],
            utc_millis_text(RECEIVED +
                            std::chrono::seconds(count(db, "SELECT min(id) FROM snapshots") - 2)));
  std::optional<SizeLimitRemovals> removals = archive_size_limit_removals(db);
  ASSERT_TRUE(removals);
  EXPECT_EQ(removals->since, first_removed);

  // Once what was removed would have expired anyway, the note goes.
  record_snapshot_at(snapshot("later", tabs_of(99)), db,
                     RECEIVED + std::chrono::days(RETENTION_DAYS + 2), nullptr, limit);
  EXPECT_FALSE(archive_status(db).contains("size_limit_since"));
  EXPECT_FALSE(archive_size_limit_removals(db));
}

TEST(RecordSnapshot, SizeLimitNoteInLoggerStatus) {
  TempFolder dir;
  fs::path db = dir / "a.sqlite";
  record_snapshot_at(snapshot("e1", json::array({{{"url", "https://a.example/"}}})), db, RECEIVED);
  {
    SQLite::Database conn(db.string(), SQLite::OPEN_READWRITE);
    // Written straight into the table so that the two times are known in advance. The stored key
    // size_limit_through appears in the status as size_limit_removed_through.
    conn.exec(
        "INSERT INTO metadata(key,value) "
        "VALUES('size_limit_since','2026-02-01T08:00:00.000+00:00'),"
        "('size_limit_through','2025-12-24T18:30:00.000+00:00')");
  }
  auto result = test::run_tabfinch({"logger-status"}, {{"TABFINCH_ARCHIVE_PATH", db.string()}});
  EXPECT_EQ(result.status, 0) << result.err;
  // The text is compared as a whole, so the order of the fields and the indentation are part of
  // what must not change.
  EXPECT_EQ(result.out,
            "{\n  \"active\": true,\n  \"path\": \"" + db.string() +
                "\",\n  \"snapshots\": 1,\n  \"tabs\": 1,\n  \"last_received\": \"" +
                utc_millis_text(RECEIVED) +
                "\",\n  \"size_limit_since\": \"2026-02-01T08:00:00.000+00:00\",\n"
                "  \"size_limit_removed_through\": \"2025-12-24T18:30:00.000+00:00\"\n}\n");
  // A missing file and one that is no database mean no note, not an error, unlike archive_status,
  // which throws on the second.
  EXPECT_FALSE(archive_size_limit_removals(dir / "missing.sqlite"));
  std::ofstream(dir / "junk.sqlite") << std::string(2048, 'j');
  EXPECT_FALSE(archive_size_limit_removals(dir / "junk.sqlite"));
}

// A tab that the profile's previous snapshot holds moves on to the new one:
// one row per sighting of an address instead of one per snapshot, with the
// last sighting exact.
TEST(RecordSnapshot, TabsSeenAgainMoveOnToTheNewSnapshot) {
  TempFolder dir;
  fs::path db = dir / "a.sqlite";
  const std::int64_t minute = 60000;
  // Each snapshot is received one second after it was observed. The assertions use the observed
  // time, so a sighting taken from the receipt would be off by 1000 ms and fail.
  auto send = [&](const std::string& id, std::int64_t at_ms, json tabs,
                  const std::string& profile = "p1") {
    json message = {
        {"profileId", profile}, {"eventId", id}, {"timestamp", at_ms}, {"tabs", std::move(tabs)}};
    return record_snapshot_at(message, db, instant_from_micros((at_ms + 1000) * 1000));
  };
  auto tab = [](std::int64_t id, const std::string& url, const std::string& title,
                bool active = false) {
    return json{{"id", id}, {"windowId", 1}, {"url", url}, {"title", title}, {"active", active}};
  };
  // For an address in several rows, keeps the title and time of its latest sighting. Profiles are
  // not told apart, which is why d ends at minute 61, seen by the other profile.
  auto seen = [&] {
    std::map<std::string, std::pair<std::string, Instant>> out;  // url: title, last sighting
    for (const ArchivedTab& t : read_archived_tabs(instant_from_micros(0), db)) {
      auto [it, inserted] = out.emplace(t.url, std::make_pair(t.title, t.occurred_at));
      if (!inserted && t.occurred_at > it->second.second) it->second = {t.title, t.occurred_at};
    }
    return out;
  };
  const std::int64_t t0 = RECEIVED_MS;
  auto at = [&](int minutes) { return instant_from_micros((t0 + minutes * minute) * 1000); };
  EXPECT_EQ(send("s1", t0,
                 json::array({tab(1, "https://a.example/", "A"), tab(2, "https://b.example/", "B"),
                              tab(3, "https://c.example/", "C")}))
                .dump(),
            R"({"status":"ok","tabs":3})");
  // Unchanged tabs, a retitled one (its row takes the new title) and a new one.
  EXPECT_EQ(
      send("s2", t0 + 5 * minute,
           json::array({tab(1, "https://a.example/", "A"),
                        tab(2, "https://b.example/", "(2) B", true),
                        tab(3, "https://c.example/", "C"), tab(4, "https://d.example/", "D")}))
          .dump(),
      R"({"status":"ok","tabs":4})");
  // The retitled tab is a new row: s1 keeps b under its old title.
  EXPECT_EQ(count(db, "SELECT count(*) FROM tab_observations"), 5);
  // a and c moved from s1 to s2, while the new title of b and the new d made a row each: 3 + 2 = 5
  // rows. s1 stays because it still holds the old b.
  EXPECT_EQ(count(db, "SELECT count(*) FROM snapshots"), 2);
  // The active flag goes with the new row; the row under the old title keeps the 0 it had in s1.
  EXPECT_EQ(count(db, "SELECT active FROM tab_observations WHERE title='(2) B'"), 1);
  EXPECT_EQ(count(db, "SELECT active FROM tab_observations WHERE title='B'"), 0);
  // c closed, a navigated to e (same tab): both keep their last sighting in s2.
  send("s3", t0 + 10 * minute,
       json::array({tab(1, "https://e.example/", "E"), tab(2, "https://b.example/", "(2) B"),
                    tab(4, "https://d.example/", "D")}));
  // s2 keeps a and c, which s3 no longer shows, while (2) b and d move on to s3.
  EXPECT_EQ(count(db, "SELECT count(*) FROM snapshots"), 3);
  // After a restart the same pages have new tab ids; a duplicate tab of b gets a row of its own.
  send("s4", t0 + 60 * minute,
       json::array({tab(11, "https://e.example/", "E"), tab(12, "https://b.example/", "(3) B"),
                    tab(13, "https://b.example/", "(3) B"), tab(14, "https://d.example/", "D")}));
  // Another profile's snapshot never takes this profile's rows.
  send("o1", t0 + 61 * minute, json::array({tab(1, "https://d.example/", "D")}), "p2");
  // A snapshot stamped before the previous one (a clock set back) keeps its own rows.
  send("s5", t0 + 30 * minute, json::array({tab(11, "https://e.example/", "E")}));

  auto pages = seen();
  ASSERT_EQ(pages.size(), 5u);
  // Every title b has shown is still there, each with its last sighting.
  std::map<std::string, Instant> b_titles;
  for (const ArchivedTab& t : read_archived_tabs(instant_from_micros(0), db)) {
    if (t.url == "https://b.example/") b_titles.emplace(t.title, t.occurred_at);
  }
  EXPECT_EQ(b_titles, (std::map<std::string, Instant>{{"B", at(0)}, {"(2) B", at(10)}, {"(3) B", at(60)}}));
  EXPECT_EQ(pages["https://a.example/"], std::make_pair(std::string("A"), at(5)));
  EXPECT_EQ(pages["https://c.example/"], std::make_pair(std::string("C"), at(5)));
  EXPECT_EQ(pages["https://b.example/"], std::make_pair(std::string("(3) B"), at(60)));
  // s5 was stored last but observed at minute 30; the sighting at minute 60 in s4 stands.
  EXPECT_EQ(pages["https://e.example/"], std::make_pair(std::string("E"), at(60)));
  EXPECT_EQ(pages["https://d.example/"], std::make_pair(std::string("D"), at(61)));
  // b | a, c | (2) b | e, (3) b, (3) b, d | d | e
  EXPECT_EQ(count(db, "SELECT count(*) FROM tab_observations"), 10);
  // The rows of e and d, first stored under tab ids 1 and 4, were moved on and took the new ids 11
  // and 14; 12 and 13 are the two rows of b.
  EXPECT_EQ(count(db,
                  "SELECT count(*) FROM tab_observations o JOIN snapshots s ON s.id=o.snapshot_id "
                  "WHERE s.event_id='s4' AND o.tab_id IN (11,12,13,14)"),
            4);
  EXPECT_EQ(text(db, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(count(db, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
}

// An archive written before tabs were folded (every snapshot with all its
// tabs, no index on the snapshot column) reads as before, and the next
// snapshot folds into its newest snapshot only.
TEST(RecordSnapshot, ArchivesWithoutFoldingStayReadableAndFoldFromTheirNewestSnapshot) {
  TempFolder dir;
  fs::path db = dir / "a.sqlite";
  {
    SQLite::Database conn(db.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    conn.exec("PRAGMA journal_mode=WAL");
    conn.exec("CREATE TABLE metadata(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    conn.exec(
        "CREATE TABLE snapshots(id INTEGER PRIMARY KEY AUTOINCREMENT, event_id TEXT NOT NULL "
        "UNIQUE, "
        "received_at TEXT NOT NULL, observed_at TEXT NOT NULL, profile_id TEXT NOT NULL, "
        "event_type TEXT NOT NULL)");
    conn.exec(
        "CREATE TABLE tab_observations(id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "snapshot_id INTEGER NOT NULL REFERENCES snapshots(id) ON DELETE CASCADE, tab_id INTEGER, "
        "window_id INTEGER, url TEXT NOT NULL, title TEXT NOT NULL, active INTEGER NOT NULL "
        "DEFAULT 0, "
        "pinned INTEGER NOT NULL DEFAULT 0, last_accessed TEXT)");
    conn.exec("CREATE INDEX idx_archive_observed_at ON snapshots(observed_at)");
    conn.exec("CREATE INDEX idx_archive_url ON tab_observations(url)");
    conn.exec(
        "INSERT INTO snapshots VALUES(1,'old1','2026-03-01T09:00:00.000+00:00',"
        "'2026-03-01T09:00:00.000+00:00','p1','periodic'),(2,'old2','2026-03-01T09:05:00.000+00:00'"
        ","
        "'2026-03-01T09:05:00.000+00:00','p1','periodic')");
    // Both snapshots hold the same two tabs in rows 1 to 4, just what folding would have merged
    // into two rows.
    conn.exec(
        "INSERT INTO tab_observations(snapshot_id,tab_id,url,title) "
        "VALUES(1,7,'https://a.example/','A'),"
        "(1,8,'https://b.example/','B'),(2,7,'https://a.example/','A'),(2,8,'https://b.example/"
        "','B')");
  }
  std::vector<ArchivedTab> before = read_archived_tabs(instant_from_micros(0), db);
  ASSERT_EQ(before.size(), 4u);
  // The id is made of "logger", the event and the row number. The newest snapshot comes first and
  // its last row before the others, hence row 4 of old2.
  EXPECT_EQ(before[0].record_id, "logger:old2:4");

  json message = {
      {"profileId", "p1"},
      {"eventId", "new"},
      {"timestamp", RECEIVED_MS},
      {"tabs", json::array({{{"id", 7}, {"url", "https://a.example/"}, {"title", "A"}}})}};
  EXPECT_EQ(record_snapshot_at(message, db, RECEIVED).dump(), R"({"status":"ok","tabs":1})");
  EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_master WHERE name='idx_archive_snapshot'"), 1);
  std::vector<ArchivedTab> after = read_archived_tabs(instant_from_micros(0), db);
  ASSERT_EQ(after.size(), 4u);
  // Row 3 moved from old2 to the new snapshot: its number stays, the event in its id changes. b
  // was not in the message and stays in old2, and old1 is left as it was, duplicates included.
  EXPECT_EQ(after[0], (ArchivedTab{"https://a.example/", "A",
                                   instant_from_micros(RECEIVED_MS * 1000), "p1", "logger:new:3", {}}));
  EXPECT_EQ(after[1].url, "https://b.example/");
  EXPECT_EQ(after[1].record_id, "logger:old2:4");
  EXPECT_EQ(after[2].record_id, "logger:old1:2");
  EXPECT_EQ(after[3].record_id, "logger:old1:1");
}

// The archive as the version before window places wrote it.
void make_previous_archive(const fs::path& db) {
  // Nine columns for a tab and no table of groups. The tests below rely on this shape; it must not
  // follow changes of the present layout.
  SQLite::Database conn(db.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  conn.exec("PRAGMA journal_mode=WAL");
  for (const char* statement : {
           "CREATE TABLE IF NOT EXISTS metadata(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
           "CREATE TABLE IF NOT EXISTS snapshots(id INTEGER PRIMARY KEY AUTOINCREMENT, event_id TEXT "
           "NOT NULL UNIQUE, received_at TEXT NOT NULL, observed_at TEXT NOT NULL, profile_id TEXT "
           "NOT NULL, event_type TEXT NOT NULL)",
           "CREATE TABLE IF NOT EXISTS tab_observations(id INTEGER PRIMARY KEY AUTOINCREMENT, "
           "snapshot_id INTEGER NOT NULL REFERENCES snapshots(id) ON DELETE CASCADE, tab_id INTEGER, "
           "window_id INTEGER, url TEXT NOT NULL, title TEXT NOT NULL, active INTEGER NOT NULL "
           "DEFAULT 0, pinned INTEGER NOT NULL DEFAULT 0, last_accessed TEXT)",
           "CREATE INDEX IF NOT EXISTS idx_archive_observed_at ON snapshots(observed_at)",
           "CREATE INDEX IF NOT EXISTS idx_archive_url ON tab_observations(url)",
           "CREATE INDEX IF NOT EXISTS idx_archive_snapshot ON tab_observations(snapshot_id)",
       }) {
    conn.exec(statement);
  }
}

// What the previous version's host does with one snapshot, statement by
// statement: the rows of its previous snapshot with the same address move on
// (UPDATE), the others are inserted with its eight columns, an emptied
// previous snapshot is removed, then the retention cleanup.
void previous_host_stores(const fs::path& db, const std::string& event_id, const std::string& observed,
                          const std::vector<std::pair<std::int64_t, std::string>>& tabs) {
  SQLite::Database conn(db.string(), SQLite::OPEN_READWRITE);
  // SQLite normally leaves foreign keys off until a connection asks for them. Without this,
  // deleting a snapshot would not delete the tabs that refer to it.
  conn.exec("PRAGMA foreign_keys=ON");
  conn.exec("BEGIN IMMEDIATE");
  SQLite::Statement snapshot(conn,
                             "INSERT OR IGNORE INTO snapshots(event_id,received_at,observed_at,profile_id,"
                             "event_type) VALUES(?,?,?,?,?)");
  snapshot.bind(1, event_id);
  snapshot.bind(2, observed);
  snapshot.bind(3, observed);
  snapshot.bind(4, "p1");
  snapshot.bind(5, "snapshot");
  // An event id already present would insert nothing, and the row id read next would not be this
  // snapshot's. ASSERT_EQ only leaves this function; the open transaction is then undone as the
  // connection closes.
  ASSERT_EQ(snapshot.exec(), 1);
  const std::int64_t id = conn.getLastInsertRowid();
  SQLite::Statement previous(conn, "SELECT id FROM snapshots WHERE profile_id='p1' AND id<? ORDER BY id DESC LIMIT 1");
  previous.bind(1, id);
  // 0 if the profile has no earlier snapshot. Ids start at 1, so the lookups and the final delete
  // then match nothing.
  const std::int64_t before = previous.executeStep() ? previous.getColumn(0).getInt64() : 0;
  for (const auto& [tab_id, url] : tabs) {
    // Looks for the address alone and ignores the title, unlike the present host, which gives a
    // changed title a row of its own. A moved row no longer belongs to the old snapshot, so a
    // second tab with the same address finds another row or none.
    SQLite::Statement find(conn, "SELECT id FROM tab_observations WHERE snapshot_id=? AND url=? LIMIT 1");
    find.bind(1, before);
    find.bind(2, url);
    if (find.executeStep()) {
      // Names only the columns that existed then. In an archive with places, this statement itself
      // does nothing to clear the former place of the row it moves.
      SQLite::Statement move(conn,
                             "UPDATE tab_observations SET snapshot_id=?,tab_id=?,window_id=?,title=?,active=?,"
                             "pinned=?,last_accessed=? WHERE id=?");
      move.bind(1, id);
      move.bind(2, tab_id);
      move.bind(3, 30);
      move.bind(4, url + " (old host)");
      move.bind(5, 0);
      move.bind(6, 0);
      move.bind(7);
      move.bind(8, find.getColumn(0).getInt64());
      move.exec();
    } else {
      // Lists eight columns by name. A column added later must therefore be nullable or have a
      // default, or this insert would fail.
      SQLite::Statement insert(conn,
                               "INSERT INTO tab_observations( snapshot_id,tab_id,window_id,url,title,active,"
                               "pinned,last_accessed ) VALUES(?,?,?,?,?,?,?,?)");
      insert.bind(1, id);
      insert.bind(2, tab_id);
      insert.bind(3, 30);
      insert.bind(4, url);
      insert.bind(5, url + " (old host)");
      insert.bind(6, 0);
      insert.bind(7, 1);
      insert.bind(8);
      insert.exec();
    }
  }
  // Removes the previous snapshot only when its last tab has moved on; the same id is bound twice.
  SQLite::Statement drop(conn,
                         "DELETE FROM snapshots WHERE id=? AND NOT EXISTS "
                         "(SELECT 1 FROM tab_observations WHERE snapshot_id=?)");
  drop.bind(1, before);
  drop.bind(2, before);
  drop.exec();
  SQLite::Statement prune(conn, "DELETE FROM snapshots WHERE observed_at < ?");
  // The times are fixed-width UTC text, so comparing them as text puts them in time order.
  prune.bind(1, utc_millis_text(RECEIVED - std::chrono::days(RETENTION_DAYS)));
  prune.exec();
  conn.exec(
      "INSERT INTO metadata(key,value) VALUES('last_received','2026-03-01T10:00:00.000+00:00') "
      "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  conn.exec("COMMIT");
}

// An archive of the version before window places reads as before (its rows
// have no place); a row it holds cut to the old length limit is left out. The
// next snapshot adds the new columns and table and stores its places.
TEST(RecordSnapshot, PreviousArchivesReadAsBeforeAndGainPlaces) {
  TempFolder dir;
  fs::path db = dir / "a.sqlite";
  make_previous_archive(db);
  // The part before the filler has 21 characters, so the address is 32768 long, the length that
  // the reader takes as a sign of a cut address.
  const std::string cut = "https://cut.example/?" + std::string(32768 - 21, 'x');
  {
    SQLite::Database conn(db.string(), SQLite::OPEN_READWRITE);
    conn.exec(
        "INSERT INTO snapshots VALUES(1,'old','2026-03-01T09:00:00.000+00:00',"
        "'2026-03-01T09:00:00.000+00:00','p1','periodic')");
    SQLite::Statement insert(conn,
                             "INSERT INTO tab_observations(snapshot_id,tab_id,window_id,url,title,pinned) "
                             "VALUES(1,?,3,?,?,?)");
    // These become rows 1, 2 and 3 of the archive. a is pinned in window 3, yet without a stored
    // position it is read back without a place.
    for (const auto& [tab_id, url, title, pinned] :
         std::vector<std::tuple<int, std::string, std::string, int>>{
             {7, "https://a.example/", "A", 1}, {8, cut, "Cut", 0}, {9, "https://b.example/", "B", 0}}) {
      insert.bind(1, tab_id);
      insert.bind(2, url);
      insert.bind(3, title);
      insert.bind(4, pinned);
      insert.exec();
      // A statement that has run must be reset before new values can be bound to it.
      insert.reset();
    }
  }
  const Instant old_time = *parse_iso_instant("2026-03-01T09:00:00.000+00:00");
  const std::vector<ArchivedTab> before = read_archived_tabs(instant_from_micros(0), db);
  EXPECT_THAT(before, ::testing::ElementsAre(
                          ArchivedTab{"https://b.example/", "B", old_time, "p1", "logger:old:3", {}},
                          ArchivedTab{"https://a.example/", "A", old_time, "p1", "logger:old:1", {}}));
  // Read-only: reading changed nothing.
  EXPECT_EQ(count(db, "SELECT count(*) FROM pragma_table_info('tab_observations')"), 9);

  // a repeats address and title and so moves on; c is new. Both lie in window 3, a pinned and
  // without a group, c in group 4.
  json message = {{"profileId", "p1"},
                  {"eventId", "new"},
                  {"timestamp", RECEIVED_MS},
                  {"groups", json::array({{{"id", 4}, {"title", "G"}, {"color", "green"}}})},
                  {"tabs", json::array({{{"id", 7}, {"windowId", 3}, {"index", 0}, {"pinned", true},
                                         {"url", "https://a.example/"}, {"title", "A"}},
                                        {{"id", 10}, {"windowId", 3}, {"index", 1}, {"groupId", 4},
                                         {"url", "https://c.example/"}, {"title", "C"}}})}};
  EXPECT_EQ(record_snapshot_at(message, db, RECEIVED).dump(), R"({"status":"ok","tabs":2})");
  EXPECT_EQ(count(db, "SELECT count(*) FROM pragma_table_info('tab_observations')"), 13);
  // A window is named by profile, snapshot id and browser window id, such as archive:p1:2:3, so
  // the same window number in another snapshot or profile is a different window.
  const std::string w = "archive:p1:" + text(db, "SELECT id FROM snapshots WHERE event_id='new'") + ":3";
  const Instant now = instant_from_micros(RECEIVED_MS * 1000);
  // The number 4 becomes the group id "4", and a group without a collapsed field counts as open. b
  // remains with the old snapshot and has no place.
  EXPECT_THAT(read_archived_tabs(instant_from_micros(0), db),
              ::testing::ElementsAre(
                  ArchivedTab{"https://c.example/", "C", now, "p1", "logger:new:4",
                              WindowPlace{w, 1, false, TabGroup{"4", "G", "green", false}}},
                  ArchivedTab{"https://a.example/", "A", now, "p1", "logger:new:1", WindowPlace{w, 0, true, {}}},
                  ArchivedTab{"https://b.example/", "B", old_time, "p1", "logger:old:3", {}}));
  EXPECT_EQ(text(db, "PRAGMA integrity_check"), "ok");
}

// The previous version's host, writing into an archive with window places,
// still stores and folds; the rows it moved on keep no stale place, and the
// groups of a snapshot it removed go with it.
TEST(RecordSnapshot, ThePreviousHostStillWritesIntoAnArchiveWithPlaces) {
  TempFolder dir;
  fs::path db = dir / "a.sqlite";
  auto tab = [](std::int64_t id, std::int64_t index, const std::string& name, std::int64_t group) {
    return json{{"id", id}, {"windowId", 3}, {"index", index}, {"groupId", group},
                {"url", "https://" + name + ".example/"}, {"title", name}};
  };
  // Both tabs are in group 4, so one row in tab_groups serves the two.
  json message = {{"profileId", "p1"},
                  {"eventId", "new"},
                  {"timestamp", RECEIVED_MS - 60000},
                  {"groups", json::array({{{"id", 4}, {"title", "G"}, {"color", "green"}}})},
                  {"tabs", json::array({tab(1, 0, "a", 4), tab(2, 1, "b", 4)})}};
  record_snapshot_at(message, db, RECEIVED - std::chrono::minutes(1));
  ASSERT_EQ(count(db, "SELECT count(*) FROM tab_groups"), 1);

  // Both tabs move on (a and b under the old host's titles), c is new.
  previous_host_stores(db, "old-host", utc_millis_text(RECEIVED),
                       {{1, "https://a.example/"}, {2, "https://b.example/"}, {3, "https://c.example/"}});
  // Both tabs left the first snapshot, which emptied and so removed it. The old host's statements
  // do not mention the group table, so the group row has to go by the archive's own rules.
  EXPECT_EQ(count(db, "SELECT count(*) FROM snapshots"), 1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM tab_groups"), 0);
  EXPECT_EQ(count(db, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
  std::vector<ArchivedTab> tabs = read_archived_tabs(instant_from_micros(0), db);
  ASSERT_EQ(tabs.size(), 3u);
  // The old host wrote neither index nor group, so a and b would show their former places if the
  // archive did not drop them.
  for (const ArchivedTab& t : tabs) {
    EXPECT_EQ(t.place, std::nullopt) << t.url;
    EXPECT_THAT(t.record_id, ::testing::StartsWith("logger:old-host:"));
  }

  // The present host folds the old host's rows on again, with places.
  message["eventId"] = "after";
  message["timestamp"] = RECEIVED_MS + 60000;
  // A groupId of -1 means no group. c carries the title the old host gave it, so its row moves on;
  // a has its plain title again and gets a new row.
  message["tabs"] = json::array({tab(1, 0, "a", -1), {{"id", 3}, {"windowId", 3}, {"index", 1},
                                                       {"url", "https://c.example/"}, {"title", "https://c.example/ (old host)"}}});
  EXPECT_EQ(record_snapshot_at(message, db, RECEIVED + std::chrono::minutes(1)).dump(),
            R"({"status":"ok","tabs":2})");
  tabs = read_archived_tabs(instant_from_micros(0), db);
  ASSERT_EQ(tabs.size(), 4u);
  // c comes before a although the row of a is the newer one; reading by row number alone would
  // swap them.
  EXPECT_EQ(tabs[0].title, "https://c.example/ (old host)");
  ASSERT_TRUE(tabs[0].place);
  EXPECT_EQ(tabs[0].place->index, 1);
  EXPECT_EQ(tabs[1].title, "a");
  ASSERT_TRUE(tabs[1].place);
  EXPECT_EQ(tabs[1].place->group, std::nullopt);
  // a under the old host's title, and b, stay in the old host's snapshot.
  EXPECT_EQ(tabs[2].title, "https://b.example/ (old host)");
  EXPECT_EQ(tabs[3].title, "https://a.example/ (old host)");
  // The row of c that moved, the new one of a, and the two left behind.
  EXPECT_EQ(count(db, "SELECT count(*) FROM tab_observations"), 4);
  EXPECT_EQ(text(db, "PRAGMA integrity_check"), "ok");
}

// Hosts creating the archive at the same moment: turning the new file to
// write-ahead logging waits for the others instead of failing at once.
TEST(RecordSnapshot, HostsCreatingTheArchiveTogetherAllStore) {
  TempFolder dir;
  std::vector<std::string> failures;
  // The race exists only while the file is new, so each round uses another file; 30 rounds give it
  // a fair chance to show.
  for (int round = 0; round < 30; ++round) {
    fs::path db = dir / ("a" + std::to_string(round) + ".sqlite");
    // Sized before the threads start, with one slot per thread, so they write without a lock. The
    // slots are read only after the joins.
    std::vector<std::string> errors(4);
    std::vector<std::thread> hosts;
    for (int h = 0; h < 4; ++h) {
      // h is copied because the loop changes it while the threads run; the rest outlives them
      // thanks to the joins. An exception leaving a thread would end the whole test program, so it
      // is kept as text.
      hosts.emplace_back([&, h] {
        try {
          record_snapshot_at(
              snapshot("e" + std::to_string(h), json::array({{{"url", "https://a.example/"}}})), db,
              RECEIVED);
        } catch (const std::exception& error) {
          errors[h] = error.what();
        }
      });
    }
    for (std::thread& host : hosts) host.join();
    for (const std::string& error : errors) {
      if (!error.empty()) failures.push_back(error);
    }
  }
  EXPECT_THAT(failures, ::testing::IsEmpty());
}

TEST(RecordSnapshot, TheArchiveIsReadableOnlyByTheUser) {
  TempFolder dir;
  fs::path db = dir / "new" / "a.sqlite";
  ::umask(022);
  // With a umask of 022 new folders and files would usually get 755 and 644, so the stricter modes
  // below must come from the archive's own code.
  record_snapshot_at(snapshot("e", json::array({{{"url", "https://a.example/"}}})), db, RECEIVED);
  auto mode_of = [](const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::all;
  };
  EXPECT_EQ(mode_of(dir / "new"), fs::perms::owner_all);
  // Covers whatever lies beside the database as well, such as write-ahead files if they are still
  // there.
  for (const auto& entry : fs::directory_iterator(dir / "new")) {
    EXPECT_EQ(mode_of(entry.path()), fs::perms::owner_read | fs::perms::owner_write)
        << entry.path();
  }
}

TEST(ReadArchivedTabs, NewestSnapshotFirstTabsInReverseOrder) {
  TempFolder dir;
  fs::path db = dir / "a.sqlite";
  const std::int64_t t1 = RECEIVED_MS - 60000, t2 = RECEIVED_MS - 30000;
  record_snapshot_at(snapshot("one", json::array({{{"url", "https://a.example/"}, {"title", "A"}},
                                                {{"url", "https://b.example/"}, {"title", "  "}}}),
                            t1),
                   db, RECEIVED);
  record_snapshot_at(snapshot("two", json::array({{{"url", "https://c.example/"}, {"title", "C"}}}), t2), db,
                   RECEIVED);
  // Stored last but observed a millisecond before the start asked for, so it is left out; "one",
  // observed exactly at the start, is included.
  record_snapshot_at(snapshot("before", json::array({{{"url", "https://z.example/"}}}), t1 - 1), db, RECEIVED);

  std::vector<ArchivedTab> tabs = read_archived_tabs(instant_from_micros(t1 * 1000), db);
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_EQ(tabs[0], (ArchivedTab{"https://c.example/", "C", instant_from_micros(t2 * 1000), "profile-1234567890",
                                  "logger:two:3", {}}));
  // The title stored empty is read back as the address.
  EXPECT_EQ(tabs[1], (ArchivedTab{"https://b.example/", "https://b.example/", instant_from_micros(t1 * 1000),
                                  "profile-1234567890", "logger:one:2", {}}));
  EXPECT_EQ(tabs[2].url, "https://a.example/");
  EXPECT_EQ(tabs[2].record_id, "logger:one:1");
}

TEST(ReadArchivedTabs, SkipsRowsWithUnreadableTimes) {
  TempFolder dir;
  fs::path db = dir / "a.sqlite";
  record_snapshot_at(snapshot("good", json::array({{{"url", "https://a.example/"}}})), db, RECEIVED);
  {
    SQLite::Database conn(db.string(), SQLite::OPEN_READWRITE);
    // As text this time sorts after the start asked for, so it would pass a plain text comparison
    // and has to be caught when it is parsed.
    conn.exec("INSERT INTO snapshots(event_id,received_at,observed_at,profile_id,event_type) "
              "VALUES('bad','x','9999-99-99T00:00:00.000+00:00','p','snapshot')");
    conn.exec("INSERT INTO tab_observations(snapshot_id,url,title) VALUES(last_insert_rowid(),'https://b.example/','B')");
  }
  std::vector<ArchivedTab> tabs = read_archived_tabs(RECEIVED - std::chrono::hours(1), db);
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0].url, "https://a.example/");
}

TEST(ReadArchivedTabs, MissingOrForeignFilesGiveNothing) {
  TempFolder dir;
  EXPECT_TRUE(read_archived_tabs(RECEIVED, dir / "missing.sqlite").empty());
  EXPECT_FALSE(fs::exists(dir / "missing.sqlite"));
  std::ofstream(dir / "junk.sqlite") << std::string(2048, 'j');
  EXPECT_TRUE(read_archived_tabs(RECEIVED, dir / "junk.sqlite").empty());
  {
    SQLite::Database other((dir / "other.sqlite").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    other.exec("CREATE TABLE t(x)");
  }
  EXPECT_TRUE(read_archived_tabs(RECEIVED, dir / "other.sqlite").empty());
  fs::create_directory(dir / "folder.sqlite");
  EXPECT_TRUE(read_archived_tabs(RECEIVED, dir / "folder.sqlite").empty());
}

TEST(ArchiveStatus, InactiveWithoutAFileAndCountsOtherwise) {
  TempFolder dir;
  fs::path db = dir / "a.sqlite";
  nlohmann::ordered_json status = archive_status(db);
  EXPECT_EQ(status.dump(), R"({"active":false,"path":")" + db.string() +
                               R"(","snapshots":0,"tabs":0,"last_received":""})");
  EXPECT_FALSE(fs::exists(db));

  record_snapshot_at(snapshot("e1", json::array({{{"url", "https://a.example/"}}, {{"url", "https://b.example/"}}})),
                   db, RECEIVED);
  record_snapshot_at(snapshot("e2", json::array({{{"url", "https://a.example/"}}})), db, RECEIVED);
  status = archive_status(db);
  EXPECT_EQ(status["active"], true);
  // e2's a is e1's row moved on: e1 keeps only b.
  EXPECT_EQ(status["snapshots"], 2);
  EXPECT_EQ(status["tabs"], 2);
  EXPECT_EQ(status["last_received"], utc_millis_text(RECEIVED));

  std::ofstream(dir / "junk.sqlite") << std::string(2048, 'j');
  // read_archived_tabs treats the same kind of file as empty; the status reports it.
  EXPECT_THROW(archive_status(dir / "junk.sqlite"), DatabaseError);
}

TEST(ArchiveStatus, AnArchiveBeingCreatedIsNotYetThere) {
  // A writer has created the file (empty, or with only its journal mode set)
  // but not yet its tables: a reader at that moment must not fail.
  TempFolder dir;
  // SQLite takes a file of zero bytes as a valid database without tables.
  std::ofstream(dir / "empty.sqlite").close();
  EXPECT_EQ(archive_status(dir / "empty.sqlite")["active"], false);
  {
    SQLite::Database db((dir / "wal.sqlite").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("PRAGMA journal_mode=WAL");
  }
  EXPECT_EQ(archive_status(dir / "wal.sqlite")["snapshots"], 0);
  // Tables of something else are not an archive.
  {
    SQLite::Database db((dir / "other.sqlite").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE t(x)");
  }
  EXPECT_THROW(archive_status(dir / "other.sqlite"), DatabaseError);
}

TEST(LoggerStatusCommand, PrintsTheStatusAsIndentedJson) {
  TempFolder dir;
  fs::path db = dir / "Tabfinch" / "tab_archive.sqlite";
  // Removing the override from the program's environment makes it work out the path from
  // LOCALAPPDATA, which must give the same file as db.
  auto result = test::run_tabfinch({"logger-status"}, {{"LOCALAPPDATA", dir.path().string()},
                                                       {"TABFINCH_ARCHIVE_PATH", std::nullopt}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "{\n  \"active\": false,\n  \"path\": \"" + db.string() +
                            "\",\n  \"snapshots\": 0,\n  \"tabs\": 0,\n  \"last_received\": \"\"\n}\n");
  EXPECT_FALSE(fs::exists(db));

  record_snapshot_at(snapshot("e1", json::array({{{"url", "https://a.example/"}}})), db, RECEIVED);
  result = test::run_tabfinch({"logger-status"}, {{"LOCALAPPDATA", dir.path().string()},
                                                  {"TABFINCH_ARCHIVE_PATH", std::nullopt}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "{\n  \"active\": true,\n  \"path\": \"" + db.string() +
                            "\",\n  \"snapshots\": 1,\n  \"tabs\": 1,\n  \"last_received\": \"" +
                            utc_millis_text(RECEIVED) + "\"\n}\n");
}

TEST(LoggerStatusCommand, WithoutLocalAppDataTheArchiveIsInTheXdgDataFolder) {
  TempFolder dir;
  fs::path db = dir / "data" / "Tabfinch" / "tab_archive.sqlite";
  auto result = test::run_tabfinch({"logger-status"}, {{"LOCALAPPDATA", std::nullopt},
                                                       {"XDG_DATA_HOME", (dir / "data").string()},
                                                       {"TABFINCH_ARCHIVE_PATH", std::nullopt}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "{\n  \"active\": false,\n  \"path\": \"" + db.string() +
                            "\",\n  \"snapshots\": 0,\n  \"tabs\": 0,\n  \"last_received\": \"\"\n}\n");
}

TEST(LoggerStatusCommand, ReportsErrors) {
  TempFolder dir;
  std::ofstream(dir / "junk") << std::string(2048, 'j');
  auto result = test::run_tabfinch({"logger-status"}, {{"LOCALAPPDATA", dir.path().string()},
                                                       {"TABFINCH_ARCHIVE_PATH", (dir / "junk").string()}});
  // A failure leaves standard output empty, so a program reading it as JSON does not get half a
  // status; the message goes to standard error.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err, "");
}

TEST(ScanWithArchive, ListsArchivedPagesUnderTheLoggerProfile) {
  TempFolder dir;
  fs::path db = dir / "archive.sqlite";
  // The program started below uses its own clock, so the snapshot has to be recent by real time,
  // here one minute old.
  Instant now = now_utc();
  // The profile's label keeps its first 8 characters, not bytes.
  json message = {{"profileId", "\xC3\xA4" "bcd\xC3\xA9" "fghijkl"},
                  {"eventId", "e1"},
                  {"timestamp", micros_since_epoch(now) / 1000 - 60000},
                  {"tabs", json::array({{{"url", "https://logged.example/page"}, {"title", "Logged page"}},
                                        {{"url", "https://other.example/"}, {"title", "Other"}}})}};
  record_snapshot_at(message, db, now);
  // LOCALAPPDATA leads to a folder that is not created here, so the two rows expected can come
  // from the archive alone.
  std::map<std::string, std::optional<std::string>> env = {{"LOCALAPPDATA", (dir / "appdata").string()},
                                                           {"TABFINCH_ARCHIVE_PATH", db.string()}};
  auto result = test::run_tabfinch({"scan", "--format", "json"}, env);
  ASSERT_EQ(result.status, 0) << result.err;
  json rows_json = json::parse(result.out);
  ASSERT_EQ(rows_json.size(), 2u);
  EXPECT_EQ(rows_json[0]["url"], "https://other.example/");
  EXPECT_EQ(rows_json[1]["url"], "https://logged.example/page");
  EXPECT_EQ(rows_json[1]["title"], "Logged page");
  // The label's eight characters, from ä to h, take ten bytes; a cut after eight bytes would end
  // at f. The literals are split because b and f are hexadecimal digits and would otherwise be
  // read as part of the escape before them.
  EXPECT_EQ(rows_json[1]["profile"], "Logger \xC3\xA4" "bcd\xC3\xA9" "fgh");

  // A profile filter leaves the archive out.
  result = test::run_tabfinch({"scan", "--format", "json", "--profile", "Default"}, env);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "[]\n");
}

}  // namespace
}  // namespace tabfinch
