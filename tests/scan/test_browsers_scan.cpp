// Every browser of the table in one scan: the real Chrome profiles laid into
// the other browsers' folders scan to the same pages, times and titles,
// under keys that name the browser.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "model/browsers.h"
#include "scan/scan.h"
#include "sources/history.h"
#include "support/errors.h"
#include "support/files.h"
#include "testing/helpers.h"
#include "testing/snss.h"

namespace tabfinch {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempFolder;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace test::snss;

// What two scans must agree on for one page. The defaulted equality compares all four fields, so a
// difference in time or record id alone counts as a mismatch.
struct Page {
  std::string url;
  std::string title;
  Instant time;
  std::string record_id;
  bool operator==(const Page&) const = default;
};

// GoogleTest picks this up to print the pages of a failed comparison; without it a mismatch would
// show as raw bytes.
std::ostream& operator<<(std::ostream& out, const Page& page) {
  return out << page.url << " | " << page.title << " | " << iso_text(page.time) << " | "
             << page.record_id;
}

// The records of one profile key, newest first, with the key taken out of
// their record ids.
std::vector<Page> pages_of(const std::vector<TabRecord>& records, const std::string& key) {
  std::vector<Page> pages;
  for (const TabRecord& record : records) {
    // The whole key is compared, so asking for "Default" does not also collect "Edge:Default".
    if (record.profile_key() != key) continue;
    std::string id = record.record_id();
    // With the key "Vivaldi:Default", an id "Vivaldi:Default:session:Session_1:7" becomes
    // "K:session:Session_1:7", which can be compared between browsers. The search starts again
    // from the front after each replacement, so a key must be neither empty nor "K", or the loop
    // would not end.
    for (std::size_t at = id.find(key); at != std::string::npos; at = id.find(key))
      id.replace(at, key.size(), "K");
    pages.push_back({record.url(), record.title(), record.visited_at(), id});
  }
  return pages;
}

// The first three history records of one profile at most, in the order given. Unlike pages_of it
// returns the records untouched, with the key still in their ids.
std::vector<TabRecord> pages_of_records(const std::vector<TabRecord>& records,
                                        const std::string& key) {
  std::vector<TabRecord> kept;
  for (const TabRecord& record : records) {
    if (record.profile_key() == key && record.record_id().starts_with("history:") &&
        kept.size() < 3)
      kept.push_back(record);
  }
  return kept;
}

// Lays the same Chrome data under seven browsers inside a temporary folder and points the
// environment there. The variables are set while the fixture is constructed, before SetUp fills
// the folders, and scans start only in the test bodies.
class EveryBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: the copies below take their data from chrome_data(), which lies inside
    // this tree.
    test::copy_fixture_appdata(local());
    for (const char* folder : {"Microsoft/Edge/User Data", "BraveSoftware/Brave-Browser/User Data",
                               "Chromium/User Data", "Yandex/YandexBrowser/User Data"}) {
      // The whole data folder is copied, so each of these browsers gets both "Default" and
      // "Profile 1".
      test::copy_browser_data(chrome_data(), local() / folder);
    }
    test::copy_browser_data(chrome_data(), roaming() / "Opera Software" / "Opera GX Stable");
    // Opera may keep its one profile in the data root itself.
    test::copy_browser_data(chrome_data() / "Default", roaming() / "Opera Software" / "Opera Stable");
  }

  fs::path local() const { return temp_ / "Local"; }
  fs::path roaming() const { return temp_ / "Roaming"; }
  fs::path chrome_data() const { return local() / "Google" / "Chrome" / "User Data"; }

  // Scans with the same options throughout, so results differ only by the files on disk and the
  // profiles asked for. Without keys no profile filter is set.
  static ScanResult scan(std::optional<std::set<std::string>> keys = std::nullopt) {
    ScanOptions options;
    options.hours = MAX_LOOKBACK_HOURS;
    // The same pages exist in every browser here, and the comparisons need each profile's own copy
    // of them.
    options.include_duplicates = true;
    options.profile_keys = std::move(keys);
    return scan_tabs(options);
  }

  // Must stay the first member: members are initialised in the order of declaration, and the
  // variables below build their values from temp_.
  TempFolder temp_;
  ScopedEnv local_env_{"LOCALAPPDATA", local().string()};
  ScopedEnv roaming_env_{"APPDATA", roaming().string()};
  ScopedEnv home_env_{"HOME", (temp_ / "home").string()};
  // The fixture never creates this file, so no archive from outside the temporary folder is named
  // to the scan.
  ScopedEnv archive_env_{"TABFINCH_ARCHIVE_PATH", (temp_ / "no-archive.sqlite").string()};
};

TEST_F(EveryBrowser, ProfilesFollowChromesWithKeysAndNamesOfTheirBrowser) {
  std::vector<BrowserProfile> chrome = detect_profiles(chrome_data());
  std::vector<BrowserProfile> all = detect_profiles();
  // Guards the iterator arithmetic below, which would run past the end if fewer profiles came back
  // than Chrome has.
  ASSERT_GE(all.size(), chrome.size());
  EXPECT_EQ(std::vector<BrowserProfile>(all.begin(), all.begin() + static_cast<long>(chrome.size())),
            chrome);
  std::vector<std::string> keys, names;
  for (const BrowserProfile& profile : all) {
    keys.push_back(profile.key);
    names.push_back(profile.name);
  }
  // Order and number are both checked: six browsers with two profiles each and Opera with one make
  // 13. Chrome's keys carry no prefix, and Opera's profile in the data root has the bare browser
  // name as its key.
  EXPECT_THAT(keys, ElementsAre("Default", "Profile 1", "Edge:Default", "Edge:Profile 1",
                                "Brave:Default", "Brave:Profile 1", "Opera", "Opera GX:Default",
                                "Opera GX:Profile 1", "Chromium:Default", "Chromium:Profile 1",
                                "Yandex:Default", "Yandex:Profile 1"));
  EXPECT_EQ(names[0], "Work");
  EXPECT_EQ(names[2], "Work (Edge)");
  // The two escaped bytes are the UTF-8 form of u with an umlaut. The second escape ends at the
  // "l", which is not a hexadecimal digit.
  EXPECT_EQ(names[3], "Familie M\xC3\xBCller (Edge)");
  EXPECT_EQ(names[6], "Opera");
  // The profile's path is the data root itself, with no "Default" below it, unlike Edge's path
  // further down.
  EXPECT_EQ(all[6].path, roaming() / "Opera Software" / "Opera Stable");
  EXPECT_EQ(all[6].browser, BrowserId::opera);
  EXPECT_EQ(all[2].path, local() / "Microsoft" / "Edge" / "User Data" / "Default");
  EXPECT_EQ(all[2].browser, BrowserId::edge);
}

TEST_F(EveryBrowser, AChromeProfileInAnotherBrowsersFolderScansToTheSamePages) {
  ScanResult result = scan();
  EXPECT_TRUE(result.encrypted_sessions.empty());
  const std::map<std::string, std::string> same_as_chrome = {
      {"Edge:Default", "Default"},
      {"Edge:Profile 1", "Profile 1"},
      {"Brave:Default", "Default"},
      {"Brave:Profile 1", "Profile 1"},
      {"Opera", "Default"},
      {"Opera GX:Default", "Default"},
      {"Opera GX:Profile 1", "Profile 1"},
      {"Chromium:Default", "Default"},
      {"Yandex:Profile 1", "Profile 1"},
  };
  for (const auto& [key, chrome_key] : same_as_chrome) {
    std::vector<Page> chrome = pages_of(result.records, chrome_key);
    // Two empty lists would match, so the comparison means something only if Chrome's profile gave
    // pages.
    ASSERT_FALSE(chrome.empty());
    EXPECT_THAT(pages_of(result.records, key), ElementsAreArray(chrome)) << key;
  }
  // One profile filter picks one browser's profile; the archive is not read.
  std::vector<TabRecord> edge = scan(std::set<std::string>{"Edge:Default"}).records;
  // The loop below would pass without checking anything if the filter had matched no profile.
  ASSERT_FALSE(edge.empty());
  for (const TabRecord& record : edge) EXPECT_EQ(record.profile_key(), "Edge:Default");
  // The filter may only narrow the scan: the profile's pages are the same as in the scan of all
  // browsers.
  EXPECT_EQ(pages_of(edge, "Edge:Default"), pages_of(result.records, "Edge:Default"));
}

TEST_F(EveryBrowser, VivaldisOwnSessionNumberingAndPanels) {
  fs::path profile = local() / "Vivaldi" / "User Data" / "Default";
  fs::create_directories(profile / "Sessions");
  // Only History is copied, so the visits equal those of Chrome's default profile while the
  // session file is built by hand below.
  fs::copy_file(chrome_data() / "Default" / "History", profile / "History");
  // One hour ago: Chrome times count microseconds, and 3600 * 1000000 = 3,600,000,000 does not fit
  // a 32-bit int, hence the LL. Counting back from now keeps the tab recent whenever the test
  // runs.
  const std::int64_t last_active = datetime_to_chrome_time(now_utc()) - 3600LL * 1000000;
  Snss snss;
  // The page was opened 5 microseconds before the tab's last active time. The expected page
  // carries the later time, which shows that the last active time decides.
  snss.window(1, 7).nav(Nav(7, 0, "https://vivaldi.example/page", u"A page", last_active - 5));
  snss.tab_data(7, R"({"group":"g"})").last_active(7, last_active, 23);
  // Tab 8 differs by the panelId in its data. The expected list has no page for it, so the exact
  // comparison at the end fails if a panel is taken for a tab.
  snss.window(1, 8).nav(Nav(8, 0, "https://vivaldi.example/panel", u"A web panel", last_active));
  snss.tab_data(8, R"({"panelId":"WEBPANEL_9"})");
  write_file(profile / "Sessions" / "Session_1", snss.bytes());

  ScanResult result = scan();
  std::vector<Page> vivaldi = pages_of(result.records, "Vivaldi:Default");
  std::vector<Page> chrome_history;
  // Chrome's profile also has records from its own session files, which Vivaldi's folder lacks;
  // only the visits are shared.
  for (const Page& page : pages_of(result.records, "Default")) {
    if (page.record_id.starts_with("history:")) chrome_history.push_back(page);
  }
  std::vector<Page> expected = chrome_history;
  Page session{"https://vivaldi.example/page", "A page", chrome_time_to_datetime(last_active),
               "K:session:Session_1:7"};
  // The list runs from newest to oldest, so the comparison is reversed. The session page goes
  // before the first older visit, and after visits of exactly the same time.
  expected.insert(std::upper_bound(expected.begin(), expected.end(), session,
                                   [](const Page& a, const Page& b) { return a.time > b.time; }),
                  session);
  EXPECT_THAT(vivaldi, ElementsAreArray(expected));
}

TEST_F(EveryBrowser, ProfilesWithOnlyEncryptedSessionFilesAreReported) {
  // Brave's second profile has its session files only as encrypted copies.
  fs::path profile = local() / "BraveSoftware" / "Brave-Browser" / "User Data" / "Profile 1";
  // Moved rather than copied, so that no plain session files remain beside the encrypted ones.
  fs::rename(profile / "Sessions", profile / "Sessions_Encrypted");
  for (const auto& entry : fs::directory_iterator(profile / "Sessions_Encrypted")) {
    std::string bytes = test::read_text(entry.path());
    bytes[4] = 5;  // the version of encrypted files
    write_file(entry.path(), bytes);
  }
  ScanResult result = scan();
  ASSERT_EQ(result.encrypted_sessions.size(), 1u);
  EXPECT_EQ(result.encrypted_sessions[0].key, "Brave:Profile 1");
  // Visits may still appear, since History is untouched; only records from session files, open or
  // closed, must be missing.
  for (const Page& page : pages_of(result.records, "Brave:Profile 1")) {
    EXPECT_FALSE(page.record_id.starts_with("K:session:") ||
                 page.record_id.starts_with("K:closed:"))
        << page;
  }
  // Only the profiles scanned are reported.
  EXPECT_TRUE(scan(std::set<std::string>{"Default"}).encrypted_sessions.empty());
}

// Edge's History cut short: Edge:Default's visits and open-tab matches are
// left out and named, every other profile (and Edge:Default's session files)
// is scanned as before. Only a scan of nothing but broken History fails.
TEST_F(EveryBrowser, ABrokenHistoryLeavesOutThatProfileAlone) {
  // The baseline, taken while every History is whole. It has to run before the file is cut.
  const ScanResult whole = scan();
  fs::path broken = local() / "Microsoft" / "Edge" / "User Data" / "Default" / "History";
  // The start of the file keeps SQLite's 100-byte header, so it still looks like a database, but
  // pages that the header and schema refer to are gone.
  fs::resize_file(broken, 4096);
  ScanOptions options;
  options.hours = MAX_LOOKBACK_HOURS;
  options.include_duplicates = true;
  // Titles that Chrome's and Edge's History both know.
  for (const TabRecord& record : pages_of_records(whole.records, "Default"))
    options.current_titles.push_back(record.title());
  // Without a title to match there could be no open-tab records, and the checks on them below
  // would have nothing to look at.
  ASSERT_FALSE(options.current_titles.empty());
  ScanResult result = scan_tabs(options);

  ASSERT_EQ(result.left_out_history.size(), 1u);
  EXPECT_EQ(result.left_out_history[0].profile.key, "Edge:Default");
  EXPECT_EQ(result.left_out_history[0].profile.path, broken.parent_path());
  EXPECT_EQ(result.left_out_history[0].reason, "database disk image is malformed");
  std::map<std::string, std::size_t> history_count, session_count;
  for (const TabRecord& record : result.records) {
    // Records fall into three kinds: visits, matches of open tabs, and the rest, which come from
    // session files. Open-tab matches are counted in neither map.
    if (record.record_id().starts_with("history:")) ++history_count[record.profile_key()];
    else if (!record.is_current()) ++session_count[record.profile_key()];
  }
  EXPECT_EQ(history_count.count("Edge:Default"), 0u);
  EXPECT_GT(session_count["Edge:Default"], 0u);
  // The baseline was scanned without current titles, so open-tab matches must be taken out before
  // the two results can be compared.
  std::vector<TabRecord> found_before;
  for (const TabRecord& record : result.records)
    if (!record.is_current()) found_before.push_back(record);
  // "Edge:Profile 1" is among them: the damage stays within one profile and does not spread to the
  // rest of its browser.
  for (const char* key : {"Default", "Profile 1", "Edge:Profile 1", "Brave:Default", "Opera",
                          "Yandex:Profile 1"}) {
    EXPECT_EQ(pages_of(found_before, key), pages_of(whole.records, key)) << key;
  }
  // The open tabs are matched against the profiles that could be read.
  bool any_current = false;
  for (const TabRecord& record : result.records) {
    if (!record.is_current()) continue;
    any_current = true;
    EXPECT_NE(record.profile_key(), "Edge:Default");
  }
  // The loop above also passes when there are no open-tab matches at all; this makes sure that it
  // checked some.
  EXPECT_TRUE(any_current);

  // Asked for Edge:Default alone, the scan fails as it always did, naming the file.
  try {
    scan(std::set<std::string>{"Edge:Default"});
    ADD_FAILURE() << "no error";
  } catch (const DatabaseError& error) {
    // The error names the database file, while the reason in left_out_history is the bare message,
    // because the profile stands beside it there.
    EXPECT_EQ(std::string(error.what()),
              "database disk image is malformed (database: " + broken.string() + ")");
  }
  // With one profile that can be read beside it, it is left out again.
  ScanResult two = scan(std::set<std::string>{"Edge:Default", "Edge:Profile 1"});
  ASSERT_EQ(two.left_out_history.size(), 1u);
  EXPECT_EQ(two.left_out_history[0].profile.key, "Edge:Default");
  EXPECT_EQ(pages_of(two.records, "Edge:Profile 1"), pages_of(whole.records, "Edge:Profile 1"));
  // Nothing was left out of the baseline, so the omissions above come from the cut file alone.
  EXPECT_TRUE(whole.left_out_history.empty());
}

TEST(OneFolderForTwoBrowsers, ChromiumsFolderServingAsChromesIsReadOnce) {
  // Without Chrome's own Linux folder, Chrome reads Chromium's, and Chromium
  // has no profiles of its own beside it.
  TempFolder temp;
  // With the Windows variable unset, the profiles are looked for under XDG_CONFIG_HOME, where this
  // test makes them.
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  ScopedEnv config("XDG_CONFIG_HOME", (temp / "config").string());
  ScopedEnv home("HOME", (temp / "home").string());
  test::make_profile(temp / "config" / "chromium", "Default", {});
  test::make_profile(temp / "config" / "microsoft-edge", "Default", {});
  std::vector<std::string> keys;
  for (const BrowserProfile& profile : detect_profiles()) keys.push_back(profile.key);
  // The chromium folder appears as "Default", Chrome's key, and there is no "Chromium:Default" for
  // the same files.
  EXPECT_THAT(keys, ElementsAre("Default", "Edge:Default"));
  // Now Chrome has a folder of its own: "Default" moves to it, and the unchanged chromium folder
  // gets the key "Chromium:Default", after Edge's.
  test::make_profile(temp / "config" / "google-chrome", "Default", {});
  // The loop below appends, so the keys of the first round have to go.
  keys.clear();
  for (const BrowserProfile& profile : detect_profiles()) keys.push_back(profile.key);
  EXPECT_THAT(keys, ElementsAre("Default", "Edge:Default", "Chromium:Default"));
}

}  // namespace
}  // namespace tabfinch
