// The restore command: through the built executable for what this system can
// show (no Chrome window), and in process with stand-in windows for the rest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "cli/cli_internal.h"
#include "chrome/chrome_windows_internal.h"
#include "model/browsers.h"
#include "support/errors.h"
#include "support/files.h"
#include "testing/helpers.h"
#include "testing/update_state.h"

namespace tabfinch {
namespace {

using test::ProcessResult;
using test::ScopedEnv;
using test::TempFolder;
using Env = std::map<std::string, std::optional<std::string>>;

// The data folder and HOME are the same temporary folder, which keeps the run away from the real
// user's profiles, and the time zone is fixed. Tests change single entries afterwards; nullopt
// stands for a variable that is not set.
Env env_for(const fs::path& appdata) {
  test::write_update_state_checked_today(appdata);
  return {{"LOCALAPPDATA", appdata.string()}, {"HOME", appdata.string()}, {"TZ", "Europe/Berlin"}};
}

TEST(ApplyCommand, RefusesWithoutYesBeforeAnything) {
  TempFolder home;
  Env env = env_for(home.path());
  env["LOCALAPPDATA"] = std::nullopt;  // a scan would fail; nothing is scanned
  // An hours value of 0 lies outside the accepted range of 1 to 87600, so this refusal also shows
  // that --yes is checked before the range.
  ProcessResult result = test::run_tabfinch({"apply", "--hours", "0"}, env);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Refusing to open tabs without --yes.\n");
}

TEST(ApplyCommand, NoMatchingTabs) {
  TempFolder appdata;
  // The folder exists but holds no profile. That is an empty result with status 1, not an error of
  // the scan.
  fs::create_directories(appdata / "Google" / "Chrome" / "User Data");
  ProcessResult result = test::run_tabfinch({"apply", "--yes"}, env_for(appdata.path()));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "No matching tabs found.\n");
}

TEST(ApplyCommand, NoChromeWindowOnThisSystem) {
  TempFolder appdata;
  test::copy_fixture_appdata(appdata.path());
  // 87600 hours (3650 days) is the most the command accepts, which keeps the age of the fixture's
  // pages out of the test as far as possible. Status 3 then means that pages were found; without
  // any it would be 1.
  ProcessResult result = test::run_tabfinch(
      {"apply", "--yes", "--hours", "87600", "--keep-largest"}, env_for(appdata.path()));
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "No visible Chrome window is running.\n");
}

TEST(ApplyCommand, ScanErrors) {
  TempFolder appdata;
  test::copy_fixture_appdata(appdata.path());
  ProcessResult hours =
      test::run_tabfinch({"apply", "--yes", "--hours", "87601"}, env_for(appdata.path()));
  EXPECT_EQ(hours.status, 1);
  EXPECT_EQ(hours.err, "Error: hours must be between 1 and 87600\n");

  // Without LOCALAPPDATA the scan reads Chrome's Linux folder (Windows'
  // "LOCALAPPDATA is not available" is checked with the path rules).
  TempFolder home;
  test::copy_fixture_user_data(home / ".config" / "google-chrome");
  // The state file goes into .local/share, the default data folder below HOME. With the three
  // variables cleared below, HOME alone leads to the profiles in .config/google-chrome.
  Env env = env_for(home / ".local" / "share");
  env["HOME"] = home.path().string();
  env["LOCALAPPDATA"] = std::nullopt;
  env["XDG_CONFIG_HOME"] = std::nullopt;
  env["XDG_DATA_HOME"] = std::nullopt;
  ProcessResult local = test::run_tabfinch({"apply", "--yes", "--hours", "87600"}, env);
  // Status 3 and not 1: pages were found in the Linux folder.
  EXPECT_EQ(local.status, 3);
  EXPECT_EQ(local.err, "No visible Chrome window is running.\n");

  // Option prefixes work as for scan: --keep is --keep-largest, --y is --yes.
  ProcessResult prefixed =
      test::run_tabfinch({"apply", "--y", "--keep", "--hours", "87600"}, env_for(appdata.path()));
  // If --y were not understood as --yes, the status would be 2.
  EXPECT_EQ(prefixed.status, 3);
}

// ---------------------------------------------------------------- in process

TabRecord record(const std::string& url, const std::string& title, bool current = false,
                 const std::string& profile = "Default") {
  // The id comes from the title, so records of one test need different titles. An empty address is
  // kept as the first argument, while the second gets a filler.
  return TabRecord(url, url.empty() ? "https://empty.example/" : url, title, Instant{}, profile,
                   current, "id:" + title);
}

struct Output {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs the command in process with both streams captured. An exception goes on to the caller,
// because some tests expect one, but only after the captures have been ended.
Output apply_captured(const ParsedArgs& args, const ApplyOperations& operations) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Output result;
  try {
    result.status = tabfinch::run_apply(args, operations);
  } catch (...) {
    // Text still in the C library's buffers has to reach the capture before it ends, or it could
    // come out later on the real stream.
    std::fflush(stdout);
    std::fflush(stderr);
    // GoogleTest allows one capture per stream at a time, so one left open here would abort the
    // next call.
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    throw;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  result.out = testing::internal::GetCapturedStdout();
  result.err = testing::internal::GetCapturedStderr();
  return result;
}

// Which window is kept and what is opened is the restore flow's (tests/chrome);
// here: the command's options, its messages and its exit statuses.
TEST(ApplyFlow, MessagesAndStatuses) {
  // Of these four, "Two" is open already and "No address" has nothing to open, which leaves the
  // two tabs named in `opened`.
  const std::vector<TabRecord> some = {
      record("https://a.example/1", "One"), record("https://a.example/2", "Two", true),
      record("", "No address"), record("https://a.example/3", "Three")};
  const std::vector<TabRecord> all_open = {record("https://a.example/2", "Two", true)};
  // The first value is the handle and the fourth the tab count, both of which the advice prints.
  // Without a browser given, the window counts as Chrome's.
  const std::vector<BrowserWindow> one = {{101, 7, "Chrome", 3}};
  const std::vector<BrowserWindow> two = {{101, 7, "a", 3}, {202, 7, "b", 5}};
  // The largest known count wins: 5 tabs, handle 202. The window without a count still adds to the
  // "3 Chrome windows".
  const std::vector<BrowserWindow> three = {
      {101, 7, "a", 3}, {202, 7, "b", 5}, {303, 7, "c", std::nullopt}};
  // With no counts at all the advice names the first of these windows, 101, and says "unknown
  // tabs".
  const std::vector<BrowserWindow> uncounted = {{101, 7, "a", std::nullopt},
                                               {202, 7, "b", std::nullopt}};
  const std::string opened = "Opened 2 tabs; current tabs were not duplicated.\n";
  const std::vector<TabRecord> in_edge = {
      record("https://e.example/1", "E", false, "Edge:Default")};
  const std::vector<TabRecord> in_gx = {record("https://g.example/1", "G", false, "Opera GX")};
  std::vector<TabRecord> some_and_edge = some;
  some_and_edge.push_back(in_edge.front());
  const std::vector<BrowserWindow> edge_two = {{11, 8, "a", 2, BrowserId::edge},
                                              {12, 8, "b", 6, BrowserId::edge}};
  // Two windows, but one per browser, so the restore goes ahead without --keep-largest: windows
  // are counted for each browser by itself.
  const std::vector<BrowserWindow> edge_and_chrome = {{11, 8, "a", 2, BrowserId::edge},
                                                     {101, 7, "Chrome", 3}};
  struct Case {
    const char* name;
    bool yes;
    bool keep_largest;
    std::vector<TabRecord> records;
    std::vector<BrowserWindow> windows;
    bool close_result;
    int status;
    std::string out;
    std::string err;
    bool scanned;
    // Whether closing was asked for, not whether it worked: it is true in the cases that end in
    // status 5 as well.
    bool closed;
    // Whether addresses reached the browser. This can be false with status 0, namely when the
    // selected pages are open already.
    bool handed_over;
  };
  // clang-format off
  const Case cases[] = {
      {"without --yes nothing is scanned", false, true, some, one, true, 2, "",
       "Refusing to open tabs without --yes.\n", false, false, false},
      {"no records", true, true, {}, one, true, 1, "", "No matching tabs found.\n", true, false, false},
      {"no window", true, true, some, {}, true, 3, "", "No visible Chrome window is running.\n", true,
       false, false},
      {"one window", true, false, some, one, true, 0, opened, "", true, false, true},
      {"several windows, advice", true, false, some, three, true, 4, "",
       "3 Chrome windows found. Re-run with --keep-largest to keep handle 202 (5 tabs).\n", true,
       false, false},
      {"several windows, advice without a count", true, false, some, uncounted, true, 4, "",
       "2 Chrome windows found. Re-run with --keep-largest to keep handle 101 (unknown tabs).\n",
       true, false, false},
      {"--keep-largest closes the others first", true, true, some, two, true, 0, opened, "", true,
       true, true},
      {"windows that stay open cancel the restore", true, true, some, two, false, 5, "",
       "Could not close all additional Chrome windows; restore cancelled.\n", true, true, false},
      {"everything open already", true, true, all_open, two, true, 0,
       "All selected tabs are already open.\n", "", true, true, false},
      // Another browser's pages: the same messages and statuses, naming it.
      {"Edge not running", true, true, in_edge, one, true, 3, "",
       "No visible Edge window is running.\n", true, false, false},
      {"several Edge windows, advice", true, false, in_edge, edge_two, true, 4, "",
       "2 Edge windows found. Re-run with --keep-largest to keep handle 12 (6 tabs).\n", true,
       false, false},
      {"Edge windows that stay open", true, true, in_edge, edge_two, false, 5, "",
       "Could not close all additional Edge windows; restore cancelled.\n", true, true, false},
      {"Opera GX not running", true, true, in_gx, one, true, 3, "",
       "No visible Opera GX window is running.\n", true, false, false},
      {"Edge and Chrome", true, false, some_and_edge, edge_and_chrome, true, 0,
       "Opened 3 tabs; current tabs were not duplicated.\n", "", true, false, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedArgs args;
    args.command = "apply";
    args.yes = c.yes;
    args.keep_largest = c.keep_largest;
    bool scanned = false;
    bool closed = false;
    bool handed_over = false;
    ApplyOperations operations;
    operations.records = [&](const ParsedArgs&) {
      scanned = true;
      return c.records;
    };
    // The list is not narrowed to the browser of the records. "Edge not running" relies on that: a
    // Chrome window is listed and must not pass for one of Edge's.
    operations.restore.windows = [&] { return c.windows; };
    // The program's own choice is applied to the listed windows, so the handles in the advice come
    // from its rule and not from the test.
    operations.restore.recommend = [](const std::vector<BrowserWindow>& windows) {
      return recommended_window_given(windows, 0);
    };
    operations.restore.close_others = [&](const BrowserWindow&, const std::vector<BrowserWindow>&) {
      closed = true;
      return c.close_result;
    };
    operations.restore.open = [&](BrowserId, const std::vector<std::string>&) {
      handed_over = true;
    };
    Output result = apply_captured(args, operations);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(scanned, c.scanned);
    EXPECT_EQ(closed, c.closed);
    EXPECT_EQ(handed_over, c.handed_over);
  }
}

// One address that no command line can carry leaves the others to open;
// how many were left out and why goes to standard error.
TEST(ApplyFlow, AddressesNoCommandLineCanCarryAreLeftOutAndSaid) {
  // The length is given because the text would otherwise end at the NUL: 19 characters before it,
  // the NUL itself and the "y" make 21.
  const std::string nul("https://a.example/x\0y", 21);
  const std::string too_long = "https://a.example/" + std::string(40000, 'a');
  const std::vector<TabRecord> good = {record("https://a.example/1", "One"),
                                       record("https://a.example/2", "Two", true)};
  struct Case {
    const char* name;
    std::vector<TabRecord> bad;
    std::string err;
  };
  // The second case has one address with a NUL and two that are too long: three left out in total,
  // with the two kinds counted apart.
  const Case cases[] = {
      {"too long",
       {record(too_long, "Long")},
       "Left out 1 tabs whose addresses no command line can carry: 1 longer than 32000 "
       "characters.\n"},
      {"both kinds",
       {record(nul, "Nul"), record(too_long, "Long"), record(too_long + "b", "Longer")},
       "Left out 3 tabs whose addresses no command line can carry: 2 longer than 32000 "
       "characters, 1 with a NUL character.\n"},
  };
  ParsedArgs args;
  args.command = "apply";
  args.yes = true;
  args.keep_largest = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TabRecord> records = c.bad;
    records.insert(records.begin(), good.begin(), good.end());
    std::vector<std::vector<std::string>> handed;
    bool closed = false;
    ApplyOperations operations;
    operations.records = [&](const ParsedArgs&) { return records; };
    operations.restore.windows = [] {
      return std::vector<BrowserWindow>{{101, 7, "a", 3}, {202, 7, "b", 5}};
    };
    operations.restore.close_others = [&](const BrowserWindow&, const std::vector<BrowserWindow>&) {
      closed = true;
      return true;
    };
    operations.restore.open = [&](BrowserId browser, const std::vector<std::string>& urls) {
      EXPECT_EQ(browser, BrowserId::chrome);
      handed.push_back(urls);
    };
    Output result = apply_captured(args, operations);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Opened 1 tabs; current tabs were not duplicated.\n");
    EXPECT_EQ(result.err, c.err);
    EXPECT_TRUE(closed);
    EXPECT_EQ(handed, std::vector<std::vector<std::string>>{{"https://a.example/1"}});

    // With nothing else to open the command fails as before, and no window
    // is closed.
    std::vector<TabRecord> only_bad = c.bad;
    // good[1] is open already, so it adds nothing to open and does not keep the command from
    // failing.
    only_bad.push_back(good[1]);
    operations.records = [&](const ParsedArgs&) { return only_bad; };
    closed = false;
    handed.clear();
    try {
      apply_captured(args, operations);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& error) {
      // The first faulty address decides the message. In the mixed case that is the one with the
      // NUL, although two others are too long.
      EXPECT_STREQ(error.what(), c.bad.front().url() == nul
                                     ? "An address contains a NUL character; no tabs were opened"
                                     : "An address is longer than 32000 characters; no tabs were "
                                       "opened");
    }
    // The addresses are checked before anything is closed, so a restore that cannot open a single
    // tab costs the user no window. In the first half, with one good address, closing did take
    // place.
    EXPECT_FALSE(closed);
    EXPECT_TRUE(handed.empty());
  }
}

TEST(ApplyFlow, ChromeErrorsReachTheDispatch) {
  // The dispatch reports them with "Error: "; closed windows stay closed.
  ParsedArgs args;
  args.command = "apply";
  args.yes = true;
  args.keep_largest = true;
  bool closed = false;
  ApplyOperations operations;
  operations.records = [](const ParsedArgs&) {
    return std::vector<TabRecord>{record("https://a.example/1", "One")};
  };
  // Two windows together with `keep_largest` make sure that closing is reached before the opening
  // fails.
  operations.restore.windows = [] {
    return std::vector<BrowserWindow>{{101, 7, "a", 3}, {202, 7, "b", 5}};
  };
  operations.restore.close_others = [&](const BrowserWindow&, const std::vector<BrowserWindow>&) {
    closed = true;
    return true;
  };
  // `restore.open` is not replaced in this test, so the default one runs. This object has to stay
  // alive during the call for that opening to find no browser and throw.
  test::NoBrowserInstalled no_browser;
  EXPECT_THROW(apply_captured(args, operations), OsError);
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace tabfinch

namespace tabfinch {
namespace {

// The address is passed as the title too, because `record` builds the id from the title and the
// tabs of one case need different ids.
TabRecord in_window(const std::string& url, const std::string& profile, const std::string& window,
                    int index, bool pinned = false, std::optional<TabGroup> group = std::nullopt) {
  return record(url, url, false, profile)
      .with_window_place(WindowPlace{window, index, pinned, std::move(group)});
}

// --as-it-was: the windows are started (the browser need not run; nothing is
// listed or closed), one line says what was opened, and everything left out
// or not restored as it was is said on standard error.
TEST(ApplyAsItWas, MessagesAndStatuses) {
  const TabGroup work{"g", "Work", "red", false};
  struct Case {
    const char* name;
    std::vector<TabRecord> records;
    // Folder names without the browser, as `profile_exists` gets them: "Gone" for the key
    // "Edge:Gone".
    std::set<std::string> missing;
    int status;
    std::string out;
    std::string err;
    std::size_t starts;
  };
  // In the first case the open tab drops out, leaving two pages in w1 and the Edge page in w2: 3
  // tabs, 2 windows, 2 profiles. The last two cases both start nothing, but they differ in status:
  // 0 when there is nothing left to do, 1 when no address can be opened.
  const std::vector<Case> cases = {
      {"two windows, a pin and a group by the command line",
       {in_window("https://a.example/1", "Default", "w1", 0, true),
        in_window("https://a.example/2", "Default", "w1", 1, false, work),
        record("https://o.example/", "Open", true),
        in_window("https://e.example/", "Edge:Work", "w2", 0)},
       {},
       0,
       "Opened 3 tabs in 2 new windows of 2 profiles; nothing open was closed or duplicated.\n",
       "Left out 1 tab that is open already.\n"
       "Not restored: 1 pin and 1 tab group; a browser's command line cannot pin tabs or make "
       "groups, and the companion extension is not enabled in that profile. The tabs themselves "
       "were opened.\n",
       2},
      {"a profile removed since",
       {in_window("https://e.example/", "Edge:Gone", "w2", 0)},
       {"Gone"},
       0,
       "Opened 1 tab in 1 new window of 1 profile; nothing open was closed or duplicated.\n",
       "The profile Edge:Gone no longer exists; its tabs went into the browser's default profile.\n",
       1},
      {"all open already",
       {record("https://o.example/", "Open", true)},
       {},
       0,
       "All selected tabs are already open.\n",
       "",
       0},
      {"no address can travel",
       {record("https://a.example/" + std::string(40000, 'a'), "Long")},
       {},
       1,
       "",
       "Left out 1 tabs whose addresses no command line can carry: 1 longer than 32000 "
       "characters.\n",
       0},
  };
  for (const Case& c : cases) {
    ParsedArgs args;
    args.yes = true;
    args.as_it_was = true;
    ApplyOperations operations;
    operations.records = [&](const ParsedArgs&) { return c.records; };
    operations.restore.windows = [] {
      ADD_FAILURE() << "windows listed for closing";
      return std::vector<BrowserWindow>{};
    };
    std::size_t starts = 0;
    operations.as_it_was.windows = [] { return std::vector<BrowserWindow>{}; };
    operations.as_it_was.executable = [](BrowserId) { return std::string("/bin/browser"); };
    operations.as_it_was.start = [&](const std::vector<std::string>&) { ++starts; };
    operations.as_it_was.profile_exists = [&](BrowserId, const std::string& folder) {
      return c.missing.count(folder) == 0;
    };
    // With no extension enabled the windows go by the command line, and that is what brings up the
    // "Not restored" message for the pin and the group.
    operations.as_it_was.extension_enabled = [](BrowserId, const std::string&) { return false; };
    Output result = apply_captured(args, operations);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.out, c.out) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_EQ(starts, c.starts) << c.name;
  }
}

}  // namespace
}  // namespace tabfinch
