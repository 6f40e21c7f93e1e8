// Restoring as it was: which windows the records come back as, the command
// lines that open them (through the real process start with a stand-in
// browser), the way through the companion extension's restore plan, and how
// the extension is told enabled from a profile's preferences.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "archive/restore_plan.h"
#include "chrome/browser_windows.h"
#include "chrome/restore_command_line.h"
#include "chrome/restore_windows.h"
#include "support/errors.h"
#include "support/files.h"
#include "testing/helpers.h"

namespace tabfinch {
namespace {

using test::ScopedEnv;
using test::TempFolder;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

// The address doubles as second argument, title and id, so different addresses make different
// tabs. The Instant is the same for each record, which leaves the place in the list and `index` as
// the only order a test can ask for.
TabRecord placed(const std::string& url, const std::string& profile, const std::string& window,
                 int index, bool pinned = false, std::optional<TabGroup> group = std::nullopt) {
  TabRecord record(url, url, "t " + url, Instant{}, profile, false, "id:" + url);
  return record.with_window_place(WindowPlace{window, index, pinned, std::move(group)});
}

// A record with no window place; `current` marks a page that is open already and must not be
// planned again.
TabRecord loose(const std::string& url, const std::string& profile, bool current = false) {
  return TabRecord(url, url, "t " + url, Instant{}, profile, current, "id:" + url);
}

const TabGroup WORK{"g1", "Work", "blue", false};

// Two windows of Chrome's "Default" (their tabs out of order), pages without
// a window, one open already, an Edge profile.
const std::vector<TabRecord> RECORDS = {
    placed("https://b.example/2", "Default", "s:1", 1),
    loose("https://h.example/1", "Default"),
    placed("https://a.example/3", "Default", "s:2", 2, false, WORK),
    placed("https://a.example/1", "Default", "s:2", 0, true),
    loose("https://open.example/", "Default", true),
    placed("https://b.example/1", "Default", "s:1", 0),
    placed("https://a.example/2", "Default", "s:2", 1, false, WORK),
    placed("https://e.example/1", "Edge:Work", "e:9", 0),
    loose("https://h.example/2", "Default"),
};

std::vector<std::string> urls(const WindowToOpen& window) {
  std::vector<std::string> list;
  for (const PlanTab& tab : window.tabs) list.push_back(tab.url);
  return list;
}

TEST(PlanWindows, WindowByWindowInTheirOldOrder) {
  WindowsPlan plan = plan_windows(RECORDS, {});
  // Nine records: the one open already drops out and is counted apart, leaving eight tabs in s:1,
  // s:2, the window of loose pages and e:9. "Default" in Chrome and "Work" in Edge make the two
  // profiles.
  ASSERT_EQ(plan.windows.size(), 4u);
  EXPECT_EQ(plan.open_already, 1u);
  EXPECT_EQ(plan.tabs(), 8u);
  EXPECT_EQ(plan.profiles(), 2u);
  EXPECT_EQ(plan.windows[0].profile_folder, "Default");
  // s:1 leads because its record comes first in the list. Inside it index 0 goes before index 1,
  // although the records arrive the other way round.
  EXPECT_THAT(urls(plan.windows[0]), ElementsAre("https://b.example/1", "https://b.example/2"));
  EXPECT_THAT(urls(plan.windows[1]),
              ElementsAre("https://a.example/1", "https://a.example/2", "https://a.example/3"));
  // a.example/1 is the fourth record but has index 0, so the pin has to move along with its tab
  // when the window is sorted.
  EXPECT_TRUE(plan.windows[1].tabs[0].pinned);
  EXPECT_EQ(plan.windows[1].tabs[1].group, WORK);
  // The pages with no window: one window of their own, in record order.
  EXPECT_THAT(urls(plan.windows[2]), ElementsAre("https://h.example/1", "https://h.example/2"));
  EXPECT_EQ(plan.windows[3].browser, BrowserId::edge);
  EXPECT_EQ(plan.windows[3].profile_folder, "Work");
}

TEST(PlanWindows, TheWindowsOfOneSourceInTheOrderTheBrowserMadeThem) {
  // Records come newest first: a later window's pages often lead.
  struct Case {
    std::vector<std::string> windows;  // of the records, in record order
    std::vector<std::string> expected;
  };
  // What follows "#window:" is compared as a number: 9, 10, 100. Compared as text, "10" and "100"
  // would come before "9".
  const std::vector<Case> cases = {
      {{"f#window:2", "f#window:1"}, {"f#window:1", "f#window:2"}},
      {{"f#window:10", "f#window:9", "f#window:100"}, {"f#window:9", "f#window:10", "f#window:100"}},
      // Sources keep the order of their first record.
      {{"g#window:5", "f#window:2", "g#window:1", "f#window:1"},
       {"g#window:1", "g#window:5", "f#window:1", "f#window:2"}},
      // No number: after the numbered ones of its source, in record order.
      {{"f#window:x", "f#window:3", "f#window:", "f#window:1"},
       {"f#window:1", "f#window:3", "f#window:x", "f#window:"}},
  };
  for (const Case& c : cases) {
    std::vector<TabRecord> records;
    // One tab per window, with the window's name inside the address, so that the planned order can
    // be read back from the first tab of each window.
    for (const std::string& window : c.windows)
      records.push_back(placed("https://x.example/" + window, "Default", window, 0));
    WindowsPlan plan = plan_windows(records, {});
    std::vector<std::string> order;
    for (const WindowToOpen& window : plan.windows)
      order.push_back(window.tabs.at(0).url.substr(std::string("https://x.example/").size()));
    EXPECT_EQ(order, c.expected) << c.windows.front();
  }
}

TEST(PlanWindows, FoldersOfProfileKeys) {
  // An empty `folder` is the answer for a key that yields none, such as Opera's bare browser name.
  struct Case {
    BrowserId browser;
    const char* key;
    const char* folder;
  };
  for (const Case& c :
       {Case{BrowserId::chrome, "Default", "Default"},
        Case{BrowserId::chrome, "Profile 3", "Profile 3"},
        Case{BrowserId::edge, "Edge:Work", "Work"},
        Case{BrowserId::edge_beta, "Edge Beta:Profile 1", "Profile 1"},
        Case{BrowserId::opera, "Opera", ""}, Case{BrowserId::chrome, "Logger 0123456", ""}}) {
    EXPECT_EQ(profile_folder_of_key(browser(c.browser), c.key), c.folder) << c.key;
  }
}

TEST(PlanWindows, ArchivedPagesGoToARunningBrowserAndFaultyAddressesAreCounted) {
  // The one running window is Brave's. The archived page's key names no browser, so the planner
  // has to choose one by what is running.
  const std::vector<BrowserWindow> brave_runs = {{1, 2, "w", 3, BrowserId::brave}};
  // The NUL is added as a single char, since a string literal converted to std::string would stop
  // at it. The long address has 18 + 40000 characters, above the 32000 that a command line may
  // carry.
  WindowsPlan plan =
      plan_windows({placed("https://l.example/", "Logger 0123456", "Logger 0123456:5:77", 0),
                    loose(std::string("https://n.example/") + '\0', "Default"),
                    loose("https://x.example/" + std::string(40000, 'x'), "Default")},
                   brave_runs);
  ASSERT_EQ(plan.windows.size(), 1u);
  EXPECT_EQ(plan.windows[0].browser, BrowserId::brave);
  EXPECT_EQ(plan.windows[0].profile_folder, "");
  EXPECT_EQ(plan.left_out_nul, 1u);
  EXPECT_EQ(plan.left_out_too_long, 1u);
}

TEST(WindowCommandLines, ProfileNewWindowThenBatches) {
  const std::vector<std::string> two = {"https://a.example/", "https://b.example/"};
  EXPECT_THAT(window_command_lines("/x/chrome", browser(BrowserId::chrome), "Profile 1", two),
              ElementsAre(ElementsAre("/x/chrome", "--profile-directory=Profile 1", "--new-window",
                                      "--", "https://a.example/", "https://b.example/")));
  // Opera takes no profile switch.
  EXPECT_THAT(window_command_lines("/x/opera", browser(BrowserId::opera), "", two),
              ElementsAre(ElementsAre("/x/opera", "--new-window", "--", "https://a.example/",
                                      "https://b.example/")));
  // Addresses one command line cannot carry: the later batches join the new
  // window, without opening one more.
  std::vector<std::string> many(3, "https://a.example/" + std::string(8990, 'x'));
  // Each address has 18 + 8990 = 9008 characters. Two of them (18016) still fit on one line, three
  // (27024) do not. The first line therefore has six arguments, four leading ones and two
  // addresses, and the third address moves to the second line.
  auto lines = window_command_lines("/x/chrome", browser(BrowserId::chrome), "Default", many);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(lines[0].begin(), lines[0].begin() + 4),
              ElementsAre("/x/chrome", "--profile-directory=Default", "--new-window", "--"));
  EXPECT_EQ(lines[0].size(), 6u);
  EXPECT_THAT(std::vector<std::string>(lines[1].begin(), lines[1].begin() + 3),
              ElementsAre("/x/chrome", "--profile-directory=Default", "--"));
  // No addresses means no command line at all; a bare --new-window would open a blank window.
  EXPECT_TRUE(window_command_lines("/x/chrome", browser(BrowserId::chrome), "Default", {}).empty());
}

// The Firefox family takes its profile by name as an argument of its own and
// has no end of switches: "--" would swallow the first address. Plain
// addresses handed over open as one new window.
TEST(WindowCommandLines, TheFirefoxFamilyGetsItsProfileByNameAndPlainAddresses) {
  const std::vector<std::string> two = {"https://a.example/", "https://b.example/"};
  for (BrowserId id : {BrowserId::firefox, BrowserId::librewolf, BrowserId::zen}) {
    SCOPED_TRACE(browser(id).name);
    EXPECT_THAT(window_command_lines("/x/ff", browser(id), "Work Stuff", two),
                ElementsAre(ElementsAre("/x/ff", "-P", "Work Stuff", "https://a.example/",
                                        "https://b.example/")));
  }
  std::vector<std::string> many(3, "https://a.example/" + std::string(8990, 'x'));
  auto lines = window_command_lines("/x/ff", browser(BrowserId::firefox), "default", many);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(lines[1].begin(), lines[1].begin() + 3),
              ElementsAre("/x/ff", "-P", "default"));
  // Whatever a caller hands over, nothing that reads as a switch goes.
  for (const char* bad : {"-new-window", " -P", "/profile:x"}) {
    EXPECT_THROW(window_command_lines("/x/ff", browser(BrowserId::firefox), "default",
                                      {"https://a.example/", bad}),
                 ValueError)
        << bad;
  }
  // The Chromium browsers keep theirs behind the end of switches.
  EXPECT_NO_THROW(window_command_lines("/x/chrome", browser(BrowserId::chrome), "Default",
                                       {"-not-a-switch-here"}));
}

// Stand-ins that record each start; the extension is enabled where said.
struct Starts {
  std::vector<std::vector<std::string>> argv;
  // This set and `missing` hold bare folder names. The browser is not compared, so within one test
  // a name should not stand for profiles of two browsers.
  std::set<std::string> extension_in;
  std::set<std::string> missing;
  TempFolder plans;

  // The lambdas hold `this`, so the Starts object has to outlive the returned operations and must
  // not be moved meanwhile.
  AsItWasOperations operations() {
    AsItWasOperations ops;
    ops.windows = [] { return std::vector<BrowserWindow>{}; };
    ops.executable = [](BrowserId id) { return "/bin/" + std::string(browser(id).short_name); };
    ops.start = [this](const std::vector<std::string>& args) { argv.push_back(args); };
    ops.profile_exists = [this](BrowserId, const std::string& folder) {
      return missing.count(folder) == 0;
    };
    ops.extension_enabled = [this](BrowserId, const std::string& folder) {
      return extension_in.count(folder) > 0;
    };
    ops.plan_folder = plans.path();
    // The waits are short so that a test in which no page takes or reports a plan does not hang
    // for long; a poll every 5 ms allows up to about 60 looks in 300 ms.
    ops.take_wait = std::chrono::milliseconds(300);
    ops.report_wait = std::chrono::milliseconds(300);
    ops.poll = std::chrono::milliseconds(5);
    return ops;
  }
};

TEST(RestoreAsItWas, OneStartPerWindowAndPinsAndGroupsAreCountedAsNotRestored) {
  Starts starts;
  AsItWasOutcome outcome = restore_as_it_was_with(plan_windows(RECORDS, {}), starts.operations());
  ASSERT_EQ(starts.argv.size(), 4u);
  EXPECT_THAT(starts.argv[0],
              ElementsAre("/bin/Chrome", "--profile-directory=Default", "--new-window", "--",
                          "https://b.example/1", "https://b.example/2"));
  EXPECT_THAT(starts.argv[1],
              ElementsAre("/bin/Chrome", "--profile-directory=Default", "--new-window", "--",
                          "https://a.example/1", "https://a.example/2", "https://a.example/3"));
  EXPECT_THAT(starts.argv[3], ElementsAre("/bin/Edge", "--profile-directory=Work", "--new-window",
                                          "--", "https://e.example/1"));
  EXPECT_EQ(outcome.windows, 4u);
  EXPECT_EQ(outcome.tabs, 8u);
  EXPECT_EQ(outcome.profiles, 2u);
  EXPECT_EQ(outcome.open_already, 1u);
  // a.example/1 is the one pin. Two tabs share the group g1, which counts once: the unit is the
  // group, not the tab.
  EXPECT_EQ(outcome.pins_not_restored, 1u);
  EXPECT_EQ(outcome.groups_not_restored, 1u);
  EXPECT_THAT(outcome.browsers, ElementsAre(BrowserId::chrome, BrowserId::edge));
  EXPECT_TRUE(fs::is_empty(starts.plans.path()));
}

TEST(RestoreAsItWas, StartsOneAfterAnotherSoTheBrowserTakesThemInOrder) {
  Starts starts;
  AsItWasOperations ops = starts.operations();
  ops.start_gap = std::chrono::milliseconds(60);
  std::vector<std::chrono::steady_clock::time_point> at;
  // The recorder has to be copied out before `ops.start` is replaced; a new lambda that called
  // `ops.start` would call itself.
  auto record = ops.start;
  ops.start = [&](const std::vector<std::string>& args) {
    at.push_back(std::chrono::steady_clock::now());
    record(args);
  };
  const auto begun = std::chrono::steady_clock::now();
  restore_as_it_was_with(plan_windows(RECORDS, {}), ops);
  ASSERT_EQ(at.size(), 4u);
  EXPECT_LT(at[0] - begun, std::chrono::milliseconds(60));  // the first at once
  // Only a lower bound, because a busy machine may stretch a gap but nothing may shorten it. The
  // time is taken on entry to `start`, before the arguments are recorded.
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], ops.start_gap) << i;
  EXPECT_GE(default_as_it_was_operations().start_gap, std::chrono::milliseconds(500));
}

TEST(RestoreAsItWas, AProfileRemovedSinceGoesToTheDefaultAndIsSaid) {
  Starts starts;
  starts.missing = {"Work"};
  AsItWasOutcome outcome = restore_as_it_was_with(
      plan_windows({placed("https://e.example/1", "Edge:Work", "e:9", 0)}, {}),
      starts.operations());
  ASSERT_EQ(starts.argv.size(), 1u);
  // The switch falls back to "Default", while the outcome keeps the full key "Edge:Work", which
  // also says whose profile is gone.
  EXPECT_EQ(starts.argv[0][1], "--profile-directory=Default");
  EXPECT_THAT(outcome.missing_profiles, ElementsAre("Edge:Work"));
}

// A stand-in for the restore page: takes the plan named in the page address
// through the host's message handling and reports, as restore.js does.
void play_page(const std::string& address, const fs::path& folder, bool report,
               std::size_t failed_groups, nlohmann::json* seen) {
  const std::string id = address.substr(address.find('#') + 1);
  nlohmann::json request = {{"type", "restorePlan"}, {"planId", id}};
  auto reply = restore_message_reply(request, folder);
  ASSERT_TRUE(reply);
  *seen = nlohmann::json::parse(reply->dump());
  if (!report) return;
  // Three windows and seven tabs are the "Default" part of RECORDS (2 + 3 + 2). The test with the
  // file page sends the same numbers for its smaller plan and does not read them back.
  nlohmann::json done = {{"type", "restoreReport"},
                         {"planId", id},
                         {"windows", 3},
                         {"tabs", 7},
                         {"failedGroups", failed_groups}};
  ASSERT_TRUE(restore_message_reply(done, folder));
}

TEST(RestoreAsItWas, ThroughTheExtensionWithItsReport) {
  Starts starts;
  starts.extension_in = {"Default"};
  nlohmann::json seen;
  std::thread page;
  AsItWasOperations ops = starts.operations();
  ops.report_wait = std::chrono::seconds(20);
  ops.start = [&](const std::vector<std::string>& args) {
    starts.argv.push_back(args);
    // Edge's command line comes through here too and must get no page: assigning a new thread to
    // one that is still joinable calls std::terminate. std::thread copies the address, so the page
    // does not depend on `args` after this call.
    if (args.back().starts_with("chrome-extension://")) {
      page = std::thread(play_page, args.back(), starts.plans.path(), true, 1, &seen);
    }
  };
  AsItWasOutcome outcome = restore_as_it_was_with(plan_windows(RECORDS, {}), ops);
  // The join has to come before `seen` is read, as the page's thread writes it, and before `page`
  // is destroyed, since destroying a joinable thread ends the process.
  page.join();
  // Three Chrome windows travel in one plan and take one start; the Edge window takes the second.
  ASSERT_EQ(starts.argv.size(), 2u);
  // Chrome's profile: one start of the restore page in a new window; Edge's
  // (no extension there) by the command line.
  EXPECT_THAT(std::vector<std::string>(starts.argv[0].begin(), starts.argv[0].end() - 1),
              ElementsAre("/bin/Chrome", "--profile-directory=Default", "--new-window", "--"));
  EXPECT_TRUE(starts.argv[0].back().starts_with(
      "chrome-extension://mjipiblljclfmihgglpeiegfopgfdnkc/restore.html#"));
  EXPECT_EQ(starts.argv[1][0], "/bin/Edge");
  ASSERT_EQ(seen["status"], "ok");
  const auto& windows = seen["plan"]["windows"];
  ASSERT_EQ(windows.size(), 3u);
  // windows[1] is s:2 in sorted order: the pinned a.example/1 first, then the two tabs of the
  // group.
  EXPECT_EQ(windows[1]["tabs"][0]["pinned"], true);
  EXPECT_EQ(windows[1]["tabs"][2]["group"]["title"], "Work");
  EXPECT_EQ(outcome.extension_windows, 3u);
  EXPECT_EQ(outcome.windows, 4u);
  EXPECT_EQ(outcome.tabs, 8u);
  // Zero, because pins and groups travelled in the plan. A group that the page could not make is
  // counted apart, in `failed_groups`, as the page reported it.
  EXPECT_EQ(outcome.pins_not_restored, 0u);
  EXPECT_EQ(outcome.groups_not_restored, 0u);
  EXPECT_EQ(outcome.failed_groups, 1u);
  EXPECT_TRUE(fs::is_empty(starts.plans.path()));
}

TEST(RestoreAsItWas, APlanNoPageTakesGoesByTheCommandLine) {
  Starts starts;
  // The recording `start` does nothing with the restore page's address, as if the page never
  // loaded. Once `take_wait` has run out, the same window is opened by the command line, which
  // makes the second start.
  starts.extension_in = {"Default"};
  AsItWasOutcome outcome = restore_as_it_was_with(
      plan_windows({placed("https://a.example/1", "Default", "s:1", 0, true)}, {}),
      starts.operations());
  ASSERT_EQ(starts.argv.size(), 2u);
  EXPECT_THAT(starts.argv[1], ElementsAre("/bin/Chrome", "--profile-directory=Default",
                                          "--new-window", "--", "https://a.example/1"));
  EXPECT_EQ(outcome.fallback_windows, 1u);
  // On the command line the pin is lost after all. The window still counts once, although two
  // starts were made for it.
  EXPECT_EQ(outcome.pins_not_restored, 1u);
  EXPECT_EQ(outcome.windows, 1u);
  // The plan is gone: a page that asks late gets nothing.
  EXPECT_TRUE(fs::is_empty(starts.plans.path()));
}

TEST(RestoreAsItWas, APlanTakenButNotReportedIsSaid) {
  Starts starts;
  starts.extension_in = {"Default"};
  nlohmann::json seen;
  std::thread page;
  AsItWasOperations ops = starts.operations();
  // The page must be able to take the plan even on a slow machine, so this wait is long.
  // `report_wait` keeps its 300 ms and runs out, as play_page is told not to report.
  ops.take_wait = std::chrono::seconds(20);
  ops.start = [&](const std::vector<std::string>& args) {
    starts.argv.push_back(args);
    page = std::thread(play_page, args.back(), starts.plans.path(), false, 0, &seen);
  };
  AsItWasOutcome outcome = restore_as_it_was_with(
      plan_windows({placed("https://a.example/1", "Default", "s:1", 0)}, {}), ops);
  page.join();
  // Once a plan is taken, the page may have opened its tabs already. A command line after that
  // could open them twice, so there must be no second start.
  EXPECT_EQ(starts.argv.size(), 1u);
  EXPECT_EQ(outcome.unreported_windows, 1u);
  EXPECT_EQ(outcome.fallback_windows, 0u);
  EXPECT_TRUE(fs::is_empty(starts.plans.path()));
}

TEST(RestoreAsItWas, FilePagesOfAnExtensionProfileFollowByTheCommandLine) {
  Starts starts;
  starts.extension_in = {"Default"};
  std::thread page;
  nlohmann::json seen;
  AsItWasOperations ops = starts.operations();
  ops.start = [&](const std::vector<std::string>& args) {
    starts.argv.push_back(args);
    if (args.back().starts_with("chrome-extension://"))
      page = std::thread(play_page, args.back(), starts.plans.path(), true, 0, &seen);
  };
  // Both pages belong to window s:1 and are split all the same: the https page goes into the plan,
  // the file page onto a command line.
  restore_as_it_was_with(plan_windows({placed("https://a.example/1", "Default", "s:1", 0),
                                       placed("file:///home/u/x.html", "Default", "s:1", 1)},
                                      {}),
                         ops);
  page.join();
  ASSERT_EQ(starts.argv.size(), 2u);
  EXPECT_EQ(starts.argv[1].back(), "file:///home/u/x.html");
  EXPECT_EQ(seen["plan"]["windows"][0]["tabs"].size(), 1u);
}

// The real start of processes: a stand-in browser on the search path
// records each command line it is started with.
TEST(RestoreAsItWas, RealStartsOfAStandInBrowser) {
  TempFolder temp;
  fs::create_directories(temp / "bin");
  fs::create_directories(temp / "record");
  // The script writes its arguments, one per line, under a temporary name and then renames the
  // file, so a file named args-... is complete as soon as it can be seen. $$ is the script's
  // process id, which keeps the files of separate starts apart.
  write_file(temp / "bin" / "google-chrome",
             "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$RECORD_DIR/tmp-$$\"; mv \"$RECORD_DIR/tmp-$$\" "
             "\"$RECORD_DIR/args-$$\"\n");
  fs::permissions(temp / "bin" / "google-chrome", fs::perms::owner_all);
  ScopedEnv path("PATH", (temp / "bin").string() + ":/usr/bin:/bin");
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  ScopedEnv config("XDG_CONFIG_HOME", (temp / "config").string());
  ScopedEnv record("RECORD_DIR", (temp / "record").string());
  // "Default" is the only profile made here, so "Profile 9" below is missing and its window has to
  // be started with the default one.
  fs::create_directories(temp / "config" / "chromium" / "Default");
  // These are the real operations, with their gap of at least 500 ms between starts. Only the plan
  // folder is moved, into the test's own folder.
  AsItWasOperations ops = default_as_it_was_operations();
  ops.plan_folder = temp / "plans";
  AsItWasOutcome outcome =
      restore_as_it_was_with(plan_windows({placed("https://a.example/1", "Default", "s:1", 0),
                                           placed("https://a.example/2", "Default", "s:1", 1),
                                           placed("https://b.example/1", "Default", "s:2", 0),
                                           placed("https://c.example/1", "Profile 9", "s:3", 0),
                                           loose("https://open.example/", "Default", true)},
                                          {}),
                             ops);
  // Of the five records one is open already, two share s:1, and s:2 and s:3 have one each.
  EXPECT_EQ(outcome.windows, 3u);
  EXPECT_EQ(outcome.open_already, 1u);
  EXPECT_THAT(outcome.missing_profiles, ElementsAre("Profile 9"));
  // The file names hold process ids, which do not tell the order of the starts, so the contents
  // are compared without order. A multiset keeps equal command lines apart.
  std::multiset<std::string> recorded;
  // The started processes run on their own and may write after the restore has returned, so the
  // folder is looked at up to 500 times, 10 ms apart, for about 5 seconds.
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(temp / "record", ec)) {
      if (entry.path().filename().string().starts_with("args-")) files.push_back(entry.path());
    }
    // Nothing is inserted until three files exist. If they do not appear in time, `recorded` stays
    // empty and the check below fails.
    if (files.size() >= 3) {
      for (const fs::path& file : files) recorded.insert(read_file(file));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(recorded,
              ::testing::UnorderedElementsAre(
                  "--profile-directory=Default\n--new-window\n--\nhttps://a.example/1\nhttps://"
                  "a.example/2\n",
                  "--profile-directory=Default\n--new-window\n--\nhttps://b.example/1\n",
                  "--profile-directory=Default\n--new-window\n--\nhttps://c.example/1\n"));
}

TEST(ExtensionEnabled, FromTheProfilesPreferences) {
  const std::string id(COMPANION_EXTENSION_ID);
  struct Case {
    const char* name;
    // Either file can hold the extension's settings. A case writes just one of them, so each must
    // be enough without the other.
    const char* file;
    std::string content;
    bool enabled;
  };
  // An entry counts as enabled with state 1 or with no state at all. State 0 turns it off, and so
  // does a `disable_reasons` with something in it, be it a list or a number. Text that is not
  // valid JSON, or `settings` given as a list, yields false and no exception.
  const std::vector<Case> cases = {
      {"enabled, Linux", "Preferences",
       R"({"extensions":{"settings":{")" + id + R"(":{"location":4,"state":1}}}})", true},
      {"enabled, no state member", "Secure Preferences",
       R"({"extensions":{"settings":{")" + id + R"(":{"location":4}}}})", true},
      {"disabled by state", "Preferences",
       R"({"extensions":{"settings":{")" + id + R"(":{"state":0}}}})", false},
      {"disabled with reasons", "Secure Preferences",
       R"({"extensions":{"settings":{")" + id + R"(":{"disable_reasons":[1]}}}})", false},
      {"disabled with a reason bit", "Preferences",
       R"({"extensions":{"settings":{")" + id + R"(":{"disable_reasons":1}}}})", false},
      {"another extension", "Preferences",
       R"({"extensions":{"settings":{"abcdefghijklmnopabcdefghijklmnop":{"state":1}}}})", false},
      {"no extensions", "Preferences", R"({"profile":{}})", false},
      {"damaged", "Preferences", "{\"extensions\":", false},
      {"settings of the wrong type", "Preferences", R"({"extensions":{"settings":[1]}})", false},
  };
  for (const Case& c : cases) {
    TempFolder profile;
    write_file(profile / c.file, c.content);
    EXPECT_EQ(extension_enabled_in(profile.path(), id), c.enabled) << c.name;
  }
  // An older copy without the restore page, unpacked or installed.
  TempFolder old_copy;
  fs::create_directories(old_copy / "unpacked");
  write_file(old_copy / "unpacked" / "manifest.json", "{}");
  fs::create_directories(old_copy / "profile" / "Extensions" / id / "0.2.0_0");
  write_file(old_copy / "profile" / "Extensions" / id / "0.2.0_0" / "manifest.json", "{}");
  // The preferences can name the copy's folder by an absolute path or by one relative to the
  // profile's Extensions folder; both forms have to lead to the files.
  for (const std::string& path : {(old_copy / "unpacked").string(), id + "/0.2.0_0"}) {
    write_file(old_copy / "profile" / "Preferences",
               R"({"extensions":{"settings":{")" + id + R"(":{"path":")" + path + R"("}}}})");
    // Nothing in the entry disables the extension; only the page is missing. Adding restore.html
    // below turns the answer to true, which shows that this file decides.
    EXPECT_FALSE(extension_enabled_in(old_copy / "profile", id)) << path;
    fs::path folder =
        path.starts_with("/") ? fs::path(path) : old_copy / "profile" / "Extensions" / path;
    write_file(folder / "restore.html", "<!doctype html>");
    EXPECT_TRUE(extension_enabled_in(old_copy / "profile", id)) << path;
  }
  TempFolder none;
  EXPECT_FALSE(extension_enabled_in(none.path(), id));
  // A folder in place of the file is not read.
  TempFolder odd;
  fs::create_directories(odd / "Preferences");
  EXPECT_FALSE(extension_enabled_in(odd.path(), id));
}

}  // namespace
}  // namespace tabfinch
