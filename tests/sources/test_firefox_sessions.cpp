#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sources/firefox_sessions.h"
#include "sources/firefox_sessions_internal.h"
#include "sources/mozlz4.h"
#include "support/files.h"
#include "support/time.h"
#include "testing/helpers.h"

namespace tabfinch {
namespace {

using test::TempFolder;
using nlohmann::json;

const fs::path FIXTURES = fs::path(TABFINCH_SOURCE_DIR) / "tests/data/firefox-profile";
const std::string BASE = "http://127.0.0.1:";

Instant ms(std::int64_t milliseconds) { return instant_from_micros(milliseconds * 1000); }
// The fixtures were made on 2027-01-04 at about 12:49 UTC.
const Instant SINCE = ms(1799020800000);      // 2027-01-04 00:00 UTC
const Instant FILE_TIME = ms(1799067600000);  // 2027-01-04 13:00 UTC

void set_mtime(const fs::path& path, Instant when) {
  fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

void copy_fixture(const std::string& from, const fs::path& to, Instant mtime = FILE_TIME) {
  fs::create_directories(to.parent_path());
  fs::copy_file(FIXTURES / from, to, fs::copy_options::overwrite_existing);
  set_mtime(to, mtime);
}

// "/alpha" of the fixtures' addresses; other addresses as they are.
std::string path_of(const std::string& url) {
  if (url.rfind(BASE, 0) != 0) return url;
  return url.substr(url.find('/', BASE.size()));
}

struct Seen {
  std::string path;
  std::string title;
  Instant at;
  std::string record_id;
  std::string window;  // after the source's "#"; empty without a place
  int index;
  bool pinned;
  std::string group;  // "title/colour/collapsed"
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{" << s.path << " | " << s.title << " | " << micros_since_epoch(s.at) << " | "
             << s.record_id << " | " << s.window << " " << s.index << (s.pinned ? " pinned" : "")
             << " " << s.group << "}";
}

std::vector<Seen> seen(const std::vector<SessionEntry>& entries, const std::string& source) {
  std::vector<Seen> out;
  for (const SessionEntry& e : entries) {
    Seen s{path_of(e.url), e.title, e.occurred_at, e.record_id, {}, -1, false, {}};
    if (e.place) {
      EXPECT_EQ(e.place->window.rfind(source + "#", 0), 0u) << e.place->window;
      s.window = e.place->window.substr(source.size() + 1);
      s.index = e.place->index;
      s.pinned = e.place->pinned;
      if (e.place->group) {
        const TabGroup& g = *e.place->group;
        EXPECT_FALSE(g.id.empty());
        s.group = g.title + "/" + g.colour + "/" + (g.collapsed ? "collapsed" : "open");
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

TEST(FirefoxSessions, TheRecoveryFileOfARunningBrowserGivesEveryTabInItsPlace) {
  TempFolder temp;
  fs::path file = temp / "sessionstore-backups/recovery.jsonlz4";
  copy_fixture("running/sessionstore-backups/recovery.jsonlz4", file);
  const std::string name = "sessionstore-backups/recovery.jsonlz4";
  const std::string open = "firefox-session:" + name + ":";
  const std::string closed = "firefox-closed:" + name + ":";

  std::vector<Seen> got = seen(read_firefox_session_file(file, name, SINCE), path_to_utf8(file));

  std::vector<Seen> want = {
      // The window being closed when the file was written: its tabs at its closing.
      {"/window-one", "Page window-one", ms(1799066963168), closed + "w0.t0:1799066963",
       "closed-window:1", 0, false, ""},
      {"/window-two", "Page window-two", ms(1799066963168), closed + "w0.t1:1799066963",
       "closed-window:1", 1, false, ""},
      {"/pinned", "Page pinned", ms(1799066959532), open + "w1.t0", "window:1", 0, true, ""},
      // Its current entry, the second of four (the browser went back).
      {"/beta", "Page beta", ms(1799066963193), open + "w1.t1", "window:1", 1, false, ""},
      {"/delta", "Page delta", ms(1799066959647), open + "w1.t2", "window:1", 2, false,
       "Work/blue/open"},
      {"/epsilon", "Page epsilon", ms(1799066959754), open + "w1.t3", "window:1", 3, false,
       "Work/blue/open"},
      {"/zeta", "Page zeta", ms(1799066959868), open + "w1.t4", "window:1", 4, false,
       "Later/grey/collapsed"},
      {"/closed-tab", "Page closed-tab", ms(1799066960811), closed + "w1.closed0:1799066960", "",
       -1, false, ""},
  };
  EXPECT_EQ(got, want);
}

TEST(FirefoxSessions, TheCleanShutdownFileGivesTheClosedWindowAtItsClosing) {
  TempFolder temp;
  fs::path file = temp / "sessionstore.jsonlz4";
  copy_fixture("closed/sessionstore.jsonlz4", file);
  std::vector<Seen> got =
      seen(read_firefox_session_file(file, "sessionstore.jsonlz4", SINCE), path_to_utf8(file));
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[1].path, "/beta");
  EXPECT_EQ(got[1].window, "window:0");
  EXPECT_EQ(got[5].path, "/closed-tab");
  Seen last{"/window-two", "Page window-two", ms(1799066963168),
            "firefox-closed:sessionstore.jsonlz4:cw0.t1:1799066963", "closed-window:1", 1, false,
            ""};
  EXPECT_EQ(got[7], last);
}

TEST(FirefoxSessions, TheLookBackPeriodDecidesWhatIsGivenAndWhen) {
  TempFolder temp;
  fs::path file = temp / "sessionstore.jsonlz4";
  const std::string name = "sessionstore.jsonlz4";
  // Between the tabs' last accesses and the closings: open tabs accessed
  // before it are dated at the file time; closed ones before it are left out.
  const Instant since = ms(1799066960000);
  copy_fixture("closed/sessionstore.jsonlz4", file);
  std::vector<SessionEntry> entries = read_firefox_session_file(file, name, since);
  std::vector<std::string> paths;
  for (const SessionEntry& e : entries) paths.push_back(path_of(e.url));
  EXPECT_EQ(paths, (std::vector<std::string>{"/pinned", "/beta", "/delta", "/epsilon", "/zeta",
                                             "/closed-tab", "/window-one", "/window-two"}));
  EXPECT_EQ(entries[0].occurred_at, FILE_TIME);
  EXPECT_EQ(entries[1].occurred_at, ms(1799066967946));
  EXPECT_EQ(read_firefox_session_file(file, name, ms(1799066961000)).size(), 7u);
  // A file older than the period gives nothing.
  set_mtime(file, since - std::chrono::seconds(1));
  EXPECT_TRUE(read_firefox_session_file(file, name, since).empty());
}

TEST(FirefoxSessions, AProfileIsReadInTheBrowsersOrderAndADamagedFileEndsOnlyItself) {
  TempFolder temp;
  const fs::path profile = temp / "profile";
  copy_fixture("closed/sessionstore.jsonlz4", profile / "sessionstore.jsonlz4");
  copy_fixture("running/sessionstore-backups/recovery.jsonlz4",
               profile / "sessionstore-backups/recovery.jsonlz4");
  copy_fixture("running/sessionstore-backups/recovery.baklz4",
               profile / "sessionstore-backups/recovery.baklz4");
  copy_fixture("closed/sessionstore.jsonlz4", profile / "sessionstore-backups/previous.jsonlz4");
  copy_fixture("closed/sessionstore.jsonlz4",
               profile / "sessionstore-backups/Upgrade.jsonlz4-20270101000000");
  copy_fixture("closed/sessionstore.jsonlz4",
               profile / "sessionstore-backups/upgrade.jsonlz4-20261201000000");
  copy_fixture("closed/sessionstore.jsonlz4", profile / "zen-sessions.jsonlz4");
  copy_fixture("closed/sessionstore.jsonlz4", profile / "zen-sessions-backup/clean.jsonlz4");
  // Cut in the middle of its block, and a folder under a file's name.
  std::string whole = read_file(FIXTURES / "closed/sessionstore.jsonlz4");
  write_file(profile / "sessionstore-backups/upgrade.jsonlz4-20261215000000",
             whole.substr(0, whole.size() / 2));
  fs::create_directories(profile / "sessionstore-backups/upgrade.jsonlz4-20261220000000");
  for (const auto& entry : fs::recursive_directory_iterator(profile))
    if (entry.is_regular_file()) set_mtime(entry.path(), FILE_TIME);

  std::vector<SessionEntry> entries = read_firefox_sessions(profile, SINCE);

  std::vector<std::string> files;
  for (const SessionEntry& e : entries) {
    std::string rest = e.record_id.substr(e.record_id.find(':') + 1);
    std::string file = rest.substr(0, rest.find(':'));
    if (files.empty() || files.back() != file) files.push_back(file);
  }
  EXPECT_EQ(files, (std::vector<std::string>{
                       "sessionstore.jsonlz4",
                       "sessionstore-backups/recovery.jsonlz4",
                       "sessionstore-backups/recovery.baklz4",
                       "sessionstore-backups/previous.jsonlz4",
                       "sessionstore-backups/upgrade.jsonlz4-20261201000000",
                       "sessionstore-backups/Upgrade.jsonlz4-20270101000000",
                       "zen-sessions.jsonlz4",
                       "zen-sessions-backup/clean.jsonlz4",
                   }));
  EXPECT_EQ(entries.size(), 8u * 6 + 8 + 6);
}

TEST(MozLz4, DecodesWhatTheBrowserWritesAndRefusesEveryLie) {
  const std::string text = R"({"windows":[{"tabs":[]}],"padding":")" + std::string(5000, 'a') +
                           R"("})";
  const std::string good = encode_mozlz4(text);
  ASSERT_EQ(decode_mozlz4(good), text);
  // The browser's own file decodes to its JSON.
  auto real = decode_mozlz4(read_file(FIXTURES / "closed/sessionstore.jsonlz4"));
  ASSERT_TRUE(real);
  EXPECT_EQ(real->substr(0, 30), R"({"version":["sessionrestore",1)");

  auto with_size = [&](std::uint32_t size) {
    std::string bytes = good;
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> refused = {
      {"empty", ""},
      {"header only, short", std::string(MOZLZ4_MAGIC).substr(0, 6)},
      {"other magic", "mozLz41" + good.substr(7)},
      {"plain JSON", text},
      {"size says more than the block holds", with_size(static_cast<std::uint32_t>(text.size() + 1))},
      {"size says less than the block holds", with_size(static_cast<std::uint32_t>(text.size() - 1))},
      {"block ends early", good.substr(0, good.size() - 3)},
      {"block cut to a byte", good.substr(0, MOZLZ4_HEADER_SIZE + 1)},
      {"size above the cap", with_size(0xFFFFFFFFu)},
  };
  for (const Case& c : refused) EXPECT_FALSE(decode_mozlz4(c.bytes)) << c.name;
  // The cap is checked before anything is allocated.
  EXPECT_FALSE(decode_mozlz4(good, text.size() - 1));
  EXPECT_EQ(decode_mozlz4(good, text.size()), text);
  EXPECT_EQ(decode_mozlz4(with_size(0).substr(0, MOZLZ4_HEADER_SIZE)), std::string());
}

// The entries of a session given as JSON text.
std::vector<Seen> entries_of(std::string text, Instant since = SINCE) {
  std::optional<json> session = parse_firefox_session(text);
  if (!session) return {};
  return seen(firefox_session_entries(*session, "s", "src", FILE_TIME, since), "src");
}

std::string tab(const std::string& url, const std::string& extra = "") {
  return R"({"entries":[{"url":")" + url + R"(","title":"T )" + url + R"("}],"index":1,)" +
         R"("lastAccessed":1799066000000)" + extra + "}";
}

TEST(FirefoxSessions, GroupsClosedAndSavedGroupsAndTheirColours) {
  std::string text = R"({"windows":[{"tabs":[)" + tab("a", R"(,"groupId":"g1")") + "," +
                     tab("b", R"(,"groupId":"g2")") + "," + tab("c", R"(,"groupId":"gone")") +
                     R"(],"groups":[{"id":"g1","name":"One","color":"purple","collapsed":false},)"
                     R"({"id":"g2","name":"Two","color":"magenta","collapsed":true}],)"
                     R"("closedGroups":[{"id":"g3","name":"Shut","color":"cyan","collapsed":false,)"
                     R"("closedAt":1799066100000,"tabs":[{"state":)" +
                     tab("d") + R"(,"closedAt":1799066200000},{"state":)" + tab("e") +
                     R"(}]}],"_closedTabs":[{"state":)" + tab("f") +
                     R"(,"closedAt":1799066300000,"closedInTabGroupId":"g1"}]}],)"
                     R"("savedGroups":[{"id":"g4","name":"Kept","color":"gray","saved":true,)"
                     R"("closedAt":1799066400000,"tabs":[{"state":)" +
                     tab("g") + R"(}]}]})";
  std::vector<Seen> got = entries_of(text);
  std::vector<Seen> want = {
      {"a", "T a", ms(1799066000000), "firefox-session:s:w0.t0", "window:0", 0, false,
       "One/purple/open"},
      // A colour the model does not know is none.
      {"b", "T b", ms(1799066000000), "firefox-session:s:w0.t1", "window:0", 1, false,
       "Two//collapsed"},
      {"c", "T c", ms(1799066000000), "firefox-session:s:w0.t2", "window:0", 2, false, "//open"},
      {"f", "T f", ms(1799066300000), "firefox-closed:s:w0.closed0:1799066300",
       "closed-tab:w0.closed0:1799066300", 0, false, "One/purple/open"},
      {"d", "T d", ms(1799066200000), "firefox-closed:s:w0.closed-group0.t0:1799066200",
       "closed-group:g3", 0, false, "Shut/cyan/open"},
      {"e", "T e", ms(1799066100000), "firefox-closed:s:w0.closed-group0.t1:1799066100",
       "closed-group:g3", 1, false, "Shut/cyan/open"},
      {"g", "T g", ms(1799066400000), "firefox-closed:s:s.saved-group0.t0:1799066400",
       "saved-group:g4", 0, false, "Kept/grey/open"},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(firefox_group_colour("gray"), "grey");
  for (const char* colour : {"blue", "red", "yellow", "green", "pink", "purple", "cyan", "orange"})
    EXPECT_EQ(firefox_group_colour(colour), colour);
}

TEST(FirefoxSessions, AMalformedTabOrWindowEndsOnlyItself) {
  struct Case {
    const char* name;
    std::string tab;
    std::string path;  // of the entry given, empty for none
  };
  const std::vector<Case> cases = {
      {"index past the end: the last entry",
       R"({"entries":[{"url":"x1"},{"url":"x2"}],"index":7})", "x2"},
      {"index 0: the last entry", R"({"entries":[{"url":"x1"},{"url":"x2"}],"index":0})", "x2"},
      {"index 1.5: the last entry", R"({"entries":[{"url":"x1"},{"url":"x2"}],"index":1.5})", "x2"},
      {"index as text: the last entry", R"({"entries":[{"url":"x1"},{"url":"x2"}],"index":"1"})",
       "x2"},
      {"no index: the last entry", R"({"entries":[{"url":"x1"},{"url":"x2"}]})", "x2"},
      {"no entries", R"({"index":1})", ""},
      {"entries not a list", R"({"entries":{"url":"x1"},"index":1})", ""},
      {"entry without address", R"({"entries":[{"title":"t"}],"index":1})", ""},
      {"address not text", R"({"entries":[{"url":5}],"index":1})", ""},
      {"tab not an object", R"("tab")", ""},
      {"time not a number", R"({"entries":[{"url":"x1"}],"lastAccessed":"soon"})", "x1"},
      {"time far beyond", R"({"entries":[{"url":"x1"}],"lastAccessed":1e300})", "x1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Seen> got = entries_of(R"({"windows":[{"tabs":[)" + c.tab + "," + tab("ok") +
                                       R"(]},"window",{"tabs":5}]})");
    std::vector<std::string> paths;
    for (const Seen& s : got) paths.push_back(s.path);
    std::vector<std::string> want;
    if (!c.path.empty()) want.push_back(c.path);
    want.push_back("ok");
    EXPECT_EQ(paths, want);
  }
  // A tab without a usable time is dated at the file time, and a title-less one by its address.
  std::vector<Seen> got = entries_of(R"({"windows":[{"tabs":[{"entries":[{"url":"x1"}]}]}]})");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at, FILE_TIME);
  EXPECT_EQ(got[0].title, "x1");
}

TEST(FirefoxSessions, ALoneSurrogateInATitleDoesNotLoseTheFile) {
  std::vector<Seen> got = entries_of(
      R"({"windows":[{"tabs":[{"entries":[{"url":"x","title":"a\ud800b \udc00 \ud83d\ude00 \\ud800"}]}]}]})");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].title, "a\xEF\xBF\xBD" "b \xEF\xBF\xBD \xF0\x9F\x98\x80 \\ud800");
}

TEST(FirefoxSessions, UnusedMembersAreNotBuiltAndDeepNestingIsRefused) {
  std::string text = R"({"cookies":[{"value":")" + std::string(100000, 'c') +
                     R"("}],"windows":[{"tabs":[{"entries":[{"url":"x","children":[{"url":"y"}],)"
                     R"("triggeringPrincipal_base64":"p"}],"formdata":{"id":{"a":"b"}},"index":1}]}]})";
  std::optional<json> parsed = parse_firefox_session(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->dump(), R"({"windows":[{"tabs":[{"entries":[{"url":"x"}],"index":1}]}]})");
  // Nesting deeper than any session, also within a skipped member.
  for (const std::string& member : {std::string("windows"), std::string("cookies")}) {
    std::string deep = R"({")" + member + R"(":)" + std::string(100000, '[') +
                       std::string(100000, ']') + "}";
    EXPECT_FALSE(parse_firefox_session(deep)) << member;
  }
  std::string shallow = R"({"windows":)" + std::string(FIREFOX_SESSION_MAX_DEPTH - 1, '[') +
                        std::string(FIREFOX_SESSION_MAX_DEPTH - 1, ']') + "}";
  EXPECT_TRUE(parse_firefox_session(shallow));
  for (std::string bad : {std::string("[]"), std::string("{"), std::string(R"({"windows":[}])"),
                          std::string("{} x")}) {
    EXPECT_FALSE(parse_firefox_session(bad)) << bad;
  }
}

TEST(FirefoxSessions, AJsonBombInAFileEndsOnlyThatFile) {
  TempFolder temp;
  // Tiny on disk, a hundred megabytes of nesting once decoded.
  std::string bomb = R"({"windows":)" + std::string(100u << 20, '[');
  write_file(temp / "sessionstore.jsonlz4", encode_mozlz4(bomb));
  set_mtime(temp / "sessionstore.jsonlz4", FILE_TIME);
  EXPECT_LT(fs::file_size(temp / "sessionstore.jsonlz4"), 1u << 20);
  copy_fixture("closed/sessionstore.jsonlz4", temp / "sessionstore-backups/previous.jsonlz4");
  EXPECT_EQ(read_firefox_sessions(temp.path(), SINCE).size(), 8u);
}

}  // namespace
}  // namespace tabfinch
