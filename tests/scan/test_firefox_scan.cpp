// The Firefox family in the scan: its profiles found through profiles.ini,
// each read by the family's readers (places.sqlite and the mozLz4 session
// files of a real browser), and a places database that cannot be read named
// while the rest of the scan goes on.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "model/browsers.h"
#include "scan/scan.h"
#include "sources/history.h"
#include "support/files.h"
#include "testing/firefox_fixtures.h"
#include "testing/helpers.h"

namespace tabfinch {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempFolder;

const fs::path FIXTURES = test::FIREFOX_FIXTURES;
using test::gunzip;

void copy_into(const fs::path& source, const fs::path& target) {
  fs::create_directories(target.parent_path());
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
}

class FirefoxScan : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(local());
    // A running browser's profile, and one whose places.sqlite is no
    // database SQLite can read (as storage encryption leaves it) beside the
    // session file of a clean shutdown.
    const fs::path running = root() / "Profiles/ab12.default-release";
    fs::create_directories(running);
    gunzip(FIXTURES / "running/places.sqlite.gz", running / "places.sqlite");
    gunzip(FIXTURES / "running/places.sqlite-wal.gz", running / "places.sqlite-wal");
    copy_into(FIXTURES / "running/sessionstore-backups/recovery.jsonlz4",
              running / "sessionstore-backups/recovery.jsonlz4");
    const fs::path sealed = root() / "Profiles/cd34.sealed";
    fs::create_directories(sealed);
    std::string obfuscated("SQLite format 3\0", 16);
    for (int i = 0; i < 8192; ++i) obfuscated += static_cast<char>((i * 7919) & 0xFF);
    std::ofstream(sealed / "places.sqlite", std::ios::binary) << obfuscated;
    copy_into(FIXTURES / "closed/sessionstore.jsonlz4", sealed / "sessionstore.jsonlz4");
    std::ofstream(root() / "profiles.ini")
        << "[Profile1]\nName=sealed\nIsRelative=1\nPath=Profiles/cd34.sealed\n\n"
           "[Profile0]\nName=default-release\nIsRelative=1\nPath=Profiles/ab12.default-release\n\n"
           "[General]\nStartWithLastProfile=1\nVersion=2\n\n"
           "[Install4F96D1932A9F858E]\nDefault=Profiles/ab12.default-release\nLocked=1\n";
  }

  fs::path local() const { return temp_ / "Local"; }
  fs::path root() const { return temp_ / "Roaming/Mozilla/Firefox"; }

  static ScanResult scan(std::optional<std::set<std::string>> keys = std::nullopt) {
    ScanOptions options;
    options.hours = MAX_LOOKBACK_HOURS;
    options.include_duplicates = true;
    options.profile_keys = std::move(keys);
    return scan_tabs(options);
  }

  TempFolder temp_;
  ScopedEnv local_env_{"LOCALAPPDATA", local().string()};
  ScopedEnv roaming_env_{"APPDATA", (temp_ / "Roaming").string()};
  ScopedEnv home_env_{"HOME", (temp_ / "home").string()};
  ScopedEnv archive_env_{"TABFINCH_ARCHIVE_PATH", (temp_ / "no-archive.sqlite").string()};
};

struct Counts {
  int history = 0, sessions = 0, placed = 0;
};

Counts counts_of(const std::vector<TabRecord>& records, const std::string& key) {
  Counts counts;
  for (const TabRecord& record : records) {
    if (record.profile_key() != key) continue;
    if (record.record_id().starts_with("history:" + key + ":")) ++counts.history;
    if (record.record_id().starts_with(key + ":firefox-")) ++counts.sessions;
    if (record.window_place() != nullptr) ++counts.placed;
  }
  return counts;
}

TEST_F(FirefoxScan, ProfilesComeFromProfilesIniAfterChromesWithTheInstallsDefaultFirst) {
  std::vector<BrowserProfile> profiles = detect_profiles();
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].key, "Firefox:default-release");
  EXPECT_EQ(profiles[0].name, "default-release (Firefox)");
  EXPECT_EQ(profiles[0].path, root() / "Profiles/ab12.default-release");
  EXPECT_EQ(profiles[0].browser, BrowserId::firefox);
  EXPECT_EQ(profiles[1].key, "Firefox:sealed");
}

TEST_F(FirefoxScan, EachProfileIsReadByItsFamilysReadersAndAnUnreadableHistoryIsNamed) {
  ScanResult result = scan();
  Counts running = counts_of(result.records, "Firefox:default-release");
  // Every visit of places.sqlite with its log, and every tab of the recovery
  // file, each in its place in its window.
  EXPECT_GE(running.history, 8);
  EXPECT_EQ(running.sessions, 8);
  EXPECT_EQ(running.placed, 7);  // the closed tab has no window any more
  bool beta = false;
  for (const TabRecord& record : result.records) {
    if (record.profile_key() == "Firefox:default-release" && record.title() == "Page beta" &&
        record.record_id().starts_with("history:"))
      beta = true;
  }
  EXPECT_TRUE(beta);

  // The sealed profile's visits are left out and named; its session file is read.
  Counts sealed = counts_of(result.records, "Firefox:sealed");
  EXPECT_EQ(sealed.history, 0);
  EXPECT_GT(sealed.sessions, 0);
  ASSERT_EQ(result.left_out_history.size(), 1u);
  EXPECT_EQ(result.left_out_history[0].profile.key, "Firefox:sealed");
  EXPECT_EQ(result.left_out_history[0].reason, "places.sqlite is damaged or encrypted");
  EXPECT_TRUE(result.encrypted_sessions.empty());

  // The profile filter takes the family's keys; the sealed profile alone
  // does not fail the scan either.
  ScanResult only = scan(std::set<std::string>{"Firefox:sealed"});
  EXPECT_EQ(counts_of(only.records, "Firefox:default-release").sessions, 0);
  EXPECT_EQ(counts_of(only.records, "Firefox:sealed").sessions, sealed.sessions);
  EXPECT_EQ(only.left_out_history.size(), 1u);
}

// Nothing of a profile folder is written: not even the -shm that opening a
// write-ahead-log database makes beside it.
TEST_F(FirefoxScan, TheProfilesAreNotWritten) {
  const fs::path running = root() / "Profiles/ab12.default-release";
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root()))
      names.push_back(path_to_utf8(entry.path()) + " " +
                      std::to_string(entry.is_regular_file() ? entry.file_size() : 0));
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = listing();
  scan();
  EXPECT_EQ(listing(), before);
  EXPECT_FALSE(fs::exists(running / "places.sqlite-shm"));
}

}  // namespace
}  // namespace tabfinch
