// The Firefox family through the real executable: `profiles` lists its
// profiles after Chrome's, and `scan --profile` takes their keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "support/files.h"
#include "testing/firefox_fixtures.h"
#include "testing/helpers.h"
#include "testing/update_state.h"

namespace tabfinch {
namespace {

using test::ProcessResult;
using test::TempFolder;
using ::testing::HasSubstr;

const fs::path FIXTURES = test::FIREFOX_FIXTURES;
using test::gunzip;

// Keeps a carriage return at a line's end and drops text after the last newline: "a\r\nb\nc" gives
// "a\r" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

// Lays out Chrome's fixture profiles beside a Firefox root with one readable and one unreadable
// profile. GoogleTest builds a new fixture for each test, so each starts from its own folder.
class FirefoxCli : public ::testing::Test {
 protected:
  void SetUp() override {
    test::copy_fixture_appdata(appdata_.path());
    test::write_update_state_checked_today(appdata_.path());
    // Also creates root(), which must exist before profiles.ini is written, as std::ofstream makes
    // no folders.
    fs::create_directories(closed());
    gunzip(FIXTURES / "closed/places.sqlite.gz", closed() / "places.sqlite");
    fs::copy_file(FIXTURES / "closed/sessionstore.jsonlz4", closed() / "sessionstore.jsonlz4");
    fs::create_directories(sealed());
    // The explicit length 16 keeps the zero byte that ends SQLite's file signature. The signature
    // is thus intact, but the page size after it reads 0x5A5A, no power of two, so SQLite rejects
    // the file.
    std::ofstream(sealed() / "places.sqlite", std::ios::binary)
        << std::string("SQLite format 3\0", 16) << std::string(4096, '\x5A');
    // The last entry climbs from Firefox over Mozilla and Roaming to appdata_, and so names
    // Chrome's existing Default folder: a missing folder can't be why it stays unlisted.
    std::ofstream(root() / "profiles.ini")
        << "[General]\nStartWithLastProfile=1\nVersion=2\n\n"
           "[Profile0]\nName=default-release\nIsRelative=1\nPath=Profiles/ab12.default-release\n"
           "Default=1\n\n"
           "[Profile1]\nName=Sealed one\nIsRelative=1\nPath=Profiles/cd34.sealed\n\n"
           // Outside the root: never listed, never read.
           "[Profile2]\nName=escape\nIsRelative=1\nPath=../../../Google/Chrome/User Data/Default\n";
  }

  // The fixed time zone keeps local times independent of the machine.
  ProcessResult run(std::vector<std::string> args) {
    return test::run_tabfinch(args, {{"LOCALAPPDATA", appdata_.path().string()},
                                     {"APPDATA", (appdata_ / "Roaming").string()},
                                     {"HOME", appdata_.path().string()},
                                     {"TZ", "Europe/Berlin"}});
  }
  fs::path root() const { return appdata_ / "Roaming" / "Mozilla" / "Firefox"; }
  fs::path closed() const { return root() / "Profiles" / "ab12.default-release"; }
  fs::path sealed() const { return root() / "Profiles" / "cd34.sealed"; }
  fs::path user_data() const { return appdata_ / "Google" / "Chrome" / "User Data"; }

  TempFolder appdata_;
};

TEST_F(FirefoxCli, ProfilesListsTheFamilyAfterChromesUnchangedLines) {
  ProcessResult result = run({"profiles"});
  ASSERT_EQ(result.status, 0) << result.err;
  // Comparing the whole output also proves that "escape" is absent. Keys use the Name from
  // profiles.ini, not the folder, and the sealed profile is still listed.
  EXPECT_EQ(result.out,
            "Default\tWork\t" + (user_data() / "Default").string() + "\n" +
                "Profile 1\tFamilie M\xC3\xBCller\t" + (user_data() / "Profile 1").string() + "\n" +
                "Firefox:default-release\tdefault-release (Firefox)\t" + closed().string() + "\n" +
                "Firefox:Sealed one\tSealed one (Firefox)\t" + sealed().string() + "\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(FirefoxCli, ScanTakesAFirefoxProfileKey) {
  // 87600 hours are 3650 days, wide enough to reach the fixture's old visits.
  ProcessResult result = run({"scan", "--hours", "87600", "--format", "csv", "--duplicates",
                              "--profile", "Firefox:default-release"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> rows = lines_of(result.out);
  // An assertion, because rows[0] is read next.
  ASSERT_GT(rows.size(), 10u);
  EXPECT_EQ(rows[0], "time;title;url;profile;current\r");
  bool beta = false;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_THAT(rows[i], HasSubstr(";Firefox:default-release;False\r"));
    // The match stops before the port, leaving its number open.
    beta = beta || rows[i].find(";Page beta;http://127.0.0.1:") != std::string::npos;
  }
  EXPECT_TRUE(beta);
  EXPECT_EQ(result.err, "");
}

TEST_F(FirefoxCli, AnUnreadablePlacesDatabaseIsNamedAndTheScanGoesOn) {
  // The unreadable profile comes first, so the scan must get past it to reach the readable one.
  ProcessResult result = run({"scan", "--hours", "87600", "--profile", "Firefox:Sealed one",
                              "--profile", "Firefox:default-release"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("Left out Firefox:Sealed one: its History could not be read "
                                    "(places.sqlite is damaged or encrypted)\n"));
  EXPECT_FALSE(lines_of(result.out).empty());
}

}  // namespace
}  // namespace tabfinch
