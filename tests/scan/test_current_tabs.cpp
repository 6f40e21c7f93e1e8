// Open-tab matching: tab titles looked up in the real browser's History files
// and in small History files that show one rule each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "model/browsers.h"
#include "sources/history.h"
#include "scan/scan_internal.h"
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
using ::testing::ElementsAre;

const Instant NOW = chrome_time_to_datetime(chrome_time("2026-12-15 12:00:00"));

// Where each open-tab record came from, in one comparable line.
std::string describe(const TabRecord& r) {
  return r.record_id() + " | " + r.title() + " | " + r.url() + " | " + r.profile_key() +
         (r.is_current() ? " | current" : "") + (r.visited_at() == NOW ? " | now" : "");
}

std::vector<std::string> describe_all(const std::vector<TabRecord>& records) {
  std::vector<std::string> out;
  for (const TabRecord& r : records) out.push_back(describe(r));
  return out;
}

class RealProfileTabs : public ::testing::Test {
 protected:
  void SetUp() override { test::copy_fixture_appdata(appdata_.path()); }
  fs::path root() const { return appdata_ / "Google" / "Chrome" / "User Data"; }
  std::vector<TabRecord> resolve(const std::vector<std::string>& titles) {
    return resolve_current_tabs(titles, detect_profiles(root()), NOW);
  }

  TempFolder appdata_;
  ScopedEnv local_{"LOCALAPPDATA", appdata_.path().string()};
};

TEST_F(RealProfileTabs, NotificationCounterFindsEveryStoredCounter) {
  // Both inbox pages end in ") Inbox"; the later visit wins, and the record
  // shows the counter the tab shows now.
  EXPECT_THAT(describe_all(resolve({"(5) Inbox"})),
              ElementsAre("current:0:http://127.0.0.1:8766/b/mail/inbox.html | (5) Inbox | "
                          "http://127.0.0.1:8766/b/mail/inbox.html | Default | current | now"));
  HistoryRows rows = read_current_rows(detect_profiles(root())[0], {"(5) Inbox"});
  std::vector<std::string> urls;
  for (const HistoryRow& row : rows) urls.push_back(row.url);
  EXPECT_THAT(urls, ElementsAre("http://127.0.0.1:8766/b/mail/inbox.html",
                                "http://127.0.0.1:8766/b/inbox.html?user=1"));
  EXPECT_FALSE(rows[0].visit_id);
}

TEST_F(RealProfileTabs, GermanStatusSuffixIsRemoved) {
  EXPECT_THAT(
      describe_all(resolve({"M\u00fcnchen: Stra\u00dfenfest am Wochenende \u2013 Audiowiedergabe",
                            "\U0001F680 Launch checklist \u2705 \u00b7 Netzwerkfehler"})),
      ElementsAre(
          "current:0:http://127.0.0.1:8766/b/muenchen.html | M\u00fcnchen: Stra\u00dfenfest am "
          "Wochenende | http://127.0.0.1:8766/b/muenchen.html | Default | current | now",
          // The same page in both profiles: Default saw it last.
          "current:1:http://127.0.0.1:8766/b/rocket.html | \U0001F680 Launch checklist \u2705 | "
          "http://127.0.0.1:8766/b/rocket.html | Default | current | now"));
}

TEST_F(RealProfileTabs, TitleShowingBareAddress) {
  // The page has no title; History knows it under http://, the tab shows the
  // address without scheme, which reads as https:// and is not in History.
  std::string canonical = "https://127.0.0.1:8766/b/untitled.html";
  std::vector<TabRecord> records = resolve({"127.0.0.1:8766/b/untitled.html"});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].url(), canonical);
  EXPECT_EQ(records[0].canonical_url(), canonical);
  EXPECT_EQ(records[0].title(), "127.0.0.1:8766/b/untitled.html");
  EXPECT_EQ(records[0].profile_key(), "current");
  EXPECT_TRUE(records[0].is_current());
  // sha256("https://127.0.0.1:8766/b/untitled.html")
  EXPECT_EQ(records[0].record_id(),
            "current:0:deca53603750cacf1196e93c4c0e8433d9aa67c3dbd823c5a822011e3fd74056");
}

TEST_F(RealProfileTabs, TwoTabsWithTheSameTitle) {
  std::vector<TabRecord> records = resolve({"User guide", "Host case test", "User guide"});
  EXPECT_THAT(describe_all(records),
              ElementsAre("current:0:http://127.0.0.1:8766/b/guide.html | User guide | "
                          "http://127.0.0.1:8766/b/guide.html#part-2 | Default | current | now",
                          "current:1:http://localhost:8766/b/Host.html | Host case test | "
                          "http://localhost:8766/b/Host.html | Default | current | now",
                          "current:2:http://127.0.0.1:8766/b/guide.html | User guide | "
                          "http://127.0.0.1:8766/b/guide.html#part-2 | Default | current | now"));
  // Merging leaves one record per page.
  EXPECT_EQ(filter_records(records).size(), 2u);
}

TEST_F(RealProfileTabs, ScanPutsOpenTabsFirstAndMergesTheirVisits) {
  ScanOptions options;
  options.root = root();
  options.hours = 87600;
  options.now = NOW;
  options.include_duplicates = true;
  options.current_titles = {"Einkaufsliste", "(2) Inbox", "Unknown page"};
  std::vector<TabRecord> all = scan_recent_tabs(options);
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(describe(all[0]),
            "current:0:file:///tmp/fixture-docs-b/Einkaufsliste.html | Einkaufsliste | "
            "file:///tmp/fixture-docs-b/Einkaufsliste.html | Profile 1 | current | now");
  EXPECT_EQ(all[1].url(), "http://127.0.0.1:8766/b/mail/inbox.html");
  EXPECT_TRUE(all[1].is_current());
  EXPECT_FALSE(all[2].is_current());

  // Merged, each open page stays once, marked open, and no other record
  // keeps a title with the key "inbox".
  std::vector<TabRecord> merged = filter_records(all);
  int einkauf = 0;
  int inbox = 0;
  for (const TabRecord& r : merged) {
    if (r.url().find("Einkaufsliste") != std::string::npos) {
      ++einkauf;
      EXPECT_TRUE(r.is_current());
    }
    if (normalize_tab_title(r.title()) == "inbox") {
      ++inbox;
      EXPECT_TRUE(r.is_current());
    }
  }
  EXPECT_EQ(einkauf, 1);
  EXPECT_EQ(inbox, 1);
}

TEST_F(RealProfileTabs, ProfileFilterLimitsTheLookup) {
  ScanOptions options;
  options.hours = 87600;
  options.now = NOW;
  options.include_duplicates = true;
  options.profile_keys = std::set<std::string>{"Profile 1"};
  options.current_titles = {"\U0001F680 Launch checklist \u2705", "example.org/x"};
  std::vector<TabRecord> all = scan_recent_tabs(options);
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0].profile_key(), "Profile 1");
  EXPECT_EQ(all[1].profile_key(), "current");
  EXPECT_EQ(all[1].url(), "https://example.org/x");
}

// Each browser's open tabs are looked up in its own profiles only: the same
// pages in Chrome's and Edge's History stay each browser's; titles of Chrome
// alone give what the titles without a browser gave.
TEST_F(RealProfileTabs, EachBrowsersTitlesMatchItsOwnProfiles) {
  ScanOptions options;
  options.hours = 87600;
  options.now = NOW;
  options.include_duplicates = true;
  options.root = root();
  options.current_titles = {"Einkaufsliste", "(2) Inbox", "Unknown page"};
  const std::vector<std::string> merged = describe_all(scan_recent_tabs(options));
  options.current_titles.clear();
  options.current_titles_by_browser = {
      {BrowserId::chrome, {"Einkaufsliste", "(2) Inbox", "Unknown page"}}};
  EXPECT_EQ(describe_all(scan_recent_tabs(options)), merged);

  test::copy_browser_data(root(), appdata_ / "Microsoft" / "Edge" / "User Data");
  options.root.reset();
  options.current_titles_by_browser = {{BrowserId::chrome, {"(2) Inbox"}},
                                       {BrowserId::edge, {"Einkaufsliste"}}};
  std::vector<TabRecord> all = scan_recent_tabs(options);
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0].url(), "http://127.0.0.1:8766/b/mail/inbox.html");
  EXPECT_EQ(all[0].profile_key(), "Default");
  EXPECT_EQ(describe(all[1]),
            "current:1:file:///tmp/fixture-docs-b/Einkaufsliste.html | Einkaufsliste | "
            "file:///tmp/fixture-docs-b/Einkaufsliste.html | Edge:Profile 1 | current | now");
  // Without their browser the same titles take the first profile's pages.
  options.current_titles_by_browser.clear();
  options.current_titles = {"Einkaufsliste"};
  all = scan_recent_tabs(options);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0].profile_key(), "Profile 1");
}

// ---------------------------------------------------------------- single rules

const std::int64_t T1 = chrome_time("2026-12-15 10:00:00");
const std::int64_t T2 = chrome_time("2026-12-15 11:00:00");

TEST(CurrentRowsQuery, OneStatementWithSortedParameters) {
  std::optional<CurrentRowsQuery> query = current_rows_query(
      {"(3)\u00a0Inbox", "b  page \u2014 Netzwerkfehler", "example.com/a", "(3) Inbox"});
  ASSERT_TRUE(query);
  EXPECT_EQ(
      query->sql,
      "SELECT u.url, COALESCE(NULLIF(u.title, ''), u.url), u.last_visit_time FROM urls AS u WHERE "
      "u.title COLLATE NOCASE IN (?,?,?,?) OR u.url IN (?) OR u.title LIKE ? "
      "ORDER BY u.last_visit_time DESC");
  EXPECT_THAT(query->parameters, ElementsAre("(3) Inbox", "b page", "b page \u2014 Netzwerkfehler",
                                             "example.com/a", "https://example.com/a", "%) Inbox"));
  EXPECT_FALSE(current_rows_query({}));
  EXPECT_FALSE(current_rows_query({" \u3000 "}));
}

TEST(CurrentTabs, LikeWildcardsInTheTitleAreNotEscaped) {
  TempFolder root;
  make_profile(root.path(), "Default",
               {{"https://a.example/1", "(1) Inbox", T1},
                {"https://a.example/2", "(7) 100 tickets sold", T1},
                {"https://a.example/3", "(9) Unrelated", T2}});
  ScopedEnv local("LOCALAPPDATA", root.path().string());
  BrowserProfile profile = detect_profiles(root.path())[0];
  // "_" stands for any one character and "%" for any run of them.
  HistoryRows rows = read_current_rows(profile, {"(4) In_ox", "(2) 100% sold"});
  std::vector<std::string> titles;
  for (const HistoryRow& row : rows) titles.push_back(row.title);
  EXPECT_THAT(titles, ElementsAre("(1) Inbox", "(7) 100 tickets sold"));
  // Rows found only through a wildcard give no open tab: their title keys differ.
  EXPECT_TRUE(resolve_current_tabs({"(4) In_ox"}, {profile}, NOW).empty());
}

TEST(CurrentTabs, NocaseMatchesAsciiOnlyButTitleKeysFoldFully) {
  TempFolder root;
  make_profile(root.path(), "Default",
               {{"https://a.example/1", "STRASSE", T1}, {"https://a.example/2", "\u00c4rger", T1}});
  ScopedEnv local("LOCALAPPDATA", root.path().string());
  std::vector<BrowserProfile> profiles = detect_profiles(root.path());
  EXPECT_EQ(resolve_current_tabs({"strasse"}, profiles, NOW).size(), 1u);
  // SQLite's NOCASE does not fold Ä, so the row is never read.
  EXPECT_TRUE(resolve_current_tabs({"\u00e4rger"}, profiles, NOW).empty());
}

TEST(CurrentTabs, SameTitleInTwoProfiles) {
  TempFolder root;
  make_profile(root.path(), "Default",
               {{"https://a.example/old", "Shared", T1}, {"https://a.example/tie1", "Tie", T1}});
  make_profile(root.path(), "Profile 1",
               {{"https://b.example/new", "Shared", T2}, {"https://b.example/tie2", "Tie", T1}});
  ScopedEnv local("LOCALAPPDATA", root.path().string());
  std::vector<TabRecord> records =
      resolve_current_tabs({"Shared", "Tie"}, detect_profiles(root.path()), NOW);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].url(), "https://b.example/new");  // the later visit
  EXPECT_EQ(records[0].profile_key(), "Profile 1");
  EXPECT_EQ(records[1].url(), "https://a.example/tie1");  // equal times: the first profile
}

TEST(CurrentTabs, ShownAddressFoundInHistoryOrMadeUp) {
  TempFolder root;
  make_profile(root.path(), "Default", {{"https://example.com/path", std::nullopt, T1}});
  ScopedEnv local("LOCALAPPDATA", root.path().string());
  std::vector<BrowserProfile> profiles = detect_profiles(root.path());
  EXPECT_THAT(
      describe_all(resolve_current_tabs({"example.com/path"}, profiles, NOW)),
      ElementsAre(
          "current:0:https://example.com/path | example.com/path | https://example.com/path | "
          "Default | current | now"));
  // Unknown to History: the raw title (inner white space kept, status removed).
  std::vector<TabRecord> made =
      resolve_current_tabs({" example.org/q  \u2013  Audiowiedergabe"}, profiles, NOW);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].url(), "https://example.org/q");
  EXPECT_EQ(made[0].title(), "example.org/q");
  EXPECT_EQ(made[0].profile_key(), "current");
  EXPECT_EQ(made[0].record_id().substr(0, 10), "current:0:");
  EXPECT_EQ(made[0].record_id().size(), 10u + 64u);
  // Titles that match nothing and show no address add nothing.
  EXPECT_TRUE(resolve_current_tabs({"Nothing like it", "no-dot-here"}, profiles, NOW).empty());
}

TEST(CurrentTabs, TitleShowingALocalFileOrShareIsNoAddress) {
  // A page sets its own title; only a web address in it may stand for the tab.
  const std::vector<std::string> titles = {"file:///C:/Users/A/secret.txt",
                                           "file://host/share/x.txt", "FILE://host/share/y.txt"};
  for (const std::string& title : titles) {
    SCOPED_TRACE(title);
    std::optional<CurrentRowsQuery> query = current_rows_query({title});
    ASSERT_TRUE(query);
    EXPECT_EQ(query->sql.find("u.url IN"), std::string::npos);
  }
  TempFolder root;
  make_profile(root.path(), "Default", {{"https://a.example/1", "Page", T1}});
  ScopedEnv local("LOCALAPPDATA", root.path().string());
  EXPECT_TRUE(resolve_current_tabs(titles, detect_profiles(root.path()), NOW).empty());
  // A web address shown as the title still makes its record.
  EXPECT_EQ(resolve_current_tabs({"http://b.example/x"}, detect_profiles(root.path()), NOW).size(),
            1u);
}

TEST(CurrentTabs, NoTitlesOpenNoDatabase) {
  TempFolder root;
  fs::create_directories(root / "Default");
  write_file(root / "Default" / "History", "this is not a database, and reading it would fail");
  ScopedEnv local("LOCALAPPDATA", root.path().string());
  std::vector<BrowserProfile> profiles = detect_profiles(root.path());
  EXPECT_TRUE(resolve_current_tabs({}, profiles, NOW).empty());
  EXPECT_TRUE(resolve_current_tabs({"   "}, profiles, NOW).empty());
  EXPECT_THROW(resolve_current_tabs({"Some title"}, profiles, NOW), DatabaseError);
  // A file that is no database is not copied: no temporary folder is made.
  EXPECT_FALSE(fs::exists(root / "Tabfinch" / "cache"));
}

TEST(CurrentTabs, LockedDatabaseIsReadFromACopy) {
  TempFolder root;
  make_profile(root.path(), "Default", {{"https://a.example/1", "Locked page", T1}});
  ScopedEnv local("LOCALAPPDATA", root.path().string());
  SQLite::Database holder((root / "Default" / "History").string(), SQLite::OPEN_READWRITE);
  holder.exec("PRAGMA locking_mode=EXCLUSIVE");
  holder.exec("BEGIN EXCLUSIVE");
  std::vector<TabRecord> records =
      resolve_current_tabs({"Locked page"}, detect_profiles(root.path()), NOW);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].url(), "https://a.example/1");
  EXPECT_TRUE(fs::is_empty(root / "Tabfinch" / "cache"));
  holder.exec("ROLLBACK");
}

TEST(CurrentTabs, ProfileWithoutHistoryAddsNothing) {
  TempFolder root;
  fs::create_directories(root / "Default" / "Sessions");
  ScopedEnv local("LOCALAPPDATA", root.path().string());
  EXPECT_TRUE(resolve_current_tabs({"Anything"}, detect_profiles(root.path()), NOW).empty());
}

}  // namespace
}  // namespace tabfinch
