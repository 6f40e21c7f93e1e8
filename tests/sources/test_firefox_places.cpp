#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "sources/firefox_places.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/time.h"
#include "testing/firefox_fixtures.h"
#include "testing/helpers.h"

namespace tabfinch {
namespace {

using test::TempFolder;

const fs::path FIXTURES = test::FIREFOX_FIXTURES;
using test::gunzip;
// The fixtures were made on 2027-01-04 at about 12:49 UTC.
const Instant BEFORE_ALL = instant_from_micros(1799020800LL * 1000000);  // 2027-01-04 00:00 UTC
const std::string BASE = "http://127.0.0.1:";

// The profile of a running browser: places.sqlite with its write-ahead log.
void lay_running_profile(const fs::path& profile) {
  fs::create_directories(profile);
  gunzip(FIXTURES / "running/places.sqlite.gz", profile / "places.sqlite");
  gunzip(FIXTURES / "running/places.sqlite-wal.gz", profile / "places.sqlite-wal");
}

// The page path of each visit ("/alpha"), newest first.
std::vector<std::string> paths_of(const HistoryVisits& read) {
  std::vector<std::string> paths;
  for (const HistoryVisit& visit : read.visits) {
    const std::string& url = read.pages.at(static_cast<std::size_t>(visit.page)).url;
    paths.push_back(url.substr(url.find('/', BASE.size())));
  }
  return paths;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

TEST(FirefoxPlaces, ReadsTheVisitsOfARunningBrowserWithThoseOnlyInItsLog) {
  TempFolder temp;
  // A data folder of its own: tests running beside it make copies too.
  test::ScopedEnv data("LOCALAPPDATA", (temp / "appdata").string());
  fs::path profile = temp / "profile";
  lay_running_profile(profile);
  std::set<std::string> before = names_in(profile);

  PlacesVisits read = read_places_visits(profile, BEFORE_ALL);

  EXPECT_FALSE(read.unreadable);
  // The last three visits live only in the -wal file, which a copy without
  // it would miss.
  EXPECT_EQ(paths_of(read.visits),
            (std::vector<std::string>{"/window-two", "/window-one", "/closed-tab", "/zeta",
                                      "/epsilon", "/delta", "/pinned", "/gamma", "/beta",
                                      "/alpha"}));
  ASSERT_EQ(read.visits.pages.size(), 10u);
  const HistoryVisit& newest = read.visits.visits.front();
  const HistoryPage& page = read.visits.pages[static_cast<std::size_t>(newest.page)];
  EXPECT_EQ(page.title, "Page window-two");
  // Microseconds since 1970 become Chrome time.
  EXPECT_EQ(chrome_time_to_datetime(newest.chrome_time), instant_from_micros(1799066961508715LL));
  EXPECT_EQ(newest.visit_id, 10);
  // The profile is never written: no -shm or journal appears beside it.
  EXPECT_EQ(names_in(profile), before);
  // The copy is gone.
  for (const auto& entry : fs::directory_iterator(history_copy_dir())) {
    EXPECT_NE(entry.path().filename().string().rfind("history-places-", 0), 0u) << entry.path();
  }
}

TEST(FirefoxPlaces, ADatabaseThatTheBrowserHoldsIsReadFromItsCopy) {
  TempFolder temp;
  fs::path profile = temp / "profile";
  lay_running_profile(profile);
  // As the browser holds it: exclusive locking, a write transaction open.
  SQLite::Database holder(profile / "places.sqlite", SQLite::OPEN_READWRITE);
  holder.exec("PRAGMA locking_mode=EXCLUSIVE");
  holder.exec("BEGIN EXCLUSIVE");
  holder.exec("UPDATE moz_places SET title = 'Not yet committed' WHERE id = 1");
  EXPECT_THROW(
      {
        SQLite::Database other(profile / "places.sqlite", SQLite::OPEN_READONLY);
        other.exec("SELECT count(*) FROM moz_places");
      },
      SQLite::Exception);

  PlacesVisits read = read_places_visits(profile, BEFORE_ALL);

  EXPECT_FALSE(read.unreadable);
  EXPECT_EQ(read.visits.visits.size(), 10u);
  for (const HistoryPage& page : read.visits.pages) EXPECT_NE(page.title, "Not yet committed");
  holder.exec("ROLLBACK");
}

TEST(FirefoxPlaces, LeavesOutHiddenPlacesUnseenVisitTypesAndOlderVisits) {
  TempFolder temp;
  fs::path profile = temp / "profile";
  fs::create_directories(profile);
  gunzip(FIXTURES / "closed/places.sqlite.gz", profile / "places.sqlite");
  {
    // The browser's own schema, with visits of every kind added.
    SQLite::Database db(profile / "places.sqlite", SQLite::OPEN_READWRITE);
    db.exec("PRAGMA journal_mode=DELETE");
    db.exec(
        "INSERT INTO moz_places (id, url, title, hidden, guid) VALUES "
        "(100, 'https://seen.example/', NULL, 0, 'aaaaaaaaaaa1'),"
        "(101, 'https://hidden.example/', 'Hidden', 1, 'aaaaaaaaaaa2'),"
        "(102, 'https://kinds.example/', '', 0, 'aaaaaaaaaaa3')");
    const std::int64_t t = 1799070000000000LL;
    db.exec("INSERT INTO moz_historyvisits (id, place_id, visit_date, visit_type) VALUES "
            "(100, 100, " + std::to_string(t) + ", 2),"          // typed: kept
            "(101, 101, " + std::to_string(t + 1) + ", 1),"      // hidden place
            "(102, 102, " + std::to_string(t + 2) + ", 4),"      // embed
            "(103, 102, " + std::to_string(t + 3) + ", 7),"      // download
            "(104, 102, " + std::to_string(t + 4) + ", 8),"      // framed link
            "(105, 102, " + std::to_string(t + 5) + ", 9),"      // reload: kept
            "(106, 100, 1000000, 1)");                            // 1970: before the period
  }

  PlacesVisits read = read_places_visits(profile, BEFORE_ALL);

  ASSERT_GE(read.visits.visits.size(), 2u);
  const HistoryVisit& reload = read.visits.visits[0];
  const HistoryVisit& typed = read.visits.visits[1];
  EXPECT_EQ(reload.visit_id, 105);
  EXPECT_EQ(typed.visit_id, 100);
  // A place without a title is titled by its address.
  EXPECT_EQ(read.visits.pages[static_cast<std::size_t>(reload.page)].title,
            "https://kinds.example/");
  EXPECT_EQ(read.visits.pages[static_cast<std::size_t>(typed.page)].title,
            "https://seen.example/");
  EXPECT_EQ(read.visits.visits.size(), 12u);  // the ten of the browser, and these two
  for (const HistoryVisit& visit : read.visits.visits) {
    EXPECT_LT(visit.visit_id, 106);
    EXPECT_TRUE(visit.visit_id < 101 || visit.visit_id == 105) << visit.visit_id;
  }
}

TEST(FirefoxPlaces, AFileThatIsNoReadablePlacesDatabaseIsNamedAndEndsOnlyItself) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The storage encryption keeps SQLite's header and scrambles the pages.
  std::string scrambled = std::string("SQLite format 3\0", 16);
  for (int i = 0; i < 8192; ++i) scrambled.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  std::vector<Case> cases = {
      {"scrambled pages", scrambled},
      {"not a database", std::string(4096, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    write_file(temp / "places.sqlite", c.bytes);
    PlacesVisits read = read_places_visits(temp.path(), BEFORE_ALL);
    EXPECT_TRUE(read.unreadable);
    EXPECT_TRUE(read.visits.visits.empty());
  }
  // A database of another schema is no places database either.
  TempFolder temp;
  test::write_history(temp / "places.sqlite", {{"https://a.example/", "A", 13400000000000000}});
  EXPECT_TRUE(read_places_visits(temp.path(), BEFORE_ALL).unreadable);
}

TEST(FirefoxPlaces, NoFileOrAFolderOfItsNameGivesNothing) {
  TempFolder temp;
  PlacesVisits none = read_places_visits(temp.path(), BEFORE_ALL);
  EXPECT_FALSE(none.unreadable);
  EXPECT_TRUE(none.visits.visits.empty());
  fs::create_directory(temp / "places.sqlite");
  PlacesVisits folder = read_places_visits(temp.path(), BEFORE_ALL);
  EXPECT_FALSE(folder.unreadable);
  EXPECT_TRUE(folder.visits.visits.empty());
}

}  // namespace
}  // namespace tabfinch
