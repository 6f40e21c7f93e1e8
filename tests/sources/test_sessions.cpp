/*
 * Checks how session and tab-restore files in the SNSS format become entries, from the header and
 * the single command up to a profile folder and a complete scan. Files built in memory with Snss
 * go through session_entries or tabs_entries, which fix the name, the file time and the start of
 * the period, and the resulting ids, addresses and times are compared. The RealFiles tests work on
 * a copied browser folder and must set its modification times before reading, because a file's
 * time decides whether it counts and dates entries that have no usable time. The order of commands
 * within a built file matters, since later commands can override earlier ones. The last part
 * repeats the reading with the command numbers and habits of other browsers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "scan/scan.h"
#include "sources/history.h"
#include "sources/sessions_internal.h"
#include "support/errors.h"
#include "support/files.h"
#include "testing/helpers.h"
#include "testing/snss.h"

namespace tabfinch {
namespace {

using test::TempFolder;

using namespace test::snss;

std::int64_t ct(const std::string& utc) { return test::chrome_time(utc); }
// Goes through Chrome time, so an expected instant takes the same conversion as the times stored
// in the files. Fractions in the text are kept down to the microsecond.
Instant at(const std::string& utc) { return chrome_time_to_datetime(ct(utc)); }

// The file system clock may have another epoch than the system clock, so the instant has to be
// converted before it is set.
void set_mtime(const fs::path& path, Instant when) {
  fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

// The time is set after the content, because writing the file would replace it with the current
// time.
void write_snss(const fs::path& path, const std::string& bytes, Instant mtime) {
  write_file(path, bytes);
  set_mtime(path, mtime);
}

// SINCE lies exactly one day before FILE_TIME. Tests of the boundary use 09:59:59 and 10:00:00 on
// the 14th to stand just outside and just inside the period.
const Instant FILE_TIME = at("2026-12-15 10:00:00");
const Instant SINCE = at("2026-12-14 10:00:00");

// The name given here becomes the middle part of the record ids, as in "session:Session_1:20".
// With no format given, the file is read with Chrome's command numbers.
std::vector<SessionEntry> session_entries(const Snss& snss, Instant since = SINCE) {
  return session_file_entries(snss.bytes(), "Session_1", FILE_TIME, since);
}

// The counterpart for tab-restore files, whose ids start with "closed:" and end in the whole
// seconds of the entry's time.
std::vector<SessionEntry> tabs_entries(const Snss& snss, Instant since = SINCE) {
  return tabs_file_entries(snss.bytes(), "Tabs_1", FILE_TIME, since);
}

std::vector<std::string> urls_of(const std::vector<SessionEntry>& entries) {
  std::vector<std::string> urls;
  for (const SessionEntry& e : entries) urls.push_back(e.url);
  return urls;
}

std::vector<std::string> ids_of(const std::vector<SessionEntry>& entries) {
  std::vector<std::string> ids;
  for (const SessionEntry& e : entries) ids.push_back(e.record_id);
  return ids;
}

std::string url(int n) { return "https://example.org/" + std::to_string(n); }

// ---- The real browser's files ----

const fs::path FIXTURE_DATA = fs::path("Google") / "Chrome" / "User Data";

// Modification times as the browser left them (a copy gets the copy time).
void restore_fixture_times(const fs::path& appdata) {
  // These times steer the results: with a period from 04:17:11 the first Session file, from
  // 04:17:10, drops out while the Tabs file from 04:17:12 stays.
  const std::pair<const char*, const char*> times[] = {
      {"Default/Sessions/Session_13441781821028501", "2026-12-15 04:17:10"},
      {"Default/Sessions/Session_13441781857192795", "2026-12-15 04:18:20"},
      {"Default/Sessions/Session_13441781906076301", "2026-12-15 04:18:37"},
      {"Default/Sessions/Tabs_13441781830235080", "2026-12-15 04:17:12"},
      {"Default/Sessions/Tabs_13441781857555742", "2026-12-15 04:18:40"},
      {"Profile 1/Sessions/Session_13441781839047623", "2026-12-15 04:17:26"},
      {"Profile 1/Sessions/Tabs_13441781848271046", "2026-12-15 04:17:30"},
  };
  for (const auto& [file, time] : times) set_mtime(appdata / FIXTURE_DATA / file, at(time));
}

// GoogleTest builds a new fixture object for each test, so each one has its own copy of the
// browser folder and may add files to it without touching the others.
class RealFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The copy must come first, since copying gives the files new times that the next step
    // overwrites.
    test::copy_fixture_appdata(dir_.path());
    restore_fixture_times(dir_.path());
  }
  fs::path sessions(const std::string& profile) const {
    return dir_.path() / FIXTURE_DATA / profile / "Sessions";
  }
  fs::path profile(const std::string& key) const { return dir_.path() / FIXTURE_DATA / key; }

  TempFolder dir_;
};

// One expected entry as plain texts. The time is given in UTC and converted by at() when it is
// compared.
struct Expected {
  const char* record_id;
  const char* url;
  const char* title;  // nullptr: the title is empty, so the address stands in
  const char* utc;
};

void expect_entries(const std::vector<SessionEntry>& actual,
                    const std::vector<Expected>& expected) {
  // Protects the indexing below. A failed ASSERT leaves just this helper, so the calling test goes
  // on with its next statement. The printed ids show which entry is missing or extra.
  ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(ids_of(actual));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].record_id);
    EXPECT_EQ(actual[i].record_id, expected[i].record_id);
    EXPECT_EQ(actual[i].url, expected[i].url);
    // The choice between the two pointers expresses the rule that a tab without a title shows its
    // address.
    EXPECT_EQ(actual[i].title, expected[i].title ? expected[i].title : expected[i].url);
    EXPECT_EQ(actual[i].occurred_at, at(expected[i].utc));
  }
}

// The period starts at 04:00, before the tabs' own times, so each entry keeps the time stored in
// the file and the file time does not appear.
TEST_F(RealFiles, SessionFileAfterTheRewriteListsTheOpenTabsWithTheirTitles) {
  // Tab 427229307 and the window 427229314 with its three tabs were closed;
  // tab 427229301 went back, so its selected navigation (1) is not its highest (2).
  expect_entries(
      read_session_file(sessions("Default") / "Session_13441781906076301",
                        at("2026-12-15 04:00:00")),
      {
          {"session:Session_13441781906076301:427229309",
           "http://127.0.0.1:8766/b/inbox.html?user=1", "(3) Inbox", "2026-12-15 04:18:25.412213"},
          {"session:Session_13441781906076301:427229310", "http://127.0.0.1:8766/b/mail/inbox.html",
           "(1) Inbox", "2026-12-15 04:18:25.534270"},
          {"session:Session_13441781906076301:427229311",
           "http://127.0.0.1:8766/b/guide.html?utm_source=x", "User guide",
           "2026-12-15 04:18:25.648877"},
          {"session:Session_13441781906076301:427229312",
           "http://127.0.0.1:8766/b/guide.html#part-2", "User guide", "2026-12-15 04:18:25.771590"},
          {"session:Session_13441781906076301:427229313", "http://localhost:8766/b/Host.html",
           "Host case test", "2026-12-15 04:18:25.898424"},
          {"session:Session_13441781906076301:427229301", "http://127.0.0.1:8766/b/rocket.html",
           "\xF0\x9F\x9A\x80 Launch checklist \xE2\x9C\x85", "2026-12-15 04:18:35.375745"},
          {"session:Session_13441781906076301:427229305", "http://127.0.0.1:8766/b/quote.html",
           "Notes; \"quoted\" text", "2026-12-15 04:18:25.061165"},
          {"session:Session_13441781906076301:427229306", "http://127.0.0.1:8766/b/untitled.html",
           nullptr, "2026-12-15 04:18:32.233129"},
      });
}

TEST_F(RealFiles, ProfileFolderGivesSessionFilesThenTabsFilesInNameOrder) {
  // The last part of a closed entry's id is its time in whole seconds. 04:17:30.847149 gives
  // 1797308250, and the other tabs closed within that second share the number and differ by their
  // tab id.
  expect_entries(
      read_profile_sessions(profile("Profile 1"), at("2026-12-15 04:00:00")),
      {
          {"session:Session_13441781839047623:427229239", "http://127.0.0.1:8766/b/p1/garden.html",
           nullptr, "2026-12-15 04:17:25.786946"},
          {"session:Session_13441781839047623:427229242",
           "file:///tmp/fixture-docs-b/Einkaufsliste.html", nullptr, "2026-12-15 04:17:21.629559"},
          {"session:Session_13441781839047623:427229243", "http://127.0.0.1:8766/b/rocket.html",
           nullptr, "2026-12-15 04:17:23.763403"},
          {"closed:Tabs_13441781848271046:427229244:1797308245",
           "http://127.0.0.1:8766/b/p1/news.html",
           "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\xAE\xE3\x83\x8B\xE3\x83\xA5\xE3\x83\xBC\xE3\x82\xB9",
           "2026-12-15 04:17:25.770502"},
          {"closed:Tabs_13441781848271046:427229246:1797308250",
           "file:///tmp/fixture-docs-b/Einkaufsliste.html", "Einkaufsliste",
           "2026-12-15 04:17:30.847149"},
          {"closed:Tabs_13441781848271046:427229247:1797308250",
           "http://127.0.0.1:8766/b/rocket.html", "\xF0\x9F\x9A\x80 Launch checklist \xE2\x9C\x85",
           "2026-12-15 04:17:30.847197"},
          {"closed:Tabs_13441781848271046:427229249:1797308250",
           "http://127.0.0.1:8766/b/p1/garden.html",
           "Gartenplanung f\xC3\xBCr Fr\xC3\xBChling \xF0\x9F\x8C\xB7",
           "2026-12-15 04:17:30.900597"},
      });
}

TEST_F(RealFiles, TabsFileListsClosedTabsAndTheShutdownWindows) {
  // Entry 427229304 has no closed time: its selected navigation's own time counts.
  expect_entries(
      read_tabs_file(sessions("Default") / "Tabs_13441781857555742", at("2026-12-15 04:00:00")),
      {
          {"closed:Tabs_13441781857555742:427229302:1797308227",
           "http://127.0.0.1:8766/b/rocket.html", "\xF0\x9F\x9A\x80 Launch checklist \xE2\x9C\x85",
           "2026-12-15 04:17:07.732122"},
          {"closed:Tabs_13441781857555742:427229304:1797308223",
           "http://127.0.0.1:8766/b/muenchen.html",
           "M\xC3\xBCnchen: Stra\xC3\x9F"
           "enfest am Wochenende",
           "2026-12-15 04:17:03.750183"},
          {"closed:Tabs_13441781857555742:427229318:1797308312", "http://127.0.0.1:8766/b/lf.html",
           "Two lines", "2026-12-15 04:18:32.224682"},
          {"closed:Tabs_13441781857555742:427229320:1797308313",
           "http://127.0.0.1:8766/b/list?b=2&a=1", "Sorted list", "2026-12-15 04:18:33.779687"},
          {"closed:Tabs_13441781857555742:427229321:1797308313",
           "http://127.0.0.1:8766/b/list?a=1&b=2", "Sorted list", "2026-12-15 04:18:33.779720"},
          {"closed:Tabs_13441781857555742:427229322:1797308313",
           "file:///tmp/fixture-docs-b/ohne%20Titel.html", nullptr, "2026-12-15 04:18:33.779739"},
          {"closed:Tabs_13441781857555742:427229324:1797308319",
           "http://127.0.0.1:8766/b/inbox.html?user=1", "(3) Inbox", "2026-12-15 04:18:39.959017"},
          {"closed:Tabs_13441781857555742:427229325:1797308319",
           "http://127.0.0.1:8766/b/mail/inbox.html", "(1) Inbox", "2026-12-15 04:18:39.959084"},
          {"closed:Tabs_13441781857555742:427229326:1797308319",
           "http://127.0.0.1:8766/b/guide.html?utm_source=x", "User guide",
           "2026-12-15 04:18:39.959103"},
          {"closed:Tabs_13441781857555742:427229327:1797308319",
           "http://127.0.0.1:8766/b/guide.html#part-2", "User guide", "2026-12-15 04:18:39.959135"},
          {"closed:Tabs_13441781857555742:427229328:1797308319",
           "http://localhost:8766/b/Host.html", "Host case test", "2026-12-15 04:18:39.959156"},
          {"closed:Tabs_13441781857555742:427229330:1797308320",
           "http://127.0.0.1:8766/b/rocket.html", "\xF0\x9F\x9A\x80 Launch checklist \xE2\x9C\x85",
           "2026-12-15 04:18:40.037466"},
          {"closed:Tabs_13441781857555742:427229331:1797308320",
           "http://127.0.0.1:8766/b/quote.html", "Notes; \"quoted\" text",
           "2026-12-15 04:18:40.037500"},
          {"closed:Tabs_13441781857555742:427229332:1797308320",
           "http://127.0.0.1:8766/b/untitled.html", nullptr, "2026-12-15 04:18:40.037533"},
      });
}

TEST_F(RealFiles, FirstSessionLeavesOutTheClosedTabAndTheTabsFileChoosesTheSelectedNavigation) {
  // The start is one second after the time of the oldest Session file, so one call shows both
  // rules: a whole file left out by its time, and single entries left out of a file that counts.
  auto entries = read_profile_sessions(profile("Default"), at("2026-12-15 04:17:11"));
  // Session files modified before 04:17:11 count no more; the Tabs entries
  // closed before it are left out.
  std::vector<std::string> ids = ids_of(entries);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "session:Session_13441781821028501:427229183"), 0);
  EXPECT_EQ(
      std::count(ids.begin(), ids.end(), "closed:Tabs_13441781830235080:427229187:1797308232"), 1);
  EXPECT_EQ(
      std::count(ids.begin(), ids.end(), "closed:Tabs_13441781830235080:427229185:1797308227"), 0);
  // In reading order: 12 and 8 open tabs of the two later Session files, 1 of the 2 entries of the
  // first Tabs file, and 12 of the 14 of the second, whose first two closed at 04:17:07 and
  // 04:17:03.
  EXPECT_EQ(entries.size(), 12u + 8u + 1u + 12u);

  // With an earlier start the same file does yield its one tab, so the zero count above comes from
  // the file's time and not from its content.
  expect_entries(
      read_session_file(sessions("Default") / "Session_13441781821028501",
                        at("2026-12-15 04:00:00")),
      {{"session:Session_13441781821028501:427229183", "http://127.0.0.1:8766/b/muenchen.html",
        nullptr, "2026-12-15 04:17:07.749150"}});
  expect_entries(
      read_tabs_file(sessions("Default") / "Tabs_13441781830235080", at("2026-12-15 04:00:00")),
      {{"closed:Tabs_13441781830235080:427229185:1797308227", "http://127.0.0.1:8766/b/rocket.html",
        "\xF0\x9F\x9A\x80 Launch checklist \xE2\x9C\x85", "2026-12-15 04:17:07.732122"},
       {"closed:Tabs_13441781830235080:427229187:1797308232",
        "http://127.0.0.1:8766/b/muenchen.html",
        "M\xC3\xBCnchen: Stra\xC3\x9F"
        "enfest am Wochenende",
        "2026-12-15 04:17:12.795781"}});
}

TEST_F(RealFiles, TabActiveBeforeThePeriodIsDatedAtTheFileTime) {
  // Tab 427229305 was last active at 04:18:25.061165, the file is from 04:18:37.
  auto entries = read_session_file(sessions("Default") / "Session_13441781906076301",
                                   at("2026-12-15 04:18:30"));
  ASSERT_EQ(entries.size(), 8u);
  // This tab was active at 04:18:35, after the start of the period, and therefore keeps its own
  // time in the same file.
  EXPECT_EQ(entries[5].record_id, "session:Session_13441781906076301:427229301");
  EXPECT_EQ(entries[5].occurred_at, at("2026-12-15 04:18:35.375745"));
  EXPECT_EQ(entries[6].record_id, "session:Session_13441781906076301:427229305");
  // The tab was still open when the file was written, so it is kept and gets the file's time. A
  // closed tab with such an early time would be left out.
  EXPECT_EQ(entries[6].occurred_at, at("2026-12-15 04:18:37"));
}

TEST_F(RealFiles, ScanReportsSessionEntriesUnderTheProfileKey) {
  // A tab whose address has no canonical form is dropped by the scan.
  write_snss(
      sessions("Profile 1") / "Session_99",
      Snss().window(5, 77).nav({77, 0, "chrome://newtab/", u"New Tab", std::nullopt}).bytes(),
      at("2026-12-15 04:30:00"));
  ScanOptions options;
  options.hours = 24;
  options.root = dir_.path() / FIXTURE_DATA;
  // A fixed present makes the result independent of the clock. With 24 hours the period starts at
  // 05:00 the day before, and the fixture's files fall within it.
  options.now = at("2026-12-15 05:00:00");
  // Addresses such as rocket.html occur in several files. Merging them would make the count of ids
  // below meaningless.
  options.include_duplicates = true;
  std::vector<TabRecord> records = scan_recent_tabs(options);

  std::vector<std::string> ids;
  for (const TabRecord& r : records) {
    const std::string id = r.record_id();
    // The scan returns records from other sources too. Those of session and tab-restore files are
    // recognised by the second part of their id.
    if (id.find(":session:") == std::string::npos && id.find(":closed:") == std::string::npos)
      continue;
    ids.push_back(r.record_id());
    // rfind with position 0 can match nowhere but at the start, so this tests for a prefix.
    EXPECT_EQ(r.record_id().rfind(r.profile_key() + ":", 0), 0u) << r.record_id();
    // "?" stands in where an address has no canonical form, so a record that should have been
    // dropped cannot compare equal by two empty values.
    EXPECT_EQ(r.canonical_url(), canonicalize_url(r.url()).value_or("?"));
  }
  // Default has 1, 12 and 8 open tabs and 2 and 14 closed ones, Profile 1 has 3 and 4. The added
  // Session_99 contributes nothing.
  EXPECT_EQ(ids.size(), 1u + 12 + 8 + 2 + 14 + 3 + 4);
  // Returns a pointer into records, which stays valid as long as the vector is not changed, or
  // nullptr where the id is absent.
  auto find = [&](const std::string& id) -> const TabRecord* {
    for (const TabRecord& r : records) {
      if (r.record_id() == id) return &r;
    }
    return nullptr;
  };
  const TabRecord* back = find("Default:session:Session_13441781906076301:427229301");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->url(), "http://127.0.0.1:8766/b/rocket.html");
  EXPECT_EQ(back->title(), "\xF0\x9F\x9A\x80 Launch checklist \xE2\x9C\x85");
  EXPECT_EQ(back->profile_key(), "Default");
  EXPECT_EQ(back->visited_at(), at("2026-12-15 04:18:35.375745"));
  const TabRecord* closed = find("Profile 1:closed:Tabs_13441781848271046:427229244:1797308245");
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(closed->profile_key(), "Profile 1");
  EXPECT_EQ(closed->url(), "http://127.0.0.1:8766/b/p1/news.html");
  EXPECT_EQ(find("Profile 1:session:Session_99:77"), nullptr);
}

// ---- Header and command walk ----

std::size_t command_count(const std::string& bytes) {
  std::size_t n = 0;
  // The commands are counted by walking them, so the number shows at which one the walk ended.
  for (const SnssCommand& c : SnssCommands(bytes)) {
    (void)c;
    ++n;
  }
  return n;
}

TEST(SnssCommands, HeaderDecidesWhetherAnythingIsRead) {
  // The header is eight bytes, four of magic and four of version. Cutting it off leaves a command
  // that can be put behind other headers.
  const std::string one_tab = Snss().window(1, 1).bytes().substr(8);
  // Versions 0 to 4 count as readable by these cases' two ends, while 5 yields nothing. The
  // largest 32-bit version would slip through if it were compared as a signed number, where it is
  // -1.
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t commands;
  } cases[] = {
      {"empty", "", 0},
      {"seven bytes", std::string("SNSS\x03\x00\x00", 7), 0},
      {"header only", Snss().bytes(), 0},
      {"wrong magic", "SNSX" + le32(3) + one_tab, 0},
      {"lower-case magic", "snss" + le32(3) + one_tab, 0},
      {"version 0", Snss(0).bytes() + one_tab, 1},
      {"version 4", Snss(4).bytes() + one_tab, 1},
      {"version 5", Snss(5).bytes() + one_tab, 0},
      {"version 2^32-1", Snss(0xFFFFFFFFu).bytes() + one_tab, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(command_count(c.bytes), c.commands) << c.name;
}

TEST(SnssCommands, WalkStopsAtTheFirstDamagedCommand) {
  const std::string good = Snss().nav({1, 0, url(1)}).nav({2, 0, url(2)}).bytes();
  // A command is a 16-bit size, an id byte and the payload, and the size includes the id byte.
  // Size 1 is therefore a whole command with an empty payload, which makes three, while size 0 has
  // no room for an id and ends the walk before the good command behind it.
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t commands;
  } cases[] = {
      {"intact", good, 2},
      {"size field only", good + le16(9), 2},
      {"one byte left", good + "\x05", 2},
      {"size 0 before a good command",
       good + le16(0) + "\x06" + Snss().nav({3, 0, url(3)}).bytes().substr(8), 2},
      {"size past the end", good + le16(200) + "\x06" + std::string(50, 'x'), 2},
      {"last command cut by one byte", good.substr(0, good.size() - 1), 1},
      {"id byte with empty payload", good + le16(1) + "\x2A", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command_count(c.bytes), c.commands) << c.name;
    // What was read before the damage keeps its effect.
    std::size_t tabs = std::min<std::size_t>(c.commands, 2);
    // Snss writes a header of its own, so the eight bytes of the old one are removed. The third
    // command of the last case has id 0x2A and is no navigation, hence the cap of two tabs above.
    EXPECT_EQ(session_entries(Snss().raw(c.bytes.substr(8))).size(), tabs) << c.name;
  }
}

TEST(SnssCommands, FileCommandsComeFromOneRead) {
  TempFolder dir;
  write_snss(dir / "Session_1", Snss().window(3, 4).tab_closed(4).bytes(), FILE_TIME);
  std::vector<std::pair<int, std::string>> seen;
  // The object returned by read_snss_file lives until the loop ends. The payloads are copied into
  // strings because they are needed after that.
  for (const SnssCommand& c : read_snss_file(dir / "Session_1"))
    seen.emplace_back(c.id, std::string(c.payload));
  ASSERT_EQ(seen.size(), 2u);
  // Id 0 puts a tab into a window, with the window's id before the tab's. Id 16 closes a tab and
  // carries its id alone.
  EXPECT_EQ(seen[0], std::make_pair(0, le32(3) + le32(4)));
  EXPECT_EQ(seen[1], std::make_pair(16, le32(4)));
  // A missing file gives empty bytes instead of an error, and empty bytes hold no commands.
  EXPECT_EQ(command_count(std::string(read_snss_file(dir / "missing").bytes())), 0u);
}

// ---- Pickles and navigations ----

TEST(PickleReader, ReadsAlignedFieldsAndFailsPastTheEnd) {
  // Fields start at multiples of four. The number fills 0 to 4, the string with its length 4 to 13
  // and its padding up to 16, the two UTF-16 units with their length 16 to 24, and the last number
  // 24 to 32.
  std::string bytes = le32(-7) + pickle_string("abcde") + pickle_string16(u"\u00FCx") + le64(-2);
  PickleReader reader(bytes);
  EXPECT_EQ(reader.i32(), -7);
  EXPECT_EQ(reader.string(), "abcde");
  EXPECT_EQ(reader.position(), 16u);  // 4 + 4 + 5, aligned to 16
  EXPECT_EQ(reader.string16(), "\xC3\xBCx");
  EXPECT_EQ(reader.i64(), -2);
  // The last field ends exactly at the end of the data, so nothing is left over and the next read
  // must fail.
  EXPECT_FALSE(reader.has_more());
  try {
    reader.i32();
    FAIL() << "no error";
  } catch (const ValueError& error) {
    // The text of the error is part of what is checked, so rewording it in the reader breaks this
    // test.
    EXPECT_STREQ(error.what(), "truncated pickle");
  }
}

TEST(PickleReader, RejectsNegativeAndOverlongLengths) {
  // A negative length, one byte more than is there, and the largest positive length. For string16
  // the length counts units of two bytes, so 0x7FFFFFFF doubled does not fit in 32 bits and must
  // not wrap into a small or negative size.
  const std::string cases[] = {le32(-1) + "abcd", le32(5) + "abcd", le32(0x7FFFFFFF) + "abcd"};
  for (const std::string& bytes : cases) {
    EXPECT_THROW(PickleReader(bytes).string(), ValueError);
    EXPECT_THROW(PickleReader(bytes).string16(), ValueError);
  }
  EXPECT_THROW(PickleReader(le32(-1) + "abcd").string16(), ValueError);
  EXPECT_THROW(PickleReader("abc").i32(), ValueError);
  // Seven bytes are enough for a 32-bit field but one short of a 64-bit one.
  EXPECT_THROW(PickleReader("abcdefg").i64(), ValueError);
}

TEST(PickleReader, AlignmentMayStepPastTheEndAndTheNextReadFails) {
  std::string bytes = le32(1) + "a";  // 5 bytes: alignment moves to 8
  PickleReader reader(bytes);
  EXPECT_EQ(reader.string(), "a");
  EXPECT_EQ(reader.position(), 8u);
  // The position 8 is past the 5 bytes of data. Computed without a sign, 5 - 8 would be a huge
  // remainder, so the reader has to compare before it subtracts.
  EXPECT_FALSE(reader.has_more());
  EXPECT_THROW(reader.i32(), ValueError);
  EXPECT_THROW(reader.string(), ValueError);
}

TEST(PickleReader, ReplacesBadTextWithReplacementCharacters) {
  std::string utf16 = le32(3) + le16(0xD800) + le16('a') + le16(0xDC00);  // unpaired surrogates
  // Each lone surrogate becomes one U+FFFD, three bytes in UTF-8, and the letter between them
  // survives. The literal is split because a hex escape would otherwise take in the following "a"
  // as another digit.
  EXPECT_EQ(PickleReader(utf16).string16(),
            "\xEF\xBF\xBD"
            "a"
            "\xEF\xBF\xBD");
  std::string pair = le32(2) + le16(0xD83D) + le16(0xDE80);
  // A proper pair is joined into one character: D83D and DE80 give U+1F680, which takes four bytes
  // in UTF-8.
  EXPECT_EQ(PickleReader(pair).string16(), "\xF0\x9F\x9A\x80");
  // The byte FF cannot occur in UTF-8, so it alone is replaced and its neighbours stay.
  EXPECT_EQ(PickleReader(pickle_string("a\xFF"
                                       "b"))
                .string(),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Navigation, ReadsWithAndWithoutTheLeadingSizeWord) {
  Nav nav{42, 3, "https://example.org/x", u"T\u00EFtle", ct("2026-12-15 09:00:00")};
  for (bool size_word : {true, false}) {
    // The same navigation is written once with the size word in front and once without. Both must
    // decode to equal values, so the reader has to find out by itself which form it has.
    nav.size_word = size_word;
    auto parsed = decode_navigation_payload(nav_payload(nav));
    ASSERT_TRUE(parsed) << size_word;
    EXPECT_EQ(*parsed, (Navigation{42, 3, "https://example.org/x", "T\xC3\xAFtle",
                                   at("2026-12-15 09:00:00")}));
  }
  nav.timestamp.reset();
  auto parsed = decode_navigation_payload(nav_payload(nav));
  ASSERT_TRUE(parsed);
  // A navigation whose time is not given is still valid. Its time is empty, which lets the callers
  // fall back to another one.
  EXPECT_FALSE(parsed->timestamp);
}

TEST(Navigation, OptionalBlockCutShortDropsTheWholeNavigation) {
  const std::string full =
      nav_payload({7, 0, "https://example.org/x", u"Title", ct("2026-12-15 09:00:00"), false});
  // The same navigation without a time. It ends where the optional block would start, so its
  // length marks the border between the two loops.
  const std::string base =
      nav_payload({7, 0, "https://example.org/x", u"Title", std::nullopt, false});
  ASSERT_TRUE(decode_navigation_payload(base));
  // Cuts inside the optional block: each leaves bytes after the base fields.
  for (std::size_t cut = base.size() + 1; cut < full.size() - pickle_string16(u"after").size();
       ++cut) {
    // A cut exactly at the base length decodes, as asserted above. One byte more opens the
    // optional block, and from there a shortened payload must be refused as a whole and not be
    // read as a navigation without a time.
    EXPECT_FALSE(decode_navigation_payload(full.substr(0, cut))) << cut;
  }
  // A cut inside the base fields fails as well.
  for (std::size_t cut = 0; cut < base.size(); ++cut)
    EXPECT_FALSE(decode_navigation_payload(base.substr(0, cut))) << cut;

  // In a Session file the damaged navigation neither adds nor replaces.
  Snss snss;
  // Id 6 is a navigation in Session files. The cut one has the same tab 7 and index 0 as the good
  // one, so if it were half accepted it would replace the title "Kept" with "Title".
  snss.nav({7, 0, url(1), u"Kept", std::nullopt}).command(6, full.substr(0, full.size() - 30));
  auto entries = session_entries(snss);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].title, "Kept");
}

TEST(ChromeDatetime, GuardsBothEnds) {
  // The last microsecond of the year 9999, the latest time that is accepted.
  const std::int64_t last = ct("9999-12-31 23:59:59") + 999999;
  EXPECT_FALSE(chrome_datetime(0));
  EXPECT_FALSE(chrome_datetime(-1));
  // Subtracting the epoch offset from the smallest 64-bit number would overflow, so the range must
  // be checked before the conversion.
  EXPECT_FALSE(chrome_datetime(std::numeric_limits<std::int64_t>::min()));
  // Zero means that no time is given, so the smallest real value is 1, one microsecond after the
  // start of 1601.
  EXPECT_EQ(chrome_datetime(1), instant_from_micros(-CHROME_EPOCH_OFFSET_US + 1));
  EXPECT_EQ(chrome_datetime(last), chrome_time_to_datetime(last));
  // One microsecond later would be the year 10000 and counts as no time.
  EXPECT_FALSE(chrome_datetime(last + 1));
  EXPECT_FALSE(chrome_datetime(std::numeric_limits<std::int64_t>::max()));
}

TEST(SnapshotTime, IsTheModificationTimeOrNow) {
  TempFolder dir;
  write_snss(dir / "Session_1", Snss().bytes(), at("2026-12-15 04:17:10.250000"));
  EXPECT_EQ(snapshot_time(dir / "Session_1"), at("2026-12-15 04:17:10.250000"));
  Instant before = now_utc();
  Instant missing = snapshot_time(dir / "missing");
  // The time of a missing file must lie between two readings of the clock taken around the call,
  // which is as exact as a test of the current time can be.
  EXPECT_GE(missing, before);
  EXPECT_LE(missing, now_utc());
}

// ---- Session files ----

TEST(SessionFile, ClosedTabAndWindowOrdering) {
  // Closing a tab holds until a later command gives it a window again. Closing a window concerns
  // the tabs whose latest window it is, even if the tab was assigned to it after the closing,
  // while a tab moved on to window 2 stays open. Window ids and tab ids are separate: closing
  // window 5 leaves tab 5 alone.
  struct Case {
    const char* name;
    Snss snss;
    bool open;
  } cases[] = {
      {"closed, then given a window", Snss().nav({5, 0, url(5)}).tab_closed(5).window(1, 5), true},
      {"given a window, then closed", Snss().nav({5, 0, url(5)}).window(1, 5).tab_closed(5), false},
      {"closed before its navigation", Snss().tab_closed(5).nav({5, 0, url(5)}), false},
      {"in a closed window", Snss().window(1, 5).nav({5, 0, url(5)}).window_closed(1), false},
      {"window closed before it was recorded",
       Snss().window_closed(1).nav({5, 0, url(5)}).window(1, 5), false},
      {"moved out of the closed window",
       Snss().window(1, 5).nav({5, 0, url(5)}).window_closed(1).window(2, 5), true},
      {"no window while another window closed",
       Snss().nav({5, 0, url(5)}).window_closed(1).window_closed(5), true},
      {"another tab closed", Snss().nav({5, 0, url(5)}).tab_closed(6), true},
  };
  for (Case& c : cases) {
    EXPECT_EQ(session_entries(c.snss).size(), c.open ? 1u : 0u) << c.name;
  }
}

TEST(SessionFile, ChosenNavigation) {
  // The indexes are written as 0, 2, 1, so the highest one is neither the first nor the last
  // navigation in the file.
  auto navs = [] {
    Snss s;
    s.nav({1, 0, url(0)}).nav({1, 2, url(2)}).nav({1, 1, url(1)});
    return s;
  };
  // The last selection decides, even if it came before the navigations it points to. If no
  // navigation has that index, as with 5 here, the highest index is taken, and -1 is higher than
  // -3. A second navigation with the same index replaces the first.
  struct Case {
    const char* name;
    Snss snss;
    std::string url;
  } cases[] = {
      {"no selection: highest index", navs(), url(2)},
      {"selected index", navs().selected(1, 1), url(1)},
      {"last selection wins", navs().selected(1, 1).selected(1, 0), url(0)},
      {"selected before the navigations",
       Snss().selected(1, 0).nav({1, 0, url(0)}).nav({1, 1, url(1)}), url(0)},
      {"selection without navigation: highest", navs().selected(1, 5), url(2)},
      {"later navigation replaces the earlier", navs().nav({1, 1, url(11)}).selected(1, 1),
       url(11)},
      {"replaced highest", navs().nav({1, 2, url(22)}), url(22)},
      {"negative indexes", Snss().nav({1, -3, url(3)}).nav({1, -1, url(1)}), url(1)},
  };
  for (Case& c : cases) {
    auto entries = session_entries(c.snss);
    ASSERT_EQ(entries.size(), 1u) << c.name;
    EXPECT_EQ(entries[0].url, c.url) << c.name;
  }
}

TEST(SessionFile, TabsInOrderOfTheirFirstNavigationWithTitlesAndIds) {
  Snss snss;
  // The window and time commands name tab 30 before it has a navigation. They must be remembered
  // for it but must not move it forward in the list, where it comes last.
  snss.window(1, 30)
      .last_active(30, ct("2026-12-15 09:00:00"))  // state before any navigation
      .nav({20, 0, url(20), u"Twenty"})
      .nav({-4, 0, url(4)})
      .nav({30, 0, url(30), u"Thirty"})
      .nav({20, 1, url(21), u"Twenty-one"})
      .command(99, "ignored")
      .command(0, "short");
  auto entries = session_entries(snss);
  // Tab 20 appears once although it has two navigations, at the position of its first. Ids are
  // signed, so -4 is an ordinary tab. The unknown command and the one too short for its two ids
  // leave no trace.
  EXPECT_EQ(ids_of(entries),
            (std::vector<std::string>{"session:Session_1:20", "session:Session_1:-4",
                                      "session:Session_1:30"}));
  EXPECT_EQ(urls_of(entries), (std::vector<std::string>{url(21), url(4), url(30)}));
  EXPECT_EQ(entries[0].title, "Twenty-one");
  EXPECT_EQ(entries[1].title, url(4));  // empty title: the address
  EXPECT_EQ(entries[2].occurred_at, at("2026-12-15 09:00:00"));
}

TEST(SessionFile, TimeGuards) {
  const std::int64_t recent = ct("2026-12-15 09:00:00");
  // Two weeks before the period starts. Where this time is the one chosen, the entry is dated at
  // the file time instead.
  const std::int64_t old = ct("2026-12-01 09:00:00");
  // The last-active time is taken first, then the time of the chosen navigation, then the file
  // time. A value that is zero, negative or beyond 9999 counts as missing and passes the choice
  // on. A valid but old one does not: with a last-active time on 1 December the result is
  // FILE_TIME, although the navigation's time is recent.
  struct Case {
    const char* name;
    Snss snss;
    Instant expected;
  } cases[] = {
      {"last active time", Snss().nav({1, 0, url(1), u"", old}).last_active(1, recent),
       at("2026-12-15 09:00:00")},
      {"last active wins over the navigation",
       Snss().nav({1, 0, url(1), u"", recent}).last_active(1, old), FILE_TIME},
      {"later last active time wins",
       Snss().nav({1, 0, url(1)}).last_active(1, old).last_active(1, recent),
       at("2026-12-15 09:00:00")},
      {"navigation time", Snss().nav({1, 0, url(1), u"", recent}), at("2026-12-15 09:00:00")},
      {"no time at all", Snss().nav({1, 0, url(1)}), FILE_TIME},
      {"last active 0 is absent", Snss().nav({1, 0, url(1), u"", recent}).last_active(1, 0),
       at("2026-12-15 09:00:00")},
      {"last active negative is absent", Snss().nav({1, 0, url(1), u"", recent}).last_active(1, -5),
       at("2026-12-15 09:00:00")},
      {"last active beyond 9999 is absent",
       Snss()
           .nav({1, 0, url(1), u"", recent})
           .last_active(1, std::numeric_limits<std::int64_t>::max()),
       at("2026-12-15 09:00:00")},
      {"navigation time beyond 9999",
       Snss().nav({1, 0, url(1), u"", ct("9999-12-31 23:59:59") + 1000000}), FILE_TIME},
      {"short last-active command ignored",
       Snss().nav({1, 0, url(1), u"", recent}).command(21, le32(1) + le32(0) + le32(5)),
       at("2026-12-15 09:00:00")},
      {"selected navigation's time",
       Snss().nav({1, 0, url(1), u"", recent}).nav({1, 1, url(2), u"", old}).selected(1, 0),
       at("2026-12-15 09:00:00")},
  };
  for (Case& c : cases) {
    auto entries = session_entries(c.snss);
    ASSERT_EQ(entries.size(), 1u) << c.name;
    EXPECT_EQ(entries[0].occurred_at, c.expected) << c.name;
  }
}

TEST(SessionFile, FileOlderThanThePeriodYieldsNothing) {
  TempFolder dir;
  // The tab itself was active well inside the period. That must not save it in the older file,
  // because the file's own time is checked first.
  const Snss snss = Snss().nav({1, 0, url(1)}).last_active(1, ct("2026-12-15 09:00:00"));
  write_snss(dir / "Session_old", snss.bytes(), at("2026-12-14 09:59:59"));
  // A file written exactly at the start of the period still counts.
  write_snss(dir / "Session_new", snss.bytes(), at("2026-12-14 10:00:00"));
  EXPECT_TRUE(read_session_file(dir / "Session_old", SINCE).empty());
  auto entries = read_session_file(dir / "Session_new", SINCE);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].record_id, "session:Session_new:1");
  EXPECT_EQ(entries[0].occurred_at, at("2026-12-15 09:00:00"));
}

// ---- Tabs files ----

TEST(TabsFile, ChoiceOfTheNavigation) {
  // The indexes 5, 6 and 7 differ from the positions 0, 1 and 2, so it shows which of the two
  // meanings a selection was given. The navigations carry the id 100, but the record id must use
  // the 9 of the entry.
  auto entry = [](std::int32_t selected) {
    return Snss()
        .closed_tab(9, selected, ct("2026-12-15 09:00:00"))
        .tab_nav({100, 5, url(5)})
        .tab_nav({100, 6, url(6)})
        .tab_nav({100, 7, url(7)});
  };
  struct Case {
    std::int32_t selected;
    std::string url;
  } cases[] = {
      {6, url(6)},   // the navigation with that index
      {2, url(7)},   // no such index: position 2 of the list
      {0, url(5)},   // position 0
      {9, url(7)},   // beyond the list: the last
      {3, url(7)},   // one past the list: the last
      {-1, url(7)},  // negative: the last
  };
  for (const Case& c : cases) {
    auto entries = tabs_entries(entry(c.selected));
    ASSERT_EQ(entries.size(), 1u) << c.selected;
    EXPECT_EQ(entries[0].url, c.url) << c.selected;
    // 1797325200 is 2026-12-15 09:00:00 UTC, the closing time set above.
    EXPECT_EQ(entries[0].record_id, "closed:Tabs_1:9:" + std::to_string(1797325200)) << c.selected;
  }
  // The first navigation with the selected index wins, unlike Session files.
  auto entries =
      tabs_entries(Snss().closed_tab(9, 1, 0).tab_nav({9, 1, url(1)}).tab_nav({9, 1, url(11)}));
  ASSERT_EQ(entries.size(), 1u);
  // Both navigations have index 1, and the earlier one is taken. In a Session file the later one
  // would have replaced it.
  EXPECT_EQ(entries[0].url, url(1));
}

TEST(TabsFile, CommandsThatDoNotStartOrEndAnEntry) {
  // An entry starts with a complete closed_tab command and gathers the navigations after it until
  // the next one starts or the file ends. The lines below break this pattern in one way after the
  // other.
  Snss snss;
  snss.tab_nav({1, 0, url(1)})                      // before any entry: ignored
      .closed_tab(2, 0, ct("2026-12-15 09:00:00"))  // entry 2
      .tab_nav({2, 0, url(2)})
      .command(4, le32(3) + le32(0) + le32(0))      // short: neither flushes nor starts entry 3
      .tab_nav({3, 1, url(3)})                      // joins entry 2
      .command(6, nav_payload({4, 0, url(4)}))      // other ids are ignored
      .closed_tab(5, 0, ct("2026-12-15 09:30:00"))  // entry without navigations: nothing
      .closed_tab(6, 1, ct("2026-12-15 09:45:00"))
      .tab_nav({6, 0, url(60)})
      .command(1, "broken navigation")
      .tab_nav({6, 1, url(61)});
  auto entries = tabs_entries(snss);
  // Entry 5 has no navigation and vanishes. Entry 6 loses just its broken navigation and still
  // finds the selected index 1 in the one after it.
  EXPECT_EQ(urls_of(entries), (std::vector<std::string>{url(2), url(61)}));
  EXPECT_EQ(ids_of(entries),
            (std::vector<std::string>{"closed:Tabs_1:2:1797325200", "closed:Tabs_1:6:1797327900"}));
}

TEST(TabsFile, TimeFallbacksAndTheRecordIdFollowTheTime) {
  // The closing time comes first, then the navigation's time, then the file's. Unlike the cases
  // for Session files these all end inside the period, since a closed tab from before it would
  // give no entry.
  struct Case {
    const char* name;
    std::int64_t closed;
    std::optional<std::int64_t> nav_time;
    Instant expected;
  } cases[] = {
      {"closed time", ct("2026-12-15 09:00:00.900000"), ct("2026-12-15 08:00:00"),
       at("2026-12-15 09:00:00.900000")},
      {"closed time 0: navigation time", 0, ct("2026-12-15 08:00:00"), at("2026-12-15 08:00:00")},
      {"closed time 0, no navigation time: file time", 0, std::nullopt, FILE_TIME},
      {"closed time beyond 9999: navigation time", std::numeric_limits<std::int64_t>::max(),
       ct("2026-12-15 08:00:00"), at("2026-12-15 08:00:00")},
      {"negative closed time, navigation time 0: file time", -1, 0, FILE_TIME},
  };
  for (const Case& c : cases) {
    auto entries =
        tabs_entries(Snss().closed_tab(3, 0, c.closed).tab_nav({3, 0, url(3), u"", c.nav_time}));
    ASSERT_EQ(entries.size(), 1u) << c.name;
    EXPECT_EQ(entries[0].occurred_at, c.expected) << c.name;
    // The seconds in the id belong to the time that was finally chosen, not to the stored closing
    // time. 09:00:00.9 gives 1797325200, with the fraction cut off and not rounded.
    EXPECT_EQ(entries[0].record_id,
              "closed:Tabs_1:3:" + std::to_string(micros_since_epoch(c.expected) / 1000000))
        << c.name;
  }
}

TEST(TabsFile, SameTabClosedTwiceGetsTwoIdsAndOldEntriesAreLeftOut) {
  // The time in the id keeps two closings of tab 3 apart that are one second from each other. The
  // third, at 09:59:59 the day before, is outside the period, while the one of tab -8 at exactly
  // 10:00:00 is still inside.
  Snss snss;
  snss.closed_tab(3, 0, ct("2026-12-15 09:00:00"))
      .tab_nav({3, 0, url(1)})
      .closed_tab(3, 0, ct("2026-12-15 09:00:01"))
      .tab_nav({3, 0, url(1)})
      .closed_tab(3, 0, ct("2026-12-14 09:59:59"))
      .tab_nav({3, 0, url(1)})
      .closed_tab(-8, 0, ct("2026-12-14 10:00:00"))
      .tab_nav({3, 0, url(1)});
  EXPECT_EQ(ids_of(tabs_entries(snss)),
            (std::vector<std::string>{"closed:Tabs_1:3:1797325200", "closed:Tabs_1:3:1797325201",
                                      "closed:Tabs_1:-8:1797242400"}));
}

TEST(TabsFile, ClosedBeforeTheEpochTruncatesTowardZero) {
  // 1969-12-31 23:59:58.5 UTC is -1.5 s: whole seconds -1.
  const std::int64_t closed = CHROME_EPOCH_OFFSET_US - 1500000;
  // The period has to start before 1970 here, five seconds earlier, or the entry would be left out
  // before its id could be checked.
  auto entries = tabs_file_entries(Snss().closed_tab(3, 0, closed).tab_nav({3, 0, url(1)}).bytes(),
                               "Tabs_1", FILE_TIME, instant_from_micros(-5000000));
  ASSERT_EQ(entries.size(), 1u);
  // Rounding down would give -2. The id follows integer division, which drops the fraction toward
  // zero.
  EXPECT_EQ(entries[0].record_id, "closed:Tabs_1:3:-1");
}

// ---- Profile folder ----

TEST(ProfileSessions, MatchesAndOrdersNamesByWindowsRules) {
  TempFolder dir;
  fs::path sessions = dir / "Sessions";
  // A folder whose name fits the pattern. It must be passed over and not be read as a file.
  fs::create_directories(sessions / "Session_dir");
  auto session = [&](const char* name, int tab) {
    write_snss(sessions / name, Snss().nav({tab, 0, url(tab)}).bytes(), FILE_TIME);
  };
  // The closing time 0 and the absent navigation time leave the file time, 10:00:00, which is the
  // 1797328800 in the expected ids.
  auto tabs = [&](const char* name, int tab) {
    write_snss(sessions / name, Snss().closed_tab(tab, 0, 0).tab_nav({tab, 0, url(tab)}).bytes(),
               FILE_TIME);
  };
  // The files are created in another order than the expected one, so the sorting is tested and not
  // the order in which the folder lists them.
  session("session_B", 2);
  session("Session_a", 1);
  session("SESSION_c", 3);
  session("Session_", 0);
  // Without the underscore the name does not match, while "Session_" with nothing behind it does.
  session("Sessionx", 90);
  session("Current Session", 91);
  tabs("Tabs_1", 11);
  tabs("tabs_0", 10);
  tabs("TABS_", 9);
  tabs("Last Tabs", 92);
  // Opening a pipe for reading waits until someone opens it for writing, which nobody does here.
  // The reader has to look at the kind of file before it opens it.
  ASSERT_EQ(mkfifo((sessions / "Session_fifo").c_str(), 0600), 0);  // must not block the reader

  auto entries = read_profile_sessions(dir.path(), SINCE);
  // Names are matched and sorted without regard to case, so a, B, c follow each other, and Session
  // files come before Tabs files. The ids keep the spelling found on disk. Sorted by bytes,
  // "SESSION_c" would come before "Session_a".
  EXPECT_EQ(ids_of(entries), (std::vector<std::string>{
                                 "session:Session_:0", "session:Session_a:1", "session:session_B:2",
                                 "session:SESSION_c:3", "closed:TABS_:9:1797328800",
                                 "closed:tabs_0:10:1797328800", "closed:Tabs_1:11:1797328800"}));
}

TEST(ProfileSessions, MissingOrOddFolderGivesNothing) {
  TempFolder dir;
  EXPECT_TRUE(read_profile_sessions(dir / "nowhere", SINCE).empty());
  // The profile folder exists here but has no Sessions folder in it. Further down the name exists
  // but belongs to a file.
  EXPECT_TRUE(read_profile_sessions(dir.path(), SINCE).empty());
  write_file(dir / "Sessions", "not a folder");
  EXPECT_TRUE(read_profile_sessions(dir.path(), SINCE).empty());
}

TEST(ProfileSessions, DamagedFilesOnlyLoseTheirOwnEntries) {
  TempFolder dir;
  fs::path sessions = dir / "Sessions";
  fs::create_directories(sessions);
  const std::string good = Snss().nav({1, 0, url(1)}).nav({2, 0, url(2)}).bytes();
  // The last three bytes belong to the second navigation, so the walk stops there and the first
  // one remains.
  write_snss(sessions / "Session_1", good.substr(0, good.size() - 3), FILE_TIME);
  // A header that ends after the magic, followed by a version that is not read and, under Tabs_1,
  // bytes without the magic. None of them may disturb Session_4.
  write_snss(sessions / "Session_2", "SNSS", FILE_TIME);
  write_snss(sessions / "Session_3", Snss(5).nav({3, 0, url(3)}).bytes(), FILE_TIME);
  write_snss(sessions / "Session_4", Snss().nav({4, 0, url(4)}).bytes(), FILE_TIME);
  write_snss(sessions / "Tabs_1", std::string(64, '\xFF'), FILE_TIME);
  EXPECT_EQ(urls_of(read_profile_sessions(dir.path(), SINCE)),
            (std::vector<std::string>{url(1), url(4)}));
}

}  // namespace
}  // namespace tabfinch

// ---- Other browsers' session files ----

namespace tabfinch {
namespace {

// Returns a reference into the browser table, so the format is the one the program itself uses for
// that browser.
const SessionFormat& format_of(BrowserId id) { return browser(id).sessions; }

TEST(BrowserSessions, VivaldiNumbersItsOwnCommandsAndItsPanelsAreLeftOut) {
  // Vivaldi: 21 is a tab's own data, 23 the last-active time; Chrome's 21
  // would read the data's bytes as a time.
  Snss snss;
  snss.window(1, 10).nav(Nav(10, 0, url(1), u"Page", ct("2026-12-15 08:00:00")));
  snss.tab_data(10, R"({"group":"x","thumbnail":"y"})");
  // The third argument sets the command id, because Snss would otherwise use the number from
  // Chrome's files.
  snss.last_active(10, ct("2026-12-15 09:30:00"), 23);
  snss.window(1, 11).nav(Nav(11, 0, url(2), u"Panel", ct("2026-12-15 08:00:00")));
  snss.tab_data(11, R"({"panelId":"WEBPANEL_1","url":"https://example.org/2"})");
  // A panel mark that a later data command drops no longer counts.
  snss.window(1, 12).nav(Nav(12, 0, url(3), u"Was a panel", ct("2026-12-15 08:00:00")));
  // The data of a tab is replaced as a whole by a later command. The second object has no panelId,
  // so the tab is an ordinary one again.
  snss.tab_data(12, R"({"panelId":"WEBPANEL_2"})").tab_data(12, R"({"group":"y"})");
  // Not a panel: the member is no text, or the data no object, or damaged.
  snss.window(1, 13).nav(Nav(13, 0, url(4), u"Odd data", ct("2026-12-15 08:00:00")));
  // A number is no valid panelId, so tab 13 stays. Tabs 14 and 15 have no navigation and give no
  // entry. Their data, an array and a cut object, has to be read without ending the file.
  snss.tab_data(13, R"({"panelId":7})").tab_data(14, R"(["panelId"])").tab_data(15, "{\"panelId\":");
  snss.command(200, "page action").command(202, "thumbnail").command(25, le32(1));

  std::vector<SessionEntry> entries =
      session_file_entries(snss.bytes(), "Session_1", FILE_TIME, SINCE, format_of(BrowserId::vivaldi));
  // Tab 11, whose panelId is a text, is the one left out.
  EXPECT_EQ(urls_of(entries), (std::vector<std::string>{url(1), url(3), url(4)}));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].occurred_at, at("2026-12-15 09:30:00"));  // command 23

  // Read as Chrome's, the panel stays and 23 is no time.
  std::vector<SessionEntry> as_chrome = session_file_entries(snss.bytes(), "Session_1", FILE_TIME, SINCE);
  // Chrome's numbering knows no panel data, so the panel's tab is listed along with the other
  // three.
  EXPECT_EQ(as_chrome.size(), 4u);
}

TEST(BrowserSessions, VivaldisTabRestoreFilesKeepChromesNumbers) {
  Snss snss;
  // Written with Chrome's ids and read with Vivaldi's format. The numbering that Vivaldi changes
  // applies to Session files alone, and applying it here would lose the entry.
  snss.closed_tab(5, 0, ct("2026-12-15 09:00:00")).tab_nav(Nav(5, 0, url(1), u"Closed"));
  EXPECT_EQ(urls_of(tabs_file_entries(snss.bytes(), "Tabs_1", FILE_TIME, SINCE, format_of(BrowserId::vivaldi))),
            std::vector<std::string>{url(1)});
}

TEST(BrowserSessions, BraveContainerTabsGiveTheirPlainAddress) {
  // Brave puts this in front of the address of a tab in a container. The reader must remove it up
  // to and including the colon, so that the address equals that of the same page outside a
  // container.
  const std::string prefix = "containers+550e8400-e29b-41d4-a716-446655440000:";
  Snss session;
  session.window(1, 1).nav(Nav(1, 0, prefix + url(1), u"In a container", ct("2026-12-15 09:00:00")));
  session.window(1, 2).nav(Nav(2, 0, url(2), u"Plain", ct("2026-12-15 09:00:00")));
  Snss tabs;
  tabs.closed_tab(3, 0, ct("2026-12-15 09:00:00")).tab_nav(Nav(3, 0, prefix + url(3), u"Closed"));
  const SessionFormat& brave = format_of(BrowserId::brave);
  // Reading with Brave's format takes off the prefix in both kinds of file. The plain address of
  // tab 2 must come through unchanged.
  EXPECT_EQ(urls_of(session_file_entries(session.bytes(), "Session_1", FILE_TIME, SINCE, brave)),
            (std::vector<std::string>{url(1), url(2)}));
  EXPECT_EQ(urls_of(tabs_file_entries(tabs.bytes(), "Tabs_1", FILE_TIME, SINCE, brave)),
            std::vector<std::string>{url(3)});
  // Edge's own ids (131, 132) are ignored like any unknown id.
  Snss edge;
  // One of the two commands stands before the navigation and one after it, so neither may end the
  // walk or affect the tab.
  edge.window(1, 1).command(131, le32(1) + le32(2)).nav(Nav(1, 0, url(4), u"Edge")).command(132, "x");
  EXPECT_EQ(urls_of(session_file_entries(edge.bytes(), "Session_1", FILE_TIME, SINCE,
                                         format_of(BrowserId::edge))),
            std::vector<std::string>{url(4)});
}

TEST(BrowserSessions, EncryptedOnlySessionsAreTold) {
  struct File {
    const char* path;
    std::uint32_t version;
  };
  struct Case {
    const char* label;
    std::vector<File> files;
    bool encrypted_only;
  };
  // The answer is yes when a session or tab-restore file with an encrypted version is found and no
  // clear one can be read. The folder does not decide: version 5 in Sessions counts as encrypted,
  // and version 3 in Sessions_Encrypted does not. A damaged file or one with an unrelated name,
  // such as Sessions/x, does not count as clear.
  const Case cases[] = {
      {"no session files", {}, false},
      {"clear files only", {{"Sessions/Session_1", 3}}, false},
      {"encrypted copies beside clear ones",
       {{"Sessions/Session_1", 3}, {"Sessions_Encrypted/Session_1", 5}},
       false},
      {"encrypted copies only", {{"Sessions_Encrypted/Session_1", 5}, {"Sessions_Encrypted/Tabs_1", 5}}, true},
      {"encrypted tab-restore file only", {{"Sessions_Encrypted/tabs_2", 6}}, true},
      {"encrypted copies and an empty clear folder", {{"Sessions_Encrypted/Session_1", 5}, {"Sessions/x", 3}}, true},
      {"encrypted files in the clear folder", {{"Sessions/Session_1", 5}}, true},
      {"encrypted copies and a damaged clear file",
       {{"Sessions_Encrypted/Session_1", 5}, {"Sessions/Session_2", 0xFFFF}},
       true},
      {"an old version in the encrypted folder", {{"Sessions_Encrypted/Session_1", 3}}, false},
  };
  for (const Case& c : cases) {
    TempFolder profile;
    // The folder is created even for cases without files in it, so its mere existence must not
    // lead to a yes.
    fs::create_directories(profile / "Sessions_Encrypted");
    for (const File& file : c.files) {
      fs::create_directories((profile.path() / file.path).parent_path());
      std::string bytes = Snss(file.version).nav(Nav(1, 0, url(1))).bytes();
      // 0xFFFF is a mark of this table and not a version that gets written. The file is replaced
      // by three bytes, which do not even hold the magic.
      if (file.version == 0xFFFF) bytes = "SNS";  // too short to be a header
      write_file(profile.path() / file.path, bytes);
    }
    EXPECT_EQ(sessions_encrypted_only(profile.path()), c.encrypted_only) << c.label;
  }
  // A pipe under a session file's name is not opened.
  TempFolder profile;
  fs::create_directories(profile / "Sessions_Encrypted");
  // As nobody writes to the pipe, opening it would block the test for good. It also must not be
  // counted as an encrypted file, so the answer is no.
  ASSERT_EQ(::mkfifo((profile.path() / "Sessions_Encrypted" / "Session_1").c_str(), 0600), 0);
  EXPECT_FALSE(sessions_encrypted_only(profile.path()));
}

}  // namespace
}  // namespace tabfinch
