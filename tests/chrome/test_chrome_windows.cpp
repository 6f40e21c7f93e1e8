// Window rules, the window choice, closing windows, and handing addresses to
// a stand-in chrome executable that records the arguments it receives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <chrono>
#include <thread>

#include "chrome/chrome_windows_internal.h"
#include "model/browsers.h"
#include "support/errors.h"
#include "support/files.h"
#include "testing/helpers.h"
#include "support/text.h"

namespace tabfinch {
namespace {

using test::ScopedEnv;
using test::TempFolder;
using ::testing::ElementsAre;

// The guard belongs to the data folder that LOCALAPPDATA names, so a fresh temporary folder keeps
// this test apart from a running copy of the program. The calls depend on their order: the first
// takes the guard, the second is refused even within the same process, and the child process then
// finds it still held.
TEST(OtherSystem, TheGuardIsGrantedOncePerDataFolder) {
  TempFolder local;
  ScopedEnv env("LOCALAPPDATA", local.path().string());
  EXPECT_TRUE(acquire_single_instance_mutex());
  EXPECT_FALSE(acquire_single_instance_mutex());
  // A second start without a command ends at once, silently, with status 0.
  test::ProcessResult second = test::run_tabfinch({}, {{"LOCALAPPDATA", local.path().string()}});
  EXPECT_EQ(second.status, 0);
  // Joining the two streams checks both at once: a single character on either one makes the text
  // non-empty.
  EXPECT_EQ(second.out + second.err, "");
}

// Every listing gives an empty result here rather than an error, so callers need no special case
// for a system without browser windows.
TEST(OtherSystem, NoWindows) {
  EXPECT_TRUE(enumerate_chrome_windows().empty());
  EXPECT_TRUE(enumerate_browser_windows().empty());
  EXPECT_TRUE(enumerate_browser_windows(BrowserId::edge).empty());
  EXPECT_TRUE(enumerate_current_tab_titles().empty());
  EXPECT_TRUE(enumerate_tab_titles_by_browser().empty());
  // Still chooses from a given list, with no foreground window.
  std::vector<BrowserWindow> windows = {{10, 1, "a", 2}, {11, 1, "b", 2}};
  // Both windows have 2 tabs and nothing is in the foreground, so the tie falls to the first in
  // the list, handle 10.
  EXPECT_EQ(recommended_window(windows)->handle, 10);
  EXPECT_FALSE(recommended_window({}));
}

// The foreground handle is passed in, so the whole rule can be tried without a desktop. The tab
// count is compared first, the foreground only breaks a tie, and list order breaks what is left.
TEST(RecommendedWindow, MostTabsThenForegroundThenFirst) {
  struct Case {
    std::vector<BrowserWindow> windows;
    std::int64_t foreground;
    // The handle of the window that must be chosen, not its position in the list.
    std::int64_t expected;
  };
  // A foreground of 0 stands for no foreground window. In the last case windows 2 and 3 tie at 4
  // tabs and handle 99 matches neither, so the earlier one, 2, wins.
  const std::vector<Case> cases = {
      {{{1, 9, "a", 3}, {2, 9, "b", 3}}, 0, 1},  // tie, no foreground: first
      {{{1, 9, "a", 3}, {2, 9, "b", 3}}, 2, 2},  // tie: foreground wins
      {{{1, 9, "a", 5}, {2, 9, "b", 3}}, 2, 1},  // 5 tabs beat the foreground's 3
      {{{1, 9, "a", std::nullopt}, {2, 9, "b", std::nullopt}}, 2, 2},  // both unknown: foreground
      {{{1, 9, "a", std::nullopt}, {2, 9, "b", std::nullopt}}, 0, 1},
      {{{1, 9, "a", std::nullopt}, {2, 9, "b", 1}}, 1, 2},        // any count beats an absent one
      {{{1, 9, "a", 2}, {2, 9, "b", 4}, {3, 9, "c", 4}}, 99, 2},  // foreground not listed
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::optional<BrowserWindow> chosen = recommended_window_given(cases[i].windows, cases[i].foreground);
    // ASSERT and not EXPECT, because the next line reads through the optional and must not run
    // when it is empty.
    ASSERT_TRUE(chosen) << i;
    EXPECT_EQ(chosen->handle, cases[i].expected) << "case " << i;
  }
  EXPECT_FALSE(recommended_window_given({}, 5));
}

// The install folders of the browsers as a Windows machine sets them.
class WindowRulesOnWindows : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so these variables are in place before a test
  // body asks for the install folders. They make the results independent of the machine that runs
  // the tests.
  ScopedEnv program_files_{"PROGRAMFILES", "C:\\Program Files"};
  ScopedEnv program_files_x86_{"PROGRAMFILES(X86)", "C:\\Program Files (x86)"};
  ScopedEnv local_{"LOCALAPPDATA", "C:\\Users\\Ana\\AppData\\Local"};
};

TEST_F(WindowRulesOnWindows, ImageNameAndTitle) {
  // Each entry is a window handle, a process id and a raw title. Window 4 shares process 100 with
  // the accepted window 1, so only its blank title can be the reason it is dropped.
  std::vector<BrowserClassWindow> seen = {
      {1, 100, "Inbox - Google Chrome"},
      {2, 200, "Not the browser"},
      {3, 300, "  \u3000Capital letters\u00a0 "},
      {4, 100, " \t\u2003 "},  // blank title
      {5, 400, "Gone process"},
      {6, 500, "Backup copy"},
      {7, 600, "Forward slashes"},
      {8, 700, "Folder named chrome.exe"},
      {9, 800, "A chrome.exe in Downloads"},
  };
  // Stands in for asking the system which program a process runs. Process 400 has no case and
  // gives no path, like a process that ended between the listing and the question; its window must
  // be dropped without an error.
  auto image_of = [](std::int64_t pid) -> std::optional<std::string> {
    switch (pid) {
      case 100:
        return "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
      case 200:
        return "C:\\Program Files\\Google\\Chrome\\Application\\notchrome.exe";
      case 300:
        return "C:\\PROGRAM FILES\\GOOGLE\\CHROME\\APPLICATION\\CHROME.EXE";
      case 500:
        return "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe.bak";
      case 600:
        return "C:/Users/Ana/AppData/Local/Google/Chrome/Application/Chrome.Exe";
      case 700:
        return "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe\\other.exe";
      case 800:
        return "C:\\Users\\Ana\\Downloads\\chrome.exe";
      default:
        return std::nullopt;
    }
  };
  std::vector<WindowEntry> accepted = accept_windows(seen, image_of);
  // Titles come back trimmed, including the ideographic space U+3000 and the no-break space
  // U+00A0, while the order of the input is kept. Windows 3 and 7 show that letter case and the
  // direction of slashes do not matter in the path.
  EXPECT_THAT(accepted, ElementsAre(WindowEntry{1, 100, "Inbox - Google Chrome"},
                                    WindowEntry{3, 300, "Capital letters"},
                                    WindowEntry{7, 600, "Forward slashes"}));
  // This form takes only the path and finds the install folders through the variables the fixture
  // set. The last check cuts one letter off the file name, which must match as a whole.
  EXPECT_TRUE(is_browser_image("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"));
  EXPECT_FALSE(is_browser_image("chrome.exe"));
  EXPECT_FALSE(is_browser_image(""));
  EXPECT_FALSE(is_browser_image("C:\\Program Files\\Google\\Chrome\\Application\\chrome.ex"));
}

// An image is a browser's only inside one of that browser's install folders,
// compared folder by folder from the start of the path as Windows compares
// names; everything else that runs under a browser's file name, or under a
// folder merely named like one, is no browser: its windows are neither
// listed, nor closed, nor their titles taken for open pages.
TEST(WindowRules, TheBrowserOfAnImagePath) {
  // Ends in a backslash so that the cases below can append the rest of the path directly.
  const std::string local = "C:\\Users\\Ana\\AppData\\Local\\";
  const std::map<std::string, std::string> windows = {
      {"PROGRAMFILES", "C:\\Program Files"},
      {"PROGRAMFILES(X86)", "C:\\Program Files (x86)\\"},  // a trailing backslash changes nothing
      {"LOCALAPPDATA", "C:\\Users\\Ana\\AppData\\Local"}};
  // The variables are handed over as a function, so this test does not touch the process
  // environment. It refers to the map above, which must outlive each use of the function.
  auto variable = [&windows](std::string_view name) -> std::optional<std::string> {
    auto it = windows.find(std::string(name));
    if (it == windows.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    std::string path;
    // Empty when the path must belong to no browser.
    std::optional<BrowserId> browser;
  };
  // Doubled separators are accepted, but a path with ".." is refused even though it begins inside
  // an install folder. The Canary folder "Chrome SxS" counts below LOCALAPPDATA and not below
  // Program Files, while Beta counts in both. For Opera, launcher.exe is the program that gets
  // started, yet the windows belong to opera.exe in a version folder, so launcher.exe is refused
  // here.
  const Case cases[] = {
      {"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", BrowserId::chrome},
      {"C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe", BrowserId::chrome},
      {local + "Google\\Chrome\\Application\\chrome.exe", BrowserId::chrome},
      {"c:\\program files\\GOOGLE\\chrome\\APPLICATION\\Chrome.EXE", BrowserId::chrome},
      {"C:/Program Files/Google/Chrome/Application/chrome.exe", BrowserId::chrome},
      {"C:\\Program Files\\\\Google\\Chrome\\Application\\chrome.exe", BrowserId::chrome},
      {local + "Chromium\\Application\\chrome.exe", BrowserId::chromium},
      {"C:\\PROGRAM FILES\\CHROMIUM\\APPLICATION\\CHROME.EXE", BrowserId::chromium},
      {"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe", BrowserId::edge},
      {"C:\\Program Files (x86)\\Microsoft\\Edge Beta\\Application\\msedge.exe",
       BrowserId::edge_beta},
      {local + "Microsoft\\Edge Dev\\Application\\msedge.exe", BrowserId::edge_dev},
      {"C:\\Program Files\\BraveSoftware\\Brave-Browser\\Application\\brave.exe", BrowserId::brave},
      {local + "Vivaldi\\Application\\vivaldi.exe", BrowserId::vivaldi},
      {local + "Programs\\Opera\\114.0.5282.102\\opera.exe", BrowserId::opera},
      {local + "Programs\\Opera GX\\114.0.5282.222\\opera.exe", BrowserId::opera_gx},
      {local + "Yandex\\YandexBrowser\\Application\\browser.exe", BrowserId::yandex},
      // Chrome's other channels are browsers of their own.
      {local + "Google\\Chrome SxS\\Application\\chrome.exe", BrowserId::chrome_canary},
      {"C:\\Program Files\\Google\\Chrome Beta\\Application\\chrome.exe", BrowserId::chrome_beta},
      {local + "Google\\Chrome Beta\\Application\\chrome.exe", BrowserId::chrome_beta},
      {"C:\\Program Files\\Google\\Chrome Dev\\Application\\chrome.exe", BrowserId::chrome_dev},
      {"C:\\Program Files\\Google\\Chrome SxS\\Application\\chrome.exe", std::nullopt},
      // Other builds of Chrome, and a chrome.exe anywhere else.
      {"C:\\Users\\Ana\\Downloads\\chrome-win64\\chrome.exe", std::nullopt},  // Chrome for Testing
      {local + "ms-playwright\\chromium-1140\\chrome-win\\chrome.exe", std::nullopt},
      {"C:\\Users\\Ana\\Downloads\\chrome.exe", std::nullopt},
      {"Z:\\tmp\\build\\chrome.exe", std::nullopt},
      {"chrome.exe", std::nullopt},
      {"Google\\Chrome\\Application\\chrome.exe", std::nullopt},
      // A browser's folder name somewhere in the path is not its install folder.
      {"C:\\Users\\me\\Opera\\tools\\opera.exe", std::nullopt},
      {"C:\\Games\\Yandex\\YandexBrowser\\mods\\browser.exe", std::nullopt},
      {"C:\\Program Files\\Google\\Chrome\\Application\\..\\..\\..\\..\\Users\\Ana\\Downloads\\chrome.exe",
       std::nullopt},
      {"D:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", std::nullopt},
      {"C:\\Program Files\\Google\\ChromeX\\Application\\chrome.exe", std::nullopt},
      {local + "Programs\\Opera GX Extra\\1.0\\opera.exe", std::nullopt},
      {"C:\\Program Fıles\\Google\\Chrome\\Application\\chrome.exe", std::nullopt},  // dotless ı
      {local + "Programs\\Opera\\launcher.exe", std::nullopt},
      {local + "Vivaldi\\Application\\brave.exe", std::nullopt},
      {"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\1.0\\msedgewebview2.exe",
       std::nullopt},
      {"C:\\Program Files (x86)\\Microsoft\\EdgeCore\\1.0\\msedge.exe", std::nullopt},
      // Electron programs share the window class.
      {local + "Programs\\Microsoft VS Code\\Code.exe", std::nullopt},
      {local + "Microsoft\\Teams\\current\\Teams.exe", std::nullopt},
      {local + "slack\\app-4.41.105\\slack.exe", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(browser_of_image(c.path, variable), c.browser) << c.path;

  // Without the variables there are no install folders, and so no browsers.
  auto none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  // The same path gave Chrome in the loop above, so the lacking variables alone make the
  // difference.
  EXPECT_EQ(browser_of_image(cases[0].path, none), std::nullopt);
  // A user folder named like a browser decides nothing: only the variable's
  // folder and the place below it count.
  const std::map<std::string, std::string> opera_user = {
      {"LOCALAPPDATA", "C:\\Users\\Opera\\AppData\\Local"}};
  // The explicit optional in the last arm is needed: nullopt and a string have no common type for
  // the conditional operator.
  auto opera_variable = [&opera_user](std::string_view name) -> std::optional<std::string> {
    auto it = opera_user.find(std::string(name));
    return it == opera_user.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  EXPECT_EQ(browser_of_image("C:\\Users\\Opera\\AppData\\Local\\Programs\\Opera GX\\1.0\\opera.exe",
                             opera_variable),
            BrowserId::opera_gx);
  // This lookup still names Ana's folder, so a path below another user's folder lies under none of
  // the three variables, whatever browser names it contains.
  EXPECT_EQ(browser_of_image("C:\\Users\\Chromium\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe",
                             variable),
            std::nullopt);
}

// The browser is decided by the process image and not by the title or the window class. Visual
// Studio Code's window is therefore left out, and the other three keep their order.
TEST_F(WindowRulesOnWindows, EachAcceptedWindowNamesItsBrowser) {
  std::vector<BrowserClassWindow> seen = {
      {1, 100, "Inbox - Google Chrome"},
      {2, 200, "main.cpp - Visual Studio Code"},
      {3, 300, "Start - Microsoft Edge"},
      {4, 400, "Opera GX"},
  };
  auto image_of = [](std::int64_t pid) -> std::optional<std::string> {
    switch (pid) {
      case 100:
        return "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
      case 200:
        return "C:\\Users\\Ana\\AppData\\Local\\Programs\\Microsoft VS Code\\Code.exe";
      case 300:
        return "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
      default:
        return "C:\\Users\\Ana\\AppData\\Local\\Programs\\Opera GX\\1.0\\opera.exe";
    }
  };
  EXPECT_THAT(accept_windows(seen, image_of),
              ElementsAre(WindowEntry{1, 100, "Inbox - Google Chrome", BrowserId::chrome},
                          WindowEntry{3, 300, "Start - Microsoft Edge", BrowserId::edge},
                          WindowEntry{4, 400, "Opera GX", BrowserId::opera_gx}));
}

// Absent titles and titles that are blank after trimming are dropped, but equal titles stay
// separate because two tabs may show the same page. Five entries go in and three come out, with
// the line and paragraph separators U+2028 and U+2029 trimmed as well.
TEST(WindowRules, TabTitles) {
  EXPECT_THAT(tab_titles_from({std::string("  Inbox "), std::nullopt, std::string(" \u00a0"),
                                std::string("Inbox"), std::string("\u2028Two\u2029")}),
              ElementsAre("Inbox", "Inbox", "Two"));
}

// A fake set of windows that close after a number of polls.
struct FakeDesktop {
  // What a poll reports. It shrinks as windows close, so a test that needs an entry afterwards has
  // to copy it first.
  std::vector<BrowserWindow> open;
  // A handle that is missing here plays a window that ignores the request, for instance one held
  // open by a question to the user.
  std::vector<std::int64_t> closing;  // handles that go away when asked
  // Each handle that was asked to close, in the order of asking; a handle asked twice would appear
  // twice.
  std::vector<std::int64_t> posted;
  int polls = 0;
  // With 2, the first poll still sees all windows and the second is the first on which they can be
  // gone.
  int polls_to_close = 2;

  // This function and the one below capture the address of the object, so the desktop must stay in
  // place for as long as they are used.
  std::function<void(std::int64_t)> post() {
    return [this](std::int64_t handle) { posted.push_back(handle); };
  }
  std::function<std::vector<BrowserWindow>()> enumerate() {
    return [this] {
      // The count rises before the comparison, so the current poll is included. From then on a
      // window disappears only if it was asked and is willing; one that was never asked stays
      // open, which exposes a missing request.
      if (++polls >= polls_to_close) {
        std::erase_if(open, [this](const BrowserWindow& w) {
          return std::find(posted.begin(), posted.end(), w.handle) != posted.end() &&
                 std::find(closing.begin(), closing.end(), w.handle) != closing.end();
        });
      }
      return open;
    };
  }
};

TEST(CloseOtherWindows, KeptWindowGetsNoMessageAndOthersDisappear) {
  FakeDesktop desktop;
  desktop.open = {{1, 9, "a", 2}, {2, 9, "b", 5}, {3, 9, "c", 1}};
  desktop.closing = {1, 3};
  // A copy, because the fake removes windows 1 and 3 during the call and the second slot of the
  // list is then gone.
  BrowserWindow keep = desktop.open[1];
  // The time limit of 30.0 is far more than two polls need, so the polls decide the result and not
  // the clock.
  EXPECT_TRUE(
      close_other_windows_with(keep, desktop.open, 30.0, desktop.post(), desktop.enumerate(), 0.001));
  EXPECT_THAT(desktop.posted, ElementsAre(1, 3));
  EXPECT_EQ(desktop.polls, 2);  // true at the first poll that no longer sees them
}

// Success means that no other window is left, not that the kept one is still there. Polls 1 and 2
// still show window 1; poll 3 shows nothing at all, not even the kept window 2, and the call
// returns true.
TEST(CloseOtherWindows, AllGoneCountsAsSuccess) {
  int polls = 0;
  std::vector<std::int64_t> posted;
  auto enumerate = [&polls] {
    return ++polls < 3 ? std::vector<BrowserWindow>{{1, 9, "a", 2}} : std::vector<BrowserWindow>{};
  };
  EXPECT_TRUE(close_other_windows_with(
      {2, 9, "b", 1}, {{1, 9, "a", 2}, {2, 9, "b", 1}}, 30.0,
      [&posted](std::int64_t h) { posted.push_back(h); }, enumerate, 0.001));
  EXPECT_THAT(posted, ElementsAre(1));
}

// The limit of 0.05 is short because both failing calls have to use it up before they can answer.
TEST(CloseOtherWindows, RefusingOrNewWindowFailsAtTheDeadline) {
  FakeDesktop refusing;
  // The closing list stays empty, so window 1 is asked to close and remains, and the call must
  // report failure instead of waiting without end.
  refusing.open = {{1, 9, "a", 2}, {2, 9, "b", 5}};
  EXPECT_FALSE(close_other_windows_with(refusing.open[1], refusing.open, 0.05, refusing.post(),
                                    refusing.enumerate(), 0.001));
  EXPECT_GE(refusing.polls, 1);

  // A window that appears after the list was made is not asked to close.
  std::vector<std::int64_t> posted;
  auto late = [] { return std::vector<BrowserWindow>{{2, 9, "b", 5}, {7, 9, "new", 1}}; };
  // Requests go only to the list that was passed in, but success is judged by what the polls see.
  // Window 7 is in the polls and not in the list, so nothing is posted and the result is still
  // false.
  EXPECT_FALSE(close_other_windows_with(
      {2, 9, "b", 5}, {{2, 9, "b", 5}}, 0.05, [&posted](std::int64_t h) { posted.push_back(h); },
      late, 0.001));
  EXPECT_TRUE(posted.empty());
  // On this system there are no windows: nothing to wait for.
  EXPECT_TRUE(close_other_windows({2, 9, "b", 5}, {{1, 9, "a", 1}, {2, 9, "b", 5}}));
}

// ---------------------------------------------------------------- batches

std::vector<std::string> urls_of_length(std::size_t count, std::size_t length) {
  std::vector<std::string> urls;
  for (std::size_t i = 0; i < count; ++i) {
    // Zero-padded, so that text order is list order.
    std::string number = std::to_string(i);
    // Needs a length of at least 6 and a number of at most six digits, as both subtractions are
    // unsigned and would wrap round. With length 10, number 42 becomes "uuuu" followed by
    // "000042".
    urls.push_back(std::string(length - 6, 'u') + std::string(6 - number.size(), '0') + number);
  }
  return urls;
}

// Reduces batches to their address counts, so the expectations can be written as short lists of
// numbers.
std::vector<std::size_t> sizes_of(const std::vector<std::vector<std::string>>& batches) {
  std::vector<std::size_t> sizes;
  for (const auto& b : batches) sizes.push_back(b.size());
  return sizes;
}

TEST(TabBatches, SplitByCharacterCount) {
  // The sizes fit a limit of 20000 with 3 units added between neighbouring addresses. For length
  // 10, 1538 addresses take 1538 * 10 + 1537 * 3 = 19991, and one more would make 20004. Three
  // full batches hold 4614 of the 5000 addresses, which leaves 386.
  EXPECT_THAT(sizes_of(tab_batches(urls_of_length(5000, 10))), ElementsAre(1538, 1538, 1538, 386));
  EXPECT_THAT(sizes_of(tab_batches(urls_of_length(3, 9000))), ElementsAre(2, 1));
  // The two sides of the limit: 19997 + 3 + 1 = 20001 is one too many and splits, while 19996 + 3
  // + 1 = 20000 on the next line just fits.
  EXPECT_THAT(sizes_of(tab_batches({std::string(19997, 'a'), "b"})), ElementsAre(1, 1));
  EXPECT_THAT(sizes_of(tab_batches({std::string(19996, 'a'), "b"})), ElementsAre(2));
  // An address over the limit on its own is neither dropped nor cut. It gets a batch to itself,
  // and the short ones before and after it keep their places in the order.
  EXPECT_THAT(sizes_of(tab_batches({"a", std::string(25000, 'a'), "b"})), ElementsAre(1, 1, 1));
  EXPECT_TRUE(tab_batches({}).empty());
  // UTF-16 units, not bytes: 19996 two-byte characters still leave room for one more
  // unit, but not for a character beyond the BMP (two units).
  std::string wide;
  for (int i = 0; i < 19996; ++i) wide += "\u00e9";
  // By units this is 19996 + 3 + 1 = 20000 and fits, although the wide text alone is 39992 bytes
  // in UTF-8. The rocket below needs two units, which makes 20001.
  EXPECT_THAT(sizes_of(tab_batches({wide, "a"})), ElementsAre(2));
  EXPECT_THAT(sizes_of(tab_batches({wide, "\U0001F680"})), ElementsAre(1, 1));
  // Code points are a third measure beside bytes and UTF-16 units: these four characters are 10
  // bytes and 5 units.
  EXPECT_EQ(code_point_count("a\u00e9\u20ac\U0001F680"), 4u);
}

// A chrome.exe stand-in: a shell script that writes its arguments,
// NUL-separated, to one file per process in RECORD_DIR.
class FakeChrome : public ::testing::Test {
 protected:
  // Runs after the members are built, so the paths and variables are ready. The script goes where
  // the search for Chrome looks below PROGRAMFILES, so a test that names no executable starts this
  // one.
  void SetUp() override {
    fs::create_directories(records_);
    write_script(program_files_ / "Google" / "Chrome" / "Application" / "chrome.exe");
  }
  static void write_script(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // The arguments go to a .tmp file first and are then renamed within the same folder, so a
    // reader that looks for args. files never meets a half-written one. The shell's process id in
    // the name keeps simultaneous processes apart. The script's own path is written first and thus
    // becomes entry 0 of each recorded call.
    write_file(path,
               "#!/bin/sh\n"
               "printf '%s\\0' \"$0\" \"$@\" > \"$RECORD_DIR/.tmp.$$\"\n"
               "mv \"$RECORD_DIR/.tmp.$$\" \"$RECORD_DIR/args.$$\"\n");
    // Without the execute permission the system would refuse to start the script.
    fs::permissions(path, fs::perms::owner_all);
  }

  // Waits until `count` processes have written their arguments; returns the
  // argument lists ordered by their first address.
  std::vector<std::vector<std::string>> wait_for(std::size_t count) {
    std::vector<std::vector<std::string>> calls;
    // 3000 rounds with pauses of 10 ms give the processes at least 30 seconds. When the time runs
    // out, whatever has arrived is returned without an error, so callers must check the number of
    // calls themselves.
    for (int attempt = 0; attempt < 3000; ++attempt) {
      // Each round reads the folder afresh; without this, files seen in an earlier round would be
      // counted again.
      calls.clear();
      for (const auto& entry : fs::directory_iterator(records_)) {
        if (entry.path().filename().string().rfind("args.", 0) != 0) continue;
        std::string content = read_file(entry.path());
        std::vector<std::string> args;
        std::size_t start = 0;
        // A NUL ends each argument, the last one included, so "a", NUL, "b", NUL gives two
        // entries. Spaces, quotes and empty arguments survive, which splitting at blanks would not
        // allow.
        for (std::size_t nul; (nul = content.find('\0', start)) != std::string::npos;
             start = nul + 1) {
          args.push_back(content.substr(start, nul - start));
        }
        calls.push_back(std::move(args));
      }
      if (calls.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Directory order is arbitrary, so the calls are sorted by entry 2, the first address after
    // the program and its switch. The Firefox call has no switch, but it is the only one in its
    // list and nothing is compared.
    std::sort(calls.begin(), calls.end(),
              [](const auto& a, const auto& b) { return a.at(2) < b.at(2); });
    return calls;
  }

  // The order of these members matters: they are initialised from top to bottom, and each one
  // below uses the folder or the paths declared above it.
  TempFolder temp_;
  fs::path records_ = temp_ / "records";
  fs::path program_files_ = temp_ / "pf";
  // The started script inherits this variable and learns from it where to write.
  ScopedEnv record_dir_{"RECORD_DIR", records_.string()};
  ScopedEnv program_files_env_{"PROGRAMFILES", program_files_.string()};
};

TEST_F(FakeChrome, BatchesStartOneProcessEach) {
  struct Case {
    std::vector<std::string> urls;
    std::vector<std::size_t> sizes;
  };
  const std::vector<Case> cases = {
      {urls_of_length(5000, 10), {1538, 1538, 1538, 386}},
      {urls_of_length(3, 9000), {2, 1}},
      {{std::string(19997, 'a'), "b"}, {1, 1}},
      {{std::string(19996, 'a'), "b"}, {2}},
  };
  std::string chrome = find_chrome_executable();
  for (const Case& c : cases) {
    // Records of the previous case would otherwise count towards this one and end the wait too
    // early.
    fs::remove_all(records_);
    fs::create_directories(records_);
    open_tabs(c.urls);
    // Matching call i with size i works because the calls are sorted by first address and the test
    // addresses sort in list order: the numbers are padded, and the long runs of "a" come before
    // "b".
    std::vector<std::vector<std::string>> calls = wait_for(c.sizes.size());
    ASSERT_EQ(calls.size(), c.sizes.size());
    std::vector<std::string> all;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      ASSERT_GE(calls[i].size(), 2u);
      EXPECT_EQ(calls[i][0], chrome);
      EXPECT_EQ(calls[i][1], "--new-tab");
      // Two entries, the program and the switch, are not addresses.
      EXPECT_EQ(calls[i].size() - 2, c.sizes[i]);
      all.insert(all.end(), calls[i].begin() + 2, calls[i].end());
    }
    std::vector<std::string> expected = c.urls;
    // Processes finish in any order; within and across batches the addresses keep theirs.
    EXPECT_EQ(all, expected);
  }
}

TEST_F(FakeChrome, ArgumentsArriveUnchanged) {
  // Characters that a shell or a command line parser would change: a space, quotes, a backslash at
  // the end, text beyond ASCII, and shell syntax.
  std::vector<std::string> urls = {"https://a.example/x y", "https://a.example/\"q\"",
                                   "https://a.example/a\\b\\", "https://a.example/\u00e9\U0001F680",
                                   "https://a.example/$(touch x);`id`|&>"};
  fs::path other = temp_ / "own chrome" / "chrome.exe";
  write_script(other);
  // A path given by the caller replaces the search. This one has a space in its folder name, so
  // the program path must also arrive in one piece.
  open_tabs(urls, other.string());
  std::vector<std::vector<std::string>> calls = wait_for(1);
  ASSERT_EQ(calls.size(), 1u);
  std::vector<std::string> expected = {other.string(), "--new-tab"};
  expected.insert(expected.end(), urls.begin(), urls.end());
  EXPECT_EQ(calls[0], expected);
  // A shell between the program and the browser would have run the "touch x" inside the last
  // address and left this file in the current folder.
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST_F(FakeChrome, OtherBrowsersGetTheAddressesAfterATerminator) {
  std::vector<std::string> urls = {"https://a.example/1", "https://a.example/2"};
  fs::path edge = temp_ / "Microsoft" / "Edge" / "Application" / "msedge.exe";
  write_script(edge);
  // After "--" Chromium browsers read no more switches, so an address that starts with a dash
  // cannot be taken for one.
  open_browser_tabs(BrowserId::edge, urls, edge.string());
  std::vector<std::vector<std::string>> calls = wait_for(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{edge.string(), "--", urls[0], urls[1]}));
  EXPECT_EQ(tab_arguments_switch(BrowserId::chrome), "--new-tab");
  // Goes through the whole browser table, so a new row is covered as well: the Chromium family
  // apart from Chrome itself gets the terminator, and any other family gets no switch.
  for (const Browser& row : browsers()) {
    if (row.id != BrowserId::chrome) {
      EXPECT_EQ(tab_arguments_switch(row.id), row.family == BrowserFamily::chromium ? "--" : "")
          << row.name;
    }
  }
}

// The Firefox family reads "--" as a switch that swallows the next address:
// its addresses go plain, and one that would read as a switch goes nowhere.
TEST_F(FakeChrome, TheFirefoxFamilyGetsPlainAddresses) {
  std::vector<std::string> urls = {"https://a.example/1", "https://a.example/2"};
  fs::path firefox = temp_ / "Mozilla Firefox" / "firefox.exe";
  write_script(firefox);
  open_browser_tabs(BrowserId::firefox, urls, firefox.string());
  std::vector<std::vector<std::string>> calls = wait_for(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{firefox.string(), urls[0], urls[1]}));
  // One such address refuses the whole call, even though the address before it is fine, and the
  // caller learns of it through the exception.
  EXPECT_THROW(open_browser_tabs(BrowserId::firefox, {urls[0], "-url"}, firefox.string()),
               ValueError);
}

TEST_F(FakeChrome, EmptyListNeedsNoChrome) {
  test::NoBrowserInstalled no_browser(temp_.path().string());
  // With no browser to be found, this passes only if an empty list returns before the executable
  // is looked for.
  EXPECT_NO_THROW(open_tabs({}));
  // Caught by hand because the message is checked too, and EXPECT_THROW would look only at the
  // type.
  try {
    open_tabs({"https://a.example/"});
    FAIL() << "no error";
  } catch (const OsError& error) {
    EXPECT_STREQ(error.what(), "chrome.exe was not found");
  }
}

TEST_F(FakeChrome, ProcessThatCannotStart) {
  // A path from the caller is not replaced by a search when it does not exist, although the
  // fixture has a working Chrome installed. The failed start reaches the caller as an error.
  EXPECT_THROW(open_tabs({"https://a.example/"}, (temp_ / "missing" / "chrome.exe").string()),
               OsError);
}

#ifndef _WIN32
// The file manager and Chrome come from absolute folders of the search path
// only: an empty or relative entry means the current folder, where a program
// of that name may have been left by anyone.
TEST(FileManager, XdgOpenFromAbsoluteFoldersOfTheSearchPath) {
  TempFolder temp;
  // Both folders get working copies of both programs, so a lookup that wrongly used the current
  // folder would succeed and be noticed.
  for (const char* folder : {"cwd", "bin"}) {
    for (const char* name : {"xdg-open", "google-chrome"}) {
      fs::path file = temp / folder / name;
      fs::create_directories(file.parent_path());
      write_file(file, "#!/bin/sh\n");
      fs::permissions(file, fs::perms::owner_all);
    }
  }
  fs::path old_cwd = fs::current_path();
  // From here the empty entry, "." and "../cwd" all lead to a folder that really holds the
  // programs, so the errors below come from the rule and not from missing files.
  fs::current_path(temp / "cwd");
  test::NoBrowserInstalled no_browser;
  {
    ScopedEnv path("PATH", ":.:cwd:../cwd");
    EXPECT_THROW(file_manager_command("/some/folder"), OsError);
    EXPECT_THROW(find_chrome_executable(), OsError);
  }
  {
    // The refused entries come first: they must be skipped without ending the search, so that the
    // absolute folder after them is still reached.
    ScopedEnv path("PATH", ".::" + (temp / "bin").string());
    EXPECT_EQ(file_manager_command("/some/folder"),
              (std::vector<std::string>{(temp / "bin" / "xdg-open").string(), "/some/folder"}));
    EXPECT_EQ(find_chrome_executable(), (temp / "bin" / "google-chrome").string());
  }
  // The current folder belongs to the whole process, and other tests read it.
  fs::current_path(old_cwd);
}
#endif

// Installs from the lowest rank to the highest and leaves everything in place, so each step shows
// that the new find beats all earlier ones: search path, LOCALAPPDATA, PROGRAMFILES(X86),
// PROGRAMFILES.
TEST(FindChrome, SearchOrder) {
  TempFolder temp;
  auto install = [&temp](const std::string& base) {
    fs::path exe = temp / base / "Google" / "Chrome" / "Application" / "chrome.exe";
    fs::create_directories(exe.parent_path());
    // An empty file without execute permission is enough at an install place, unlike on the search
    // path below.
    write_file(exe, "");
    return exe.string();
  };
  ScopedEnv pf("PROGRAMFILES", std::nullopt);
  ScopedEnv pf86("PROGRAMFILES(X86)", (temp / "x86").string());
  ScopedEnv local("LOCALAPPDATA", (temp / "local").string());
  ScopedEnv path("PATH", (temp / "bin1").string() + ":" + (temp / "bin2").string());
  EXPECT_THROW(find_chrome_executable(), OsError);
#ifndef _WIN32
  // On the search path: google-chrome before chromium, executable files only.
  auto program = [&temp](const std::string& folder, const std::string& name, bool executable) {
    fs::path file = temp / folder / name;
    fs::create_directories(file.parent_path());
    write_file(file, "");
    fs::permissions(file, executable ? fs::perms::owner_all : fs::perms::owner_read);
    return file.string();
  };
  // This file stays in bin1 for the rest of the test, so the later finds also show that it is
  // passed over.
  program("bin1", "google-chrome", false);
  EXPECT_THROW(find_chrome_executable(), OsError);
  std::string chromium = program("bin1", "chromium", true);
  EXPECT_EQ(find_chrome_executable(), chromium);
  // bin2 comes after bin1 on the search path, yet its google-chrome wins over the chromium in
  // bin1: all folders are searched for one name before the next name is tried.
  std::string google = program("bin2", "google-chrome", true);
  EXPECT_EQ(find_chrome_executable(), google);
#endif
  std::string in_local = install("local");
  EXPECT_EQ(find_chrome_executable(), in_local);  // PROGRAMFILES unset
  std::string in_x86 = install("x86");
  EXPECT_EQ(find_chrome_executable(), in_x86);
  {
    ScopedEnv empty("PROGRAMFILES", "");  // empty counts as unset
    EXPECT_EQ(find_chrome_executable(), in_x86);
  }
  ScopedEnv pf_set("PROGRAMFILES", (temp / "pf").string());
  std::string in_pf = install("pf");
  EXPECT_EQ(find_chrome_executable(), in_pf);
}

// Every browser's executable at its real install places, with the
// variables spelt as Windows sets them.
TEST(FindBrowser, InstallPlacesOfEveryBrowser) {
  TempFolder temp;
  ScopedEnv pf("ProgramFiles", (temp / "Program Files").string());
  ScopedEnv pf86("ProgramFiles(x86)", (temp / "Program Files (x86)").string());
  ScopedEnv local("LOCALAPPDATA", (temp / "Local").string());
  // Points to a folder that is never created, so browsers installed on the test machine stay out
  // of the result.
  ScopedEnv path("PATH", (temp / "bin").string());
  struct Case {
    BrowserId browser;
    std::string installed;  // below temp
    std::string missing;    // the error when nothing is installed
  };
  // The places are spread over all three variables. Several browsers share a file name, such as
  // chrome.exe for Chrome and Chromium, so only the folders tell them apart; that is why the
  // messages name the browser as well, except for Chrome.
  const Case cases[] = {
      {BrowserId::chrome, "Program Files/Google/Chrome/Application/chrome.exe",
       "chrome.exe was not found"},
      {BrowserId::edge, "Program Files (x86)/Microsoft/Edge/Application/msedge.exe",
       "Microsoft Edge (msedge.exe) was not found"},
      {BrowserId::edge_beta, "Local/Microsoft/Edge Beta/Application/msedge.exe",
       "Microsoft Edge Beta (msedge.exe) was not found"},
      {BrowserId::edge_dev, "Program Files/Microsoft/Edge Dev/Application/msedge.exe",
       "Microsoft Edge Dev (msedge.exe) was not found"},
      {BrowserId::brave, "Program Files/BraveSoftware/Brave-Browser/Application/brave.exe",
       "Brave (brave.exe) was not found"},
      {BrowserId::vivaldi, "Local/Vivaldi/Application/vivaldi.exe",
       "Vivaldi (vivaldi.exe) was not found"},
      {BrowserId::opera, "Local/Programs/Opera/launcher.exe", "Opera (launcher.exe) was not found"},
      {BrowserId::opera_gx, "Local/Programs/Opera GX/launcher.exe",
       "Opera GX (launcher.exe) was not found"},
      {BrowserId::chromium, "Local/Chromium/Application/chrome.exe",
       "Chromium (chrome.exe) was not found"},
      {BrowserId::yandex, "Local/Yandex/YandexBrowser/Application/browser.exe",
       "Yandex Browser (browser.exe) was not found"},
  };
  EXPECT_EQ(first_installed_browser(), std::nullopt);
  // All the failures are checked before the first file is created, as the loop after this one
  // leaves its installs in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed);
    try {
      find_browser_executable(c.browser);
      ADD_FAILURE() << "found";
    } catch (const OsError& error) {
      EXPECT_EQ(std::string(error.what()), c.missing);
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed);
    // Turns the slashes into the system's own separator, so the text compares equal to the path
    // that the search returns.
    fs::path exe = fs::path(temp / c.installed).make_preferred();
    fs::create_directories(exe.parent_path());
    write_file(exe, "");
    EXPECT_EQ(find_browser_executable(c.browser), exe.string());
    // Exactly one path, although the browsers of earlier rounds are still installed: none of them
    // may be taken for this one.
    EXPECT_EQ(installed_executables(c.browser), std::vector<std::string>{exe.string()});
  }
  EXPECT_EQ(first_installed_browser(), BrowserId::chrome);
}

TEST(FindBrowser, WindowsVariablesInAnyLetterCase) {
  // Where variable names are case-sensitive, this is a different variable from the upper-case one
  // set below, and both exist side by side.
  ScopedEnv lower("tabfinch_test_var", "lower");
  EXPECT_EQ(windows_environment("TABFINCH_TEST_VAR"), "lower");
  EXPECT_EQ(windows_environment("Tabfinch_Test_Var"), "lower");
  {
    ScopedEnv exact("TABFINCH_TEST_VAR", "exact");
    EXPECT_EQ(windows_environment("TABFINCH_TEST_VAR"), "exact");  // the exact spelling first
  }
  {
    // The lower-case variable still holds a value here. An empty variable of the exact spelling
    // hides it instead of letting the search go on.
    ScopedEnv empty("TABFINCH_TEST_VAR", "");
    EXPECT_EQ(windows_environment("TABFINCH_TEST_VAR"), std::nullopt);  // empty is unset
  }
  // Only a whole name matches; this one is merely the beginning of the variable's name.
  EXPECT_EQ(windows_environment("TABFINCH_TEST"), std::nullopt);
}

#ifndef _WIN32
TEST(FindBrowser, ProgramsOnTheSearchPathByFullPath) {
  TempFolder temp;
  test::NoBrowserInstalled no_browser;
  auto program = [&temp](const std::string& folder, const std::string& name) {
    fs::path file = temp / folder / name;
    fs::create_directories(file.parent_path());
    write_file(file, "");
    fs::permissions(file, fs::perms::owner_all);
    return file.string();
  };
  // A relative folder on the search path is not looked in.
  fs::create_directories(temp / "rel");
  std::string edge_stable = program("b", "microsoft-edge-stable");
  ScopedEnv path("PATH", "rel:" + (temp / "a").string() + ":" + (temp / "b").string());
  program("rel", "brave-browser");
  const fs::path cwd = fs::current_path();
  // Makes "rel" lead to the folder with the brave-browser program, so the error below shows that
  // the entry was refused and not that nothing was there.
  fs::current_path(temp.path());
  EXPECT_THROW(find_browser_executable(BrowserId::brave), OsError);
  fs::current_path(cwd);
  EXPECT_EQ(find_browser_executable(BrowserId::edge), edge_stable);
  std::string edge = program("b", "microsoft-edge");  // the first name before the second
  EXPECT_EQ(find_browser_executable(BrowserId::edge), edge);
  EXPECT_EQ(find_on_search_path("microsoft-edge"), edge);
  // Neither Chrome nor Chromium can be found yet, and the Brave program lies only in the relative
  // folder, so Edge is the first.
  EXPECT_EQ(first_installed_browser(), BrowserId::edge);
  // Chrome takes Chromium's program, whose folder its own stands in for;
  // Chromium never takes Chrome's.
  std::string chromium = program("a", "chromium-browser");
  EXPECT_EQ(find_browser_executable(BrowserId::chrome), chromium);
  EXPECT_EQ(find_browser_executable(BrowserId::chromium), chromium);
  // Folder b comes after a, where chromium-browser lies, but Chrome's own program names are tried
  // through all folders before Chromium's.
  std::string google = program("b", "google-chrome-stable");
  EXPECT_EQ(find_browser_executable(BrowserId::chrome), google);
  EXPECT_EQ(find_browser_executable(BrowserId::chromium), chromium);
  EXPECT_EQ(first_installed_browser(), BrowserId::chrome);
}
#endif

// ---------------------------------------------------------------- Windows command lines

TEST(WindowsCommandLine, StandardQuoting) {
  struct Case {
    std::vector<std::string> argv;
    std::string line;
  };
  // Each argument is quoted, even one without spaces, and an empty one becomes a pair of quotes so
  // that it is not lost. Backslashes matter only before a quote: two of them followed by a quote
  // become 2 * 2 + 1 = 5 and the quote. Characters special to the command prompt stay as they are,
  // because this line is not written for a shell.
  const std::vector<Case> cases = {
      {{"C:\\Program Files\\chrome.exe", "--new-tab"},
       "\"C:\\Program Files\\chrome.exe\" \"--new-tab\""},
      {{"p", ""}, "\"p\" \"\""},
      {{"p", "a b\tc"}, "\"p\" \"a b\tc\""},
      {{"p", "say \"hi\""}, "\"p\" \"say \\\"hi\\\"\""},
      {{"p", "a\\b"}, "\"p\" \"a\\b\""},                // lone backslashes stay
      {{"p", "end\\"}, "\"p\" \"end\\\\\""},            // doubled before the closing quote
      {{"p", "x\\\\\"y"}, "\"p\" \"x\\\\\\\\\\\"y\""},  // 2 backslashes + quote: 5 + quote
      {{"p", "\u00e9\U0001F680 & | < > ^ %PATH%"}, "\"p\" \"\u00e9\U0001F680 & | < > ^ %PATH%\""},
  };
  for (const Case& c : cases) EXPECT_EQ(windows_command_line(c.argv), c.line);
  // Windows reads the program name without backslash escapes, so a quote inside it cannot be
  // expressed and is refused.
  EXPECT_THROW(windows_command_line({"a\"b"}), ValueError);
  // The length 3 is needed because a string built from the bare literal would end at the NUL.
  // Windows command lines end there too, so the rest of the argument would be lost.
  EXPECT_THROW(windows_command_line({"p", std::string("a\0b", 3)}), ValueError);
}

}  // namespace
}  // namespace tabfinch
