#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "sources/history_internal.h"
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

std::vector<std::string> keys_of(const std::vector<BrowserProfile>& profiles) {
  std::vector<std::string> keys;
  for (const auto& p : profiles) keys.push_back(p.key);
  return keys;
}

const Instant NOW = chrome_time_to_datetime(chrome_time("2026-12-15 12:00:00"));


// ---------------------------------------------------------------- profiles

TEST(DetectProfiles, OrdersDefaultFirstThenLowerCasedKeys) {
  TempFolder root;
  for (const char* key : {"Profile 2", "Profile 10", "Default", "profile 1", "System Profile"}) {
    make_profile(root.path(), key, {});
  }
  fs::create_directories(root / "Guest Profile" / "Sessions");  // a profile through Sessions alone
  fs::create_directories(root / "Crashpad");                     // not a profile
  test::write_history(root / "History", {});                     // a file, not a folder
  EXPECT_THAT(keys_of(detect_profiles(root.path())),
              ElementsAre("Default", "Guest Profile", "profile 1", "Profile 10", "Profile 2",
                          "System Profile"));
}

TEST(DetectProfiles, TakesNamesFromLocalStateAndToleratesOddFiles) {
  TempFolder root;
  for (const char* key : {"Default", "Profile 1", "Profile 2", "Profile 3", "Profile 4"}) {
    make_profile(root.path(), key, {});
  }
  write_file(root / "Local State", R"({"profile": {"info_cache": {
      "Default": {"name": "Work"}, "Profile 1": {"name": ""}, "Profile 2": {"name": null},
      "Profile 3": {"name": 0}, "Profile 4": {"name": false}, "Profile 9": {"name": "Gone"},
      "../escape": {"name": "Outside"}, "Odd": 5}}})");
  std::vector<BrowserProfile> profiles = detect_profiles(root.path());
  ASSERT_THAT(keys_of(profiles), ElementsAre("Default", "Profile 1", "Profile 2", "Profile 3", "Profile 4"));
  EXPECT_EQ(profiles[0].name, "Work");
  EXPECT_EQ(profiles[0].path, root / "Default");
  for (std::size_t i = 1; i < profiles.size(); ++i) EXPECT_EQ(profiles[i].name, profiles[i].key);

  for (const char* odd : {"not json", "{\"profile\": {\"info_cache\": {\"Default\": {\"name\": \"\xff\"}}}}",
                          "[]", "{\"profile\": []}"}) {
    write_file(root / "Local State", odd);
    EXPECT_EQ(detect_profiles(root.path()).at(0).name, "Default") << odd;
  }
  fs::remove(root / "Local State");
  EXPECT_EQ(detect_profiles(root.path()).size(), 5u);
}

TEST(DetectProfiles, WithoutARootReadsTheDataRootOfThisSystem) {
  // Without LOCALAPPDATA: Chrome's (here Chromium's) Linux folder. Windows'
  // "LOCALAPPDATA is not available" is checked with the path rules.
  TempFolder config;
  ScopedEnv config_env("XDG_CONFIG_HOME", config.path().string());
  make_profile(config / "chromium", "Profile 2", {});
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv env("LOCALAPPDATA", value);
    EXPECT_THAT(keys_of(detect_profiles()), ElementsAre("Profile 2"));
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
  BrowserProfile profile{"Default", "Default", folder};
  HistoryRows rows = read_history_rows(profile, chrome_time_to_datetime(chrome_time("2026-12-15 10:00:00")));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].url, "https://a.example/");
  EXPECT_EQ(rows[0].visit_id, 4);
  EXPECT_EQ(rows[1].title, "https://c.example/");  // NULL title: the address
  EXPECT_EQ(rows[2].title, "https://b.example/");  // empty title: the address
  EXPECT_EQ(rows[3].chrome_time, chrome_time("2026-12-15 10:00:00"));  // the threshold is inclusive

  // A profile found through its Sessions folder has no rows and opens nothing.
  BrowserProfile sessions_only{"P", "P", root / "none"};
  EXPECT_TRUE(read_history_rows(sessions_only, NOW).empty());
}

TEST(ReadRows, ReplacesInvalidUtf8) {
  TempFolder root;
  fs::path folder = make_profile(root.path(), "Default",
                                 {{"https://a.example/\xff", "Caf\xc3 au lait \xe2\x82", chrome_time("2026-12-15 11:00:00")}});
  HistoryRows rows = read_history_rows({"Default", "Default", folder}, NOW - std::chrono::hours(24));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].url, "https://a.example/\xEF\xBF\xBD");
  EXPECT_EQ(rows[0].title, "Caf\xEF\xBF\xBD au lait \xEF\xBF\xBD");
}

TEST(ReadRows, OpensReadOnlyAndLeavesTheDatabaseUntouched) {
  TempFolder root;
  fs::path folder = make_profile(root / "User Data", "Default", {{"https://a.example/", "A", chrome_time("2026-12-15 11:00:00")}});
  auto db = open_read_only(folder / "History");
  EXPECT_THROW(db->exec("DELETE FROM visits"), SQLite::Exception);
  EXPECT_EQ(db->execAndGet("SELECT count(*) FROM visits").getInt(), 1);
}

TEST(ReadRows, FallsBackToACopyWhileAnotherConnectionHoldsTheLock) {
  TempFolder appdata;
  ScopedEnv env("LOCALAPPDATA", appdata.path().string());
  fs::path folder = make_profile(appdata / "User Data", "Default",
                                 {{"https://a.example/", "A", chrome_time("2026-12-15 11:00:00")}});
  SQLite::Database holder((folder / "History").string(), SQLite::OPEN_READWRITE);
  holder.exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE");
  holder.exec("INSERT INTO visits(url, visit_time) VALUES (1, 0)");  // uncommitted, not in the copy

  BrowserProfile profile{"Default", "Default", folder};
  HistoryRows rows = read_history_rows(profile, NOW - std::chrono::hours(24));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].url, "https://a.example/");
  fs::path cache = appdata / "Tabfinch" / "cache";
  ASSERT_TRUE(fs::is_directory(cache));
  EXPECT_TRUE(fs::is_empty(cache)) << "the temporary copy must be deleted";
}

TEST(ReadRows, CopiesGoToTheProgramsFolderNeverIntoChromes) {
  TempFolder home;
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
  ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
  fs::path root = home / "config" / "google-chrome";
  fs::path folder =
      make_profile(root, "Default", {{"https://a.example/", "A", chrome_time("2026-12-15 11:00:00")}});
  SQLite::Database holder((folder / "History").string(), SQLite::OPEN_READWRITE);
  holder.exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE");
  holder.exec("INSERT INTO visits(url, visit_time) VALUES (1, 0)");

  HistoryRows rows = read_history_rows({"Default", "Default", folder}, NOW - std::chrono::hours(24));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(fs::is_directory(home / "data" / "Tabfinch" / "cache"));
  EXPECT_TRUE(fs::is_empty(home / "data" / "Tabfinch" / "cache"));
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    EXPECT_NE(entry.path().filename(), "Tabfinch") << entry.path();
  }
}

TEST(ReadRows, ReportsACorruptDatabaseByName) {
  TempFolder appdata;
  ScopedEnv env("LOCALAPPDATA", appdata.path().string());
  fs::path folder = appdata / "User Data" / "Default";
  fs::create_directories(folder);
  write_file(folder / "History", std::string(4096, 'x'));
  try {
    read_history_rows({"Default", "Default", folder}, NOW);
    FAIL() << "expected a database error";
  } catch (const DatabaseError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr((folder / "History").string()));
  }
  // Such a file is reported as it is, without a copy.
  EXPECT_FALSE(fs::exists(appdata / "Tabfinch" / "cache"));
}

TEST(CopyDatabaseFamily, CopiesCompanionsAndTimes) {
  TempFolder root;
  fs::create_directories(root / "src");
  fs::create_directories(root / "dst");
  write_file(root / "src" / "History", "db");
  write_file(root / "src" / "History-wal", "wal");
  auto stamp = fs::last_write_time(root / "src" / "History") - std::chrono::hours(5);
  fs::last_write_time(root / "src" / "History", stamp);
  fs::path copy = copy_database_family(root / "src" / "History", root / "dst");
  EXPECT_EQ(copy, root / "dst" / "History");
  EXPECT_EQ(read_file(root / "dst" / "History-wal"), "wal");
  EXPECT_FALSE(fs::exists(root / "dst" / "History-journal"));
  EXPECT_EQ(fs::last_write_time(copy), stamp);
  EXPECT_THROW(copy_database_family(root / "src" / "Missing", root / "dst"), OsError);
}

// ---------------------------------------------------------------- records and the scan

TEST(RealProfile, FindsProfilesAndVisits) {
  TempFolder appdata;
  test::copy_fixture_appdata(appdata.path());
  ScopedEnv env("LOCALAPPDATA", appdata.path().string());
  std::vector<BrowserProfile> profiles = detect_profiles();
  ASSERT_THAT(keys_of(profiles), ElementsAre("Default", "Profile 1"));
  EXPECT_EQ(profiles[0].name, "Work");
  EXPECT_EQ(profiles[1].name, "Familie M\xC3\xBCller");

  Instant since = chrome_time_to_datetime(chrome_time("2026-12-15 00:00:00"));
  EXPECT_EQ(read_history_rows(profiles[0], since).size(), 18u);
  HistoryRows rows = read_history_rows(profiles[1], since);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].url, "http://127.0.0.1:8766/b/rocket.html");
  EXPECT_EQ(rows[3].title, "Gartenplanung f\xC3\xBCr Fr\xC3\xBChling \xF0\x9F\x8C\xB7");
  // Only the newest visit of 04:17:35 or later.
  EXPECT_EQ(read_history_rows(profiles[0], chrome_time_to_datetime(chrome_time("2026-12-15 04:18:04"))).size(), 1u);
}

}  // namespace
}  // namespace tabfinch
