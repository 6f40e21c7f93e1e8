// Where the tabs of session and tab-restore files stood: their window, their
// place in it, their pin and their tab group.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/browsers.h"
#include "sources/sessions_internal.h"
#include "support/files.h"
#include "testing/helpers.h"
#include "testing/snss.h"

namespace tabfinch {
namespace {

using test::TempFolder;
using namespace test::snss;

// Chrome times count microseconds from 1601, and the built commands carry their times in that
// unit, so the tests convert readable UTC texts here.
std::int64_t ct(const std::string& utc) { return test::chrome_time(utc); }
Instant at(const std::string& utc) { return chrome_time_to_datetime(ct(utc)); }

// FILE_TIME is passed to the parsers as the file's modification time. SINCE, one day earlier,
// opens the period, so a tab with a usable time between the two keeps that time.
const Instant FILE_TIME = at("2026-12-15 10:00:00");
const Instant SINCE = at("2026-12-14 10:00:00");
// Two hours before FILE_TIME and inside the period. A tab dated by its navigation therefore
// differs from one that fell back to the file's time.
const std::int64_t SEEN = ct("2026-12-15 08:00:00");

std::string url(int n) { return "https://example.org/" + std::to_string(n); }

// The group of the tests: token 0x0123456789ABCDEF / 0xFEDCBA9876543210.
constexpr std::uint64_t HIGH = 0x0123456789ABCDEFULL;
// The digits of LOW run in the opposite direction to those of HIGH, so a token whose halves were
// swapped, or whose bytes were reversed, gives another text than TOKEN.
constexpr std::uint64_t LOW = 0xFEDCBA9876543210ULL;
// HIGH first, then LOW, each as sixteen upper-case hex digits without a prefix. Group ids are
// expected in this form.
const std::string TOKEN = "0123456789ABCDEFFEDCBA9876543210";

// What a test compares: the address and the place of each entry.
struct Placed {
  std::string url;
  // Empty means that the file tells nothing about where the tab stood, which the tests keep apart
  // from a place at index 0.
  std::optional<WindowPlace> place;
  // The comparison takes in the whole place, so a wrong pin or a wrong group colour fails a test
  // just as a wrong window does.
  bool operator==(const Placed&) const = default;
};

// GoogleTest finds this operator through the namespace of Placed and prints with it when a
// comparison fails. Without it a failure would show raw bytes instead of window, index, pin and
// group.
std::ostream& operator<<(std::ostream& out, const Placed& p) {
  out << p.url;
  if (!p.place) return out << " (no place)";
  out << " " << p.place->window << " #" << p.place->index << (p.place->pinned ? " pinned" : "");
  if (p.place->group) {
    const TabGroup& g = *p.place->group;
    out << " group " << g.id << " '" << g.title << "' " << g.colour
        << (g.collapsed ? " collapsed" : "");
  }
  return out;
}

// Keeps the order of the entries, which the expectations rely on, and drops ids, titles and times
// so that a test about places is not tied to them.
std::vector<Placed> placed(const std::vector<SessionEntry>& entries) {
  std::vector<Placed> out;
  for (const SessionEntry& e : entries) out.push_back({e.url, e.place});
  return out;
}

// The defaults describe a plain tab, unpinned and in no group, so an expectation spells out just
// what is special about its tab.
WindowPlace place(std::string window, int index, bool pinned = false,
                  std::optional<TabGroup> group = std::nullopt) {
  return WindowPlace{std::move(window), index, pinned, std::move(group)};
}

// The file stores titles as UTF-16 and the reader returns UTF-8, hence the two bytes for the é.
// Cyan is colour number 7, and the collapsed state comes from the second metadata command in
// two_windows.
const TabGroup WORK{TOKEN, "Work \xC3\xA9", "cyan", true};

// Two windows: window 1 holds tabs 10 (pinned), 11 and 12 (both in the group
// "Work é", cyan, collapsed), their index commands in another order than
// their navigations; window 2 holds tab 20.
Snss two_windows(const SessionNumbering& ids) {
  Snss snss;
  // Tab 11 is written first but stands at index 2. Its position in the file and its position in
  // the window differ, so a reader that merely counted tabs would be caught.
  snss.window(1, 11).nav(Nav(11, 0, url(11), u"Eleven", SEEN)).tab_index(11, 2);
  snss.window(1, 10).nav(Nav(10, 0, url(10), u"Ten", SEEN)).tab_index(10, 0);
  // The explicit length of 4 is needed because the literal contains zero bytes. Built from the
  // bare pointer, the string would end after the first byte and the payload would be too short.
  snss.command(ids.set_pinned_state, le32(10) + std::string("\1\0\0\0", 4));
  snss.window(2, 20).nav(Nav(20, 0, url(20), u"Twenty", SEEN)).tab_index(20, 0);
  snss.window(1, 12).nav(Nav(12, 0, url(12), u"Twelve", SEEN)).tab_index(12, 1);
  // The command ids come from the given numbering, since browsers number the group commands
  // differently. The same content can thus be written as either browser would write it.
  snss.tab_group(11, HIGH, LOW, true, ids.set_tab_group);
  snss.tab_group(12, HIGH, LOW, true, ids.set_tab_group);
  // A first look, then the one that holds.
  snss.group_metadata(HIGH, LOW, u"Old", 2, false, ids.set_tab_group_metadata);
  // Carries the same token as the command before it, so it replaces the title "Old", colour 2
  // (red) and the expanded state. The last metadata for a token counts.
  snss.group_metadata(HIGH, LOW, u"Work \u00e9", 7, true, ids.set_tab_group_metadata);
  // Moving a tab: its index command comes again.
  snss.tab_index(12, 1);
  return snss;
}

// The entries are expected in the order of each tab's first navigation, 11, 10, 20, 12, and not in
// window order. Their indexes 2, 0, 0, 1 carry the window order instead. The source text is the
// front part of each window key.
std::vector<Placed> expected_two_windows(const std::string& source) {
  const std::string one = source + "#window:1";
  return {{url(11), place(one, 2, false, WORK)},
          {url(10), place(one, 0, true)},
          {url(20), place(source + "#window:2", 0)},
          {url(12), place(one, 1, false, WORK)}};
}

// Each file is written with a browser's numbering and read back with that browser's format, so the
// result has to be the same although the command ids differ.
TEST(SessionPlaces, TwoWindowsWithPinsAndAGroupInEveryNumbering) {
  struct Case {
    const char* label;
    BrowserId browser;
  };
  for (const Case& c : {Case{"Chrome", BrowserId::chrome}, Case{"Vivaldi", BrowserId::vivaldi}}) {
    const SessionFormat& format = browser(c.browser).sessions;
    // The name "Session_1" and the path "/p/Session_1" are separate arguments. The window keys
    // must be built from the path, as the expected value shows.
    std::vector<SessionEntry> entries =
        session_file_entries(two_windows(format.numbering).bytes(), "Session_1", FILE_TIME, SINCE,
                             format, "/p/Session_1");
    EXPECT_THAT(placed(entries), ::testing::ElementsAreArray(expected_two_windows("/p/Session_1")))
        << c.label;
  }
  // Vivaldi's group commands are 27 and 29; read as Chrome's, no group is found.
  const SessionFormat& vivaldi = browser(BrowserId::vivaldi).sessions;
  // The literal ids make sure that the two numberings really differ. If they were equal, the
  // reading as Chrome's below would find the group and prove nothing.
  EXPECT_EQ(vivaldi.numbering.set_tab_group, 27);
  EXPECT_EQ(vivaldi.numbering.set_tab_group_metadata, 29);
  // Without a format argument the Chrome numbering applies, where 25 puts a tab in a group and 27
  // describes a group. Vivaldi's 27 is then taken for a description, so no tab becomes a member.
  std::vector<SessionEntry> as_chrome =
      session_file_entries(two_windows(vivaldi.numbering).bytes(), "Session_1", FILE_TIME, SINCE);
  ASSERT_EQ(as_chrome.size(), 4u);
  // Entry 0 is tab 11, which does have a group when the file is read with Vivaldi's numbering.
  EXPECT_FALSE(as_chrome[0].place->group);
}

TEST(SessionPlaces, EntriesOtherwiseStayAsTheyWere) {
  // The same tabs without any of the new commands: the same ids, times,
  // titles and order.
  Snss plain;
  plain.window(1, 11).nav(Nav(11, 0, url(11), u"Eleven", SEEN));
  plain.window(1, 10).nav(Nav(10, 0, url(10), u"Ten", SEEN));
  plain.window(2, 20).nav(Nav(20, 0, url(20), u"Twenty", SEEN));
  plain.window(1, 12).nav(Nav(12, 0, url(12), u"Twelve", SEEN));
  std::vector<SessionEntry> with_places = session_file_entries(
      two_windows(CHROME_SESSION_NUMBERING).bytes(), "Session_1", FILE_TIME, SINCE);
  std::vector<SessionEntry> without =
      session_file_entries(plain.bytes(), "Session_1", FILE_TIME, SINCE);
  ASSERT_EQ(with_places.size(), without.size());
  for (std::size_t i = 0; i < without.size(); ++i) {
    // Without index commands a tab's index is its rank among the listed tabs of its window. Tabs
    // 11, 10 and 12 of window 1 get 0, 1 and 2, while tab 20, at i == 2, starts again at 0 in
    // window 2.
    EXPECT_EQ(without[i].place, place("Session_1#window:" + std::string(i == 2 ? "2" : "1"),
                                      std::vector<int>{0, 1, 0, 2}[i]));
    // Places are expected to differ, so the copy takes over the other entry's place. The
    // comparison then covers the remaining fields of the entry.
    SessionEntry stripped = with_places[i];
    stripped.place = without[i].place;
    EXPECT_EQ(stripped, without[i]) << i;
  }
}

TEST(SessionPlaces, DamagedOrUnknownGroupCommandsEndOnlyThemselves) {
  const std::string source = "Session_1";
  // Each damage after the good file's commands; the good facts stay.
  struct Case {
    const char* label;
    std::uint8_t id;
    std::string payload;
  };
  // Token and title are complete but what follows the title is absent. A reader that applied
  // fields as it went would already have renamed the group to "Broken" before it noticed.
  const std::string metadata_body = Snss::group_token(HIGH, LOW) + pickle_string16(u"Broken");
  // The ids are those of Chrome's numbering: 27 describes a group, 25 sets a tab's group, 2 its
  // index and 12 its pin. The short group command names tab 10 and another token, so accepting it
  // would give that ungrouped tab a group.
  const Case cases[] = {
      {"metadata cut after the title", 27, Snss::pickle(metadata_body)},
      {"metadata cut inside the token", 27,
       Snss::pickle(Snss::group_token(HIGH, LOW).substr(0, 12))},
      {"metadata title longer than the payload", 27,
       Snss::pickle(Snss::group_token(HIGH, LOW) + le32(5000) + "ab")},
      {"group command too short", 25, le32(10) + le32(0) + Snss::group_token(1, 2)},
      {"index command too short", 2, le32(10)},
      {"pin command too short", 12, le32(11)},
      {"unknown command", 250, std::string(40, '\xFF')},
  };
  for (const Case& c : cases) {
    Snss snss = two_windows(CHROME_SESSION_NUMBERING);
    // Later commands win over earlier ones, so the damaged one goes last, where it would change
    // the result if any part of it took effect.
    snss.command(c.id, c.payload);
    std::vector<SessionEntry> entries =
        session_file_entries(snss.bytes(), "Session_1", FILE_TIME, SINCE);
    EXPECT_THAT(placed(entries), ::testing::ElementsAreArray(expected_two_windows(source)))
        << c.label;
  }
  // A group without readable metadata keeps its tabs together by its token.
  Snss no_look;
  no_look.window(1, 10).nav(Nav(10, 0, url(10), u"Ten", SEEN)).tab_group(10, HIGH, LOW);
  // The sole metadata for this group is the cut one. Membership comes from the tab's own command
  // and survives, so the group has its token as id while title and colour stay empty.
  no_look.command(27, Snss::pickle(metadata_body));
  EXPECT_THAT(placed(session_file_entries(no_look.bytes(), "Session_1", FILE_TIME, SINCE)),
              ::testing::ElementsAre(Placed{
                  url(10), place(source + "#window:1", 0, false, TabGroup{TOKEN, "", "", false})}));
  // Leaving the group; an unknown colour and metadata of older writers
  // (without the collapsed state).
  Snss left;
  left.window(1, 10).nav(Nav(10, 0, url(10), u"Ten", SEEN)).tab_group(10, HIGH, LOW);
  left.window(1, 11).nav(Nav(11, 0, url(11), u"Eleven", SEEN)).tab_group(11, HIGH, LOW);
  // The false flag takes tab 10 out again, whatever token comes with it. Colour 42 is outside the
  // known 0 to 8 and becomes an empty name, and a missing collapsed state reads as false.
  left.tab_group(10, 0, 0, false).group_metadata(HIGH, LOW, u"Old", 42, std::nullopt);
  EXPECT_THAT(placed(session_file_entries(left.bytes(), "Session_1", FILE_TIME, SINCE)),
              ::testing::ElementsAre(Placed{url(10), place(source + "#window:1", 0)},
                                     Placed{url(11), place(source + "#window:1", 1, false,
                                                           TabGroup{TOKEN, "Old", "", false})}));
}

TEST(SessionPlaces, WindowKeysNameTheFileAndTabsWithoutAWindowHaveNone) {
  // Two profiles with files of the same name and the same window ids.
  TempFolder root;
  // File name, window id and tab ids are equal in both profiles, so the folder in the path is all
  // that can tell the two windows apart.
  for (const char* profile : {"A", "B"}) {
    fs::create_directories(root / profile / "Sessions");
    write_file(root / profile / "Sessions" / "Session_1",
               Snss()
                   .window(1, 10)
                   .nav(Nav(10, 0, url(10), u"Ten", SEEN))
                   .nav(Nav(11, 0, url(11)))
                   .bytes());
  }
  std::vector<SessionEntry> a = read_profile_sessions(root / "A", SINCE);
  std::vector<SessionEntry> b = read_profile_sessions(root / "B", SINCE);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  // Both places are dereferenced below, so a missing one has to end the test here.
  ASSERT_TRUE(a[0].place && b[0].place);
  EXPECT_EQ(a[0].place->window, path_to_utf8(root / "A" / "Sessions" / "Session_1") + "#window:1");
  EXPECT_NE(a[0].place->window, b[0].place->window);
  EXPECT_FALSE(a[1].place);  // tab 11 was never given a window
}

TEST(TabsFilePlaces, ClosedWindowsGroupsAndLoneTabs) {
  const std::int64_t closed = ct("2026-12-15 09:00:00");
  Snss snss;
  // A lone closed tab: no place.
  snss.closed_tab(1, 0, closed).tab_nav(Nav(1, 0, url(1), u"Lone"));
  // A closed window of two tabs, the second pinned and in a group.
  snss.closed_window(7, 2, closed);
  // The window command announced two tabs, so the next two entries belong to window 7 and take the
  // indexes 0 and 1. Tab 4 comes after that count is used up.
  snss.closed_tab(2, 0, closed).tab_nav(Nav(2, 0, url(2)));
  // Pin and group commands name no tab. They apply to the entry that the preceding closed_tab
  // opened, so their order in the chain matters.
  snss.closed_tab(3, 0, closed).closed_tab_pinned().closed_tab_group(HIGH, LOW, u"Work \u00e9", 7);
  snss.tab_nav(Nav(3, 0, url(3)));
  // After the window's tabs: alone again, but pinned.
  snss.closed_tab(4, 0, closed).closed_tab_pinned().tab_nav(Nav(4, 0, url(4)));
  // A closed group of two tabs (entry 30, from window 7).
  snss.closed_group(1, 2, 30, 2, 7, u"Reading", 3, closed);
  // The group command gives token 1/2, entry id 30, a count of two, window 7 and colour 3. The
  // place key is made from entry 30, not from the window the group was in.
  snss.closed_tab(5, 0, closed).tab_nav(Nav(5, 0, url(5)));
  snss.closed_tab(6, 0, closed).tab_nav(Nav(6, 0, url(6)));
  // A closed window that lists no tabs ends only itself; a damaged group
  // command too.
  snss.closed_window(8, 0).command(13, Snss::pickle(Snss::group_token(1, 2)));
  snss.command(10, "xx");
  // Window 8 announced zero tabs, so it must not claim this one, which stays without a place.
  snss.closed_tab(9, 0, closed).tab_nav(Nav(9, 0, url(9)));

  std::vector<SessionEntry> entries = tabs_file_entries(snss.bytes(), "Tabs_1", FILE_TIME, SINCE,
                                                        CHROME_SESSION_FORMAT, "/p/Tabs_1");
  // Whole seconds of the closing time. They are part of the record id and also of the place key
  // that tab 4 gets for itself, since no closed window or group supplies one.
  const std::string seconds =
      std::to_string(micros_since_epoch(at("2026-12-15 09:00:00")) / 1000000);
  const TabGroup reading{tab_group_token_text(1, 2), "Reading", "yellow", false};
  // Equal to WORK except for the collapsed state, which is false for groups in tab-restore files.
  const TabGroup work{TOKEN, "Work \xC3\xA9", "cyan", false};
  EXPECT_THAT(
      placed(entries),
      ::testing::ElementsAre(Placed{url(1), std::nullopt},
                             Placed{url(2), place("/p/Tabs_1#closed-window:7", 0)},
                             Placed{url(3), place("/p/Tabs_1#closed-window:7", 1, true, work)},
                             Placed{url(4), place("/p/Tabs_1#closed-tab:4:" + seconds, 0, true)},
                             Placed{url(5), place("/p/Tabs_1#closed-group:30", 0, false, reading)},
                             Placed{url(6), place("/p/Tabs_1#closed-group:30", 1, false, reading)},
                             Placed{url(9), std::nullopt}));
  // Record ids and times as before.
  ASSERT_EQ(entries.size(), 7u);
  // The closing time is 09:00:00 sharp, so the seconds in the id and the full time checked below
  // describe the same instant.
  EXPECT_EQ(entries[2].record_id, "closed:Tabs_1:3:" + seconds);
  EXPECT_EQ(entries[2].occurred_at, at("2026-12-15 09:00:00"));
}

TEST(TabsFilePlaces, OlderWritersClosedWindow) {
  const std::int64_t closed = ct("2026-12-15 09:00:00");
  // The command comes in two lengths: three words, which make 12 bytes, or these followed by one
  // more word and an eight-byte time, which make 24.
  for (std::size_t size : {12u, 24u}) {
    Snss snss;
    // The first word is the window's id, 5, and the third the number of its tabs, 1. Tab 2 is
    // therefore claimed by the window and tab 3 is not.
    std::string payload = le32(5) + le32(0) + le32(1);
    if (size == 24) payload += le32(0) + le64(closed);
    snss.command(3, payload).closed_tab(2, 0, closed).tab_nav(Nav(2, 0, url(2)));
    snss.closed_tab(3, 0, closed).tab_nav(Nav(3, 0, url(3)));
    EXPECT_THAT(placed(tabs_file_entries(snss.bytes(), "Tabs_1", FILE_TIME, SINCE)),
                ::testing::ElementsAre(Placed{url(2), place("Tabs_1#closed-window:5", 0)},
                                       Placed{url(3), std::nullopt}))
        << size;
  }
}

TEST(TabGroupTexts, TokenAndColours) {
  EXPECT_EQ(tab_group_token_text(HIGH, LOW), TOKEN);
  // Leading zeros are kept, so a token text has 32 digits whatever its value.
  EXPECT_EQ(tab_group_token_text(0, 1), "00000000000000000000000000000001");
  // The position in this list is the number stored in the file, so the order must not change.
  const char* names[] = {"grey", "blue",   "red",  "yellow", "green",
                         "pink", "purple", "cyan", "orange"};
  for (std::uint32_t i = 0; i < 9; ++i) EXPECT_EQ(tab_group_colour(i), names[i]);
  // 9 is the first number past the list. It and the largest 32-bit value must give an empty text
  // and not read beyond the names.
  EXPECT_EQ(tab_group_colour(9), "");
  EXPECT_EQ(tab_group_colour(0xFFFFFFFFu), "");
}

TEST(SessionPlaces, TheRealBrowsersFilesGiveEachWindowItsTabsInOrder) {
  // Written by Chromium: two windows of a Session file, and a Tabs file's
  // closed windows after a lone closed tab.
  const fs::path data = fs::path(TABFINCH_SOURCE_DIR) / "tests" / "data" / "chrome-appdata" /
                        "Google" / "Chrome" / "User Data" / "Default" / "Sessions";
  const fs::path session = data / "Session_13441781906076301";
  const std::string key = path_to_utf8(session) + "#window:";
  // A period that starts at 1970 keeps the files in whatever modification time a checkout gave
  // them. Times are not compared here, so that does not disturb the result.
  EXPECT_THAT(
      placed(read_session_file(session, instant_from_micros(0))),
      ::testing::ElementsAre(
          Placed{"http://127.0.0.1:8766/b/inbox.html?user=1", place(key + "427229308", 0)},
          Placed{"http://127.0.0.1:8766/b/mail/inbox.html", place(key + "427229308", 1)},
          Placed{"http://127.0.0.1:8766/b/guide.html?utm_source=x", place(key + "427229308", 2)},
          Placed{"http://127.0.0.1:8766/b/guide.html#part-2", place(key + "427229308", 3)},
          Placed{"http://localhost:8766/b/Host.html", place(key + "427229308", 4)},
          Placed{"http://127.0.0.1:8766/b/rocket.html", place(key + "427229300", 0)},
          Placed{"http://127.0.0.1:8766/b/quote.html", place(key + "427229300", 1)},
          Placed{"http://127.0.0.1:8766/b/untitled.html", place(key + "427229300", 2)}));
  const fs::path tabs = data / "Tabs_13441781857555742";
  std::vector<Placed> closed = placed(read_tabs_file(tabs, instant_from_micros(0)));
  ASSERT_EQ(closed.size(), 14u);
  EXPECT_EQ(closed[0], (Placed{"http://127.0.0.1:8766/b/rocket.html", std::nullopt}));
  // The lone tab and the entries at 1 and 2 come before this window. Its tabs are the entries 3, 4
  // and 5, so the last of them has index 2.
  EXPECT_EQ(closed[5], (Placed{"file:///tmp/fixture-docs-b/ohne%20Titel.html",
                               place(path_to_utf8(tabs) + "#closed-window:427229319", 2)}));
}

TEST(SessionPlaces, ChromiumsOwnFilesWithPinsAndGroups) {
  // Written by Debian's Chromium: an extension pinned tabs, grouped them and
  // moved one, closed a window and a grouped tab (tests/data/README.md).
  const fs::path data = fs::path(TABFINCH_SOURCE_DIR) / "tests" / "data" / "chromium-groups";
  const std::string pages = "file:///tmp/records_real/pages/";
  const fs::path session = data / "Session_13443539952800316";
  const std::string window = path_to_utf8(session) + "#window:";
  const TabGroup work{"2A50D22AE87300778F2BC0179AFE540F", "Work \xC3\xA9", "cyan", true};
  const TabGroup reading{"3E8F7B0FDBFB0C3CA019B1AB19C4DE29", "Reading", "orange", false};
  // three.html is listed first because of its place in the file, yet its index is 2. The moved tab
  // shows in the same way in the last window, where four.html has index 1 and five.html index 0.
  EXPECT_THAT(placed(read_session_file(session, instant_from_micros(0))),
              ::testing::ElementsAre(
                  Placed{"about:blank", place(window + "1328742362", 0)},
                  Placed{pages + "three.html", place(window + "1328742364", 2, false, work)},
                  Placed{pages + "one.html", place(window + "1328742364", 0, true)},
                  Placed{pages + "two.html", place(window + "1328742364", 1, false, work)},
                  Placed{pages + "four.html", place(window + "1328742369", 1)},
                  Placed{pages + "five.html", place(window + "1328742369", 0, false, reading)}));

  const fs::path tabs = data / "Tabs_13443539956794834";
  const std::string closed = path_to_utf8(tabs) + "#closed-window:1328742375";
  const TabGroup later{"333F5C2D28278E492379DA47B07DF83E", "Later", "green", false};
  // The closed tab belonged to the same group as the open ones, so token, title and colour are
  // shared and just the collapsed state differs.
  TabGroup work_closed = work;
  work_closed.collapsed = false;  // tab-restore files keep no collapsed state
  std::vector<SessionEntry> entries = read_tabs_file(tabs, instant_from_micros(0));
  // The expectation below reads entries[2] while it is being built, so the size must be certain
  // first.
  ASSERT_EQ(entries.size(), 3u);
  // The key of a lone closed tab ends in the tab id and the seconds, which is also the end of its
  // record id. The expected key takes that tail from the entry, so here only the agreement of the
  // two is tested.
  EXPECT_THAT(placed(entries),
              ::testing::ElementsAre(
                  Placed{pages + "seven.html", place(closed, 0, true)},
                  Placed{pages + "eight.html", place(closed, 1, false, later)},
                  Placed{pages + "six.html",
                         place(path_to_utf8(tabs) + "#closed-tab:" +
                                   entries[2].record_id.substr(
                                       std::string("closed:Tabs_13443539956794834:").size()),
                               0, false, work_closed)}));
}

}  // namespace
}  // namespace tabfinch
