/*
 * Follows browser history from the profile folders on disk to the final list of tab records.
 * Profiles are detected first, the visits of each are read from its SQLite database, rows become
 * records, and records are then merged or filtered. Most tests build their own profiles in a
 * temporary folder, while the last one uses a copied fixture. Tests that rely on the default root
 * or the cache folder set LOCALAPPDATA through ScopedEnv before the call under test. Scan times
 * are measured from one fixed NOW, so results do not depend on the clock.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "history.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/helpers.h"

namespace tabfinch {
namespace {

using test::chrome_time;
using test::make_profile;
using test::ScopedEnv;
using test::TempFolder;
using test::Visit;
using ::testing::ElementsAre;

// Keeps the order and any duplicates, so that ElementsAre checks sorting as well as content.
std::vector<std::string> keys_of(const std::vector<ChromeProfile>& profiles) {
  std::vector<std::string> keys;
  for (const auto& p : profiles) keys.push_back(p.key);
  return keys;
}

std::vector<std::string> titles_of(const std::vector<TabRecord>& records) {
  std::vector<std::string> titles;
  for (const auto& r : records) titles.push_back(r.title());
  return titles;
}

// Built with the same helper as the visit times of the fixtures, so the distance between a visit
// and the end of the scan window is exact to the second.
const Instant NOW = chrome_time_to_datetime(chrome_time("2026-12-15 12:00:00"));

// Duplicates stay in by default here, so a test sees every visit unless it switches merging on
// itself. With 24 hours the window starts at 2026-12-14 12:00:00.
ScanOptions options_for(const fs::path& root, long long hours = 24) {
  ScanOptions options;
  options.root = root;
  options.hours = hours;
  options.now = NOW;
  options.include_duplicates = true;
  return options;
}

// ---------------------------------------------------------------- profiles

TEST(DetectProfiles, OrdersDefaultFirstThenLowerCasedKeys) {
  TempFolder root;
  for (const char* key : {"Profile 2", "Profile 10", "Default", "profile 1", "System Profile"}) {
    make_profile(root.path(), key, {});
  }
  fs::create_directories(root / "Guest Profile" / "Sessions");  // a profile through Sessions alone
  fs::create_directories(root / "Crashpad");                     // not a profile
  test::write_history(root / "History", {});                     // a file, not a folder
  // After Default the keys compare as lower-cased text, not by number: "profile 1" sorts among the
  // capitalised keys, and Profile 10 comes before Profile 2 because '1' is less than '2'.
  EXPECT_THAT(keys_of(detect_profiles(root.path())),
              ElementsAre("Default", "Guest Profile", "profile 1", "Profile 10", "Profile 2",
                          "System Profile"));
}

TEST(DetectProfiles, TakesNamesFromLocalStateAndToleratesOddFiles) {
  TempFolder root;
  for (const char* key : {"Default", "Profile 1", "Profile 2", "Profile 3", "Profile 4"}) {
    make_profile(root.path(), key, {});
  }
  // The folders decide which profiles exist; this file only supplies names. Profile 9 and
  // ../escape therefore add nothing, and an entry that is not an object, such as Odd, does no harm
  // to the others.
  write_file(root / "Local State", R"({"profile": {"info_cache": {
      "Default": {"name": "Work"}, "Profile 1": {"name": ""}, "Profile 2": {"name": null},
      "Profile 3": {"name": 0}, "Profile 4": {"name": false}, "Profile 9": {"name": "Gone"},
      "../escape": {"name": "Outside"}, "Odd": 5}}})");
  std::vector<ChromeProfile> profiles = detect_profiles(root.path());
  ASSERT_THAT(keys_of(profiles), ElementsAre("Default", "Profile 1", "Profile 2", "Profile 3", "Profile 4"));
  EXPECT_EQ(profiles[0].name, "Work");
  EXPECT_EQ(profiles[0].path, root / "Default");
  // An empty string, null, 0 and false all count as no name, and the key takes its place.
  for (std::size_t i = 1; i < profiles.size(); ++i) EXPECT_EQ(profiles[i].name, profiles[i].key);

  // Text that is not JSON, a name with invalid UTF-8 and containers of the wrong type must not
  // stop detection; the name falls back to the key.
  for (const char* odd : {"not json", "{\"profile\": {\"info_cache\": {\"Default\": {\"name\": \"\xff\"}}}}",
                          "[]", "{\"profile\": []}"}) {
    write_file(root / "Local State", odd);
    EXPECT_EQ(detect_profiles(root.path()).at(0).name, "Default") << odd;
  }
  fs::remove(root / "Local State");
  EXPECT_EQ(detect_profiles(root.path()).size(), 5u);
}

TEST(DetectProfiles, NeedsLocalAppDataWithoutARoot) {
  // An absent variable and an empty one must give the same error, since an empty value would
  // otherwise lead to a relative path.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv env("LOCALAPPDATA", value);
    try {
      detect_profiles();
      FAIL() << "expected an error";
    } catch (const RuntimeError& error) {
      EXPECT_STREQ(error.what(), "LOCALAPPDATA is not available");
    }
  }
  TempFolder appdata;
  ScopedEnv env("LOCALAPPDATA", appdata.path().string());
  make_profile(appdata / "Google" / "Chrome" / "User Data", "Default", {});
  EXPECT_THAT(keys_of(detect_profiles()), ElementsAre("Default"));
}

// ---------------------------------------------------------------- History rows

TEST(ReadRows, ReadsVisitsNewestFirstFromTheThreshold) {
  TempFolder root;
  fs::path folder = make_profile(root / "User Data", "Default",
                                 {{"https://a.example/", "A", chrome_time("2026-12-15 10:00:00")},
                                  {"https://b.example/", "", chrome_time("2026-12-15 11:00:00")},
                                  {"https://c.example/", std::nullopt, chrome_time("2026-12-15 11:30:00")},
                                  {"https://a.example/", "A", chrome_time("2026-12-15 11:45:00")},
                                  {"https://old.example/", "Old", chrome_time("2026-12-15 09:59:59")}});
  ChromeProfile profile{"Default", "Default", folder};
  // The window opens at 10:00:00, so the visit at that very second is kept and the one at 09:59:59
  // is dropped, which leaves four of five.
  HistoryRows rows = _read_rows(profile, chrome_time_to_datetime(chrome_time("2026-12-15 10:00:00")));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].url, "https://a.example/");
  // Visit ids follow the order of insertion, not of time: the visit at 11:45 is the newest and was
  // added fourth.
  EXPECT_EQ(rows[0].visit_id, 4);
  EXPECT_EQ(rows[1].title, "https://c.example/");  // NULL title: the address
  EXPECT_EQ(rows[2].title, "https://b.example/");  // empty title: the address
  EXPECT_EQ(rows[3].chrome_time, chrome_time("2026-12-15 10:00:00"));  // the threshold is inclusive

  // A profile found through its Sessions folder has no rows and opens nothing.
  ChromeProfile sessions_only{"P", "P", root / "none"};
  EXPECT_TRUE(_read_rows(sessions_only, NOW).empty());
}

TEST(ReadRows, ReplacesInvalidUtf8) {
  TempFolder root;
  // Each damaged sequence turns into one U+FFFD. The lone C3 gives one, and E2 82 at the end of
  // the title also gives one, although it is two bytes.
  fs::path folder = make_profile(root.path(), "Default",
                                 {{"https://a.example/\xff", "Caf\xc3 au lait \xe2\x82", chrome_time("2026-12-15 11:00:00")}});
  HistoryRows rows = _read_rows({"Default", "Default", folder}, NOW - std::chrono::hours(24));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].url, "https://a.example/\xEF\xBF\xBD");
  EXPECT_EQ(rows[0].title, "Caf\xEF\xBF\xBD au lait \xEF\xBF\xBD");
}

TEST(ReadRows, OpensReadOnlyAndLeavesTheDatabaseUntouched) {
  TempFolder root;
  fs::path folder = make_profile(root / "User Data", "Default", {{"https://a.example/", "A", chrome_time("2026-12-15 11:00:00")}});
  // The connection itself must refuse writes, so the DELETE throws and the count afterwards still
  // finds the visit.
  auto db = _open_read_only(folder / "History");
  EXPECT_THROW(db->exec("DELETE FROM visits"), SQLite::Exception);
  EXPECT_EQ(db->execAndGet("SELECT count(*) FROM visits").getInt(), 1);
}

TEST(ReadRows, FallsBackToACopyWhileAnotherConnectionHoldsTheLock) {
  TempFolder appdata;
  // The temporary copy goes to Tabfinch/cache below LOCALAPPDATA, so the variable has to point
  // into the test folder before any rows are read.
  ScopedEnv env("LOCALAPPDATA", appdata.path().string());
  fs::path folder = make_profile(appdata / "User Data", "Default",
                                 {{"https://a.example/", "A", chrome_time("2026-12-15 11:00:00")}});
  SQLite::Database holder((folder / "History").string(), SQLite::OPEN_READWRITE);
  // The exclusive lock keeps other connections from reading the file, which forces _read_rows to
  // take the copy. The holder stays open until the test ends, so the lock lasts through the whole
  // read.
  holder.exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE");
  holder.exec("INSERT INTO visits(url, visit_time) VALUES (1, 0)");  // uncommitted, not in the copy

  ChromeProfile profile{"Default", "Default", folder};
  HistoryRows rows = _read_rows(profile, NOW - std::chrono::hours(24));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].url, "https://a.example/");
  fs::path cache = appdata / "Tabfinch" / "cache";
  ASSERT_TRUE(fs::is_directory(cache));
  EXPECT_TRUE(fs::is_empty(cache)) << "the temporary copy must be deleted";
}

TEST(ReadRows, ReportsACorruptDatabaseByName) {
  TempFolder appdata;
  ScopedEnv env("LOCALAPPDATA", appdata.path().string());
  fs::path folder = appdata / "User Data" / "Default";
  fs::create_directories(folder);
  // The bytes lack the SQLite header, so neither the file nor a copy of it can be read as a
  // database.
  write_file(folder / "History", std::string(4096, 'x'));
  try {
    _read_rows({"Default", "Default", folder}, NOW);
    FAIL() << "expected a database error";
  } catch (const DatabaseError& error) {
    // The message has to name the original file in the profile, not a temporary copy of it.
    EXPECT_THAT(error.what(), ::testing::HasSubstr((folder / "History").string()));
  }
  // fs::is_empty throws for a path that does not exist, so this also requires that the cache
  // folder was created. The failed read must leave no copy behind.
  EXPECT_TRUE(fs::is_empty(appdata / "Tabfinch" / "cache"));
}

TEST(CopyDatabaseFamily, CopiesCompanionsAndTimes) {
  TempFolder root;
  fs::create_directories(root / "src");
  fs::create_directories(root / "dst");
  write_file(root / "src" / "History", "db");
  write_file(root / "src" / "History-wal", "wal");
  // Five hours back is far enough from the present that a copy with a fresh timestamp could not
  // pass the comparison below.
  auto stamp = fs::last_write_time(root / "src" / "History") - std::chrono::hours(5);
  fs::last_write_time(root / "src" / "History", stamp);
  fs::path copy = _copy_database_family(root / "src" / "History", root / "dst");
  EXPECT_EQ(copy, root / "dst" / "History");
  EXPECT_EQ(read_file(root / "dst" / "History-wal"), "wal");
  EXPECT_FALSE(fs::exists(root / "dst" / "History-journal"));
  EXPECT_EQ(fs::last_write_time(copy), stamp);
  // A companion such as the journal may be absent and is skipped, but without the main file there
  // is nothing to read, so that is an error.
  EXPECT_THROW(_copy_database_family(root / "src" / "Missing", root / "dst"), OsError);
}

// ---------------------------------------------------------------- records and the scan

TEST(RecordFromRow, BuildsTheRecord) {
  ChromeProfile profile{"Profile 1", "P", "/x"};
  // The address keeps its spelling in url(), while the canonical form lower-cases scheme and host
  // and drops the trailing slash. Blanks around the title are removed.
  auto record = _record_from_row(profile, HistoryRow{"HTTPS://Example.com/a/", "  Title \t", 13441781819384334, 42});
  ASSERT_TRUE(record);
  EXPECT_EQ(record->url(), "HTTPS://Example.com/a/");
  EXPECT_EQ(record->canonical_url(), "https://example.com/a");
  EXPECT_EQ(record->title(), "Title");
  EXPECT_EQ(record->record_id(), "history:Profile 1:42:https://example.com/a");
  // Chrome counts microseconds from 1601. Less 11644473600 seconds, the value is 1797308219.384334
  // in Unix time, or 04:16:59 UTC, written here one hour ahead with its offset.
  EXPECT_EQ(iso_text(record->visited_at()), "2026-12-15T05:16:59.384334+01:00");
  EXPECT_FALSE(record->is_current());

  // Without a visit id the raw Chrome time, here 5, takes its place in the record id. A title of
  // blanks only falls back to the address, and the last argument marks the record as current.
  auto untitled = _record_from_row(profile, HistoryRow{"https://e.com/", " ", 5, std::nullopt}, true);
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->title(), "https://e.com/");
  EXPECT_EQ(untitled->record_id(), "history:Profile 1:5:https://e.com/");
  EXPECT_TRUE(untitled->is_current());
  EXPECT_FALSE(_record_from_row(profile, HistoryRow{"chrome://settings", "S", 5, 1}));
}

TEST(ScanRecentTabs, RejectsHoursOutOfRangeBeforeReadingAnything) {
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
  // Both ends of the range are allowed. The root still does not exist, so this also shows that a
  // scan without profiles is no error.
  for (long long hours : {1LL, 87600LL}) {
    options.hours = hours;
    EXPECT_NO_THROW(scan_recent_tabs(options)) << hours;
  }
}

TEST(ScanRecentTabs, MergesProfilesNewestFirstAndFilters) {
  TempFolder root;
  // The ftp address never becomes a record, and the last visit lies one second before the 24-hour
  // window. The two left over differ only in the trailing slash and share one canonical address.
  make_profile(root.path(), "Default",
               {{"https://a.example/x", "A", chrome_time("2026-12-15 10:00:00")},
                {"https://a.example/x/", "A", chrome_time("2026-12-15 11:00:00")},
                {"ftp://files.example/", "F", chrome_time("2026-12-15 11:10:00")},
                {"https://too.old/", "Old", chrome_time("2026-12-14 11:59:59")}});
  make_profile(root.path(), "Profile 1", {{"https://b.example/", "B", chrome_time("2026-12-15 10:30:00")}});

  std::vector<TabRecord> all = scan_recent_tabs(options_for(root.path()));
  EXPECT_THAT(titles_of(all), ElementsAre("A", "B", "A"));
  EXPECT_EQ(all[1].profile_key(), "Profile 1");
  EXPECT_EQ(all[0].record_id(), "history:Default:2:https://a.example/x");

  ScanOptions merged = options_for(root.path());
  merged.include_duplicates = false;
  std::vector<TabRecord> unique = scan_recent_tabs(merged);
  ASSERT_EQ(unique.size(), 2u);
  EXPECT_EQ(unique[0].url(), "https://a.example/x/");  // the newer visit wins

  ScanOptions filtered = options_for(root.path());
  // Unknown keys are ignored. A set that holds nothing but unknown keys selects no profile at all;
  // it does not fall back to all of them.
  filtered.profile_keys = std::set<std::string>{"Profile 1", "Nope"};
  EXPECT_THAT(titles_of(scan_recent_tabs(filtered)), ElementsAre("B"));
  filtered.profile_keys = std::set<std::string>{"Nope"};
  EXPECT_TRUE(scan_recent_tabs(filtered).empty());
}

// Minutes count from NOW, so a larger number is a newer record. The address must be one that
// canonicalize_url accepts, because its result is dereferenced without a check.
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
  // The newest record of a group survives with its own address and time, but takes the title with
  // the fewest replacement characters. So x.example keeps the address from minute 5 and gets Café
  // from minute 2, while y.example keeps its newer title because both are undamaged.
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
  // The second argument keeps one record per registrable domain. Hosts a and b both belong to
  // example.com, so only the newer B stays; example.co.uk is a domain of its own. Allowing
  // duplicates as well changes nothing in this view.
  EXPECT_THAT(titles_of(filter_records(records, true)), ElementsAre("B", "S"));
  EXPECT_THAT(titles_of(filter_records(records, true, true)), ElementsAre("B", "S"));
}

// ---------------------------------------------------------------- the real browser's profile

TEST(RealProfile, FindsProfilesAndVisits) {
  TempFolder appdata;
  // The tests work on a copy below the temporary folder, and LOCALAPPDATA then leads
  // detect_profiles there without an explicit root.
  test::copy_fixture_appdata(appdata.path());
  ScopedEnv env("LOCALAPPDATA", appdata.path().string());
  std::vector<ChromeProfile> profiles = detect_profiles();
  ASSERT_THAT(keys_of(profiles), ElementsAre("Default", "Profile 1"));
  EXPECT_EQ(profiles[0].name, "Work");
  EXPECT_EQ(profiles[1].name, "Familie M\xC3\xBCller");

  Instant since = chrome_time_to_datetime(chrome_time("2026-12-15 00:00:00"));
  EXPECT_EQ(_read_rows(profiles[0], since).size(), 18u);
  HistoryRows rows = _read_rows(profiles[1], since);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].url, "http://127.0.0.1:8766/b/rocket.html");
  EXPECT_EQ(rows[3].title, "Gartenplanung f\xC3\xBCr Fr\xC3\xBChling \xF0\x9F\x8C\xB7");
  // Only the newest visit of 04:17:35 or later.
  EXPECT_EQ(_read_rows(profiles[0], chrome_time_to_datetime(chrome_time("2026-12-15 04:18:04"))).size(), 1u);
}

}  // namespace
}  // namespace tabfinch
