// The restore flow: which window is kept, when the user is asked, what is
// closed and what is handed to Chrome, with stand-in windows; and the real
// hand-over to a stand-in chrome executable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "chrome/chrome_windows_internal.h"
#include "testing/process_list.h"
#include "chrome/restore.h"
#include "model/browsers.h"
#include "support/errors.h"
#include "support/files.h"
#include "testing/helpers.h"

namespace tabfinch {
namespace {

using test::ScopedEnv;
using test::TempFolder;
using ::testing::ElementsAre;

// The id is built from the title, so two records with the same address stay distinct: One and One
// again in MIXED share a url but not an id. An empty url stays empty in the first argument, which
// is what makes the record unopenable; the second argument gets a filled-in address instead.
TabRecord record(const std::string& url, const std::string& title, bool current = false,
                 const std::string& profile = "Default") {
  return TabRecord(url, url.empty() ? "https://empty.example/" : url, title, Instant{}, profile,
                   current, "id:" + title);
}

// Open already, without an address, then two to open, with a repeat.
const std::vector<TabRecord> MIXED = {
    record("https://a.example/1", "One"), record("https://a.example/2", "Two", true),
    record("", "No address"), record("https://a.example/3", "Three"),
    record("https://a.example/1", "One again")};
// Neither record yields an address: the first is already open and the second has none. The list is
// not empty, yet urls_to_open returns nothing for it.
const std::vector<TabRecord> ALL_OPEN = {record("https://a.example/2", "Two", true),
                                         record("", "No address")};

// The last member of BrowserWindow, the browser, is omitted in these lists; the flow treats such
// windows as Chrome's, matching records whose profile is Default.
const std::vector<BrowserWindow> ONE = {{101, 7, "Chrome", 3}};
// The window with more tabs comes second, so keeping 202 shows a choice by tab count, while
// keeping 101 shows a fallback to the first in the list.
const std::vector<BrowserWindow> TWO = {{101, 7, "a", 3}, {202, 7, "b", 5}};
// A window without a tab count loses to counted ones: 202 with 5 tabs is recommended over 303,
// whose count is unknown.
const std::vector<BrowserWindow> THREE = {
    {101, 7, "a", 3}, {202, 7, "b", 5}, {303, 7, "c", std::nullopt}};
// With no counts to compare, the foreground window decides, and failing that the order of the
// list.
const std::vector<BrowserWindow> UNCOUNTED = {{101, 7, "a", std::nullopt},
                                             {202, 7, "b", std::nullopt}};

// Stand-ins for Chrome's side that log each call in order.
struct StandIn {
  std::vector<BrowserWindow> windows;
  // Handle of the window in front. No window in the test data has handle 0, so 0 means that none
  // of them is in front.
  std::int64_t foreground = 0;
  // Makes recommend return nothing even for a non-empty list, to reach the flow's own fallback.
  bool recommend_none = false;
  bool consent = true;
  bool close_result = true;
  // One log shared by the operations and the confirm callback, so their relative order can be
  // compared as a single sequence.
  std::vector<std::string> log;

  // The lambdas capture this, so the object must outlive the returned operations and stay where it
  // is. Windows, consent and the other settings are read when a lambda runs, not when operations()
  // is called.
  RestoreOperations operations() {
    RestoreOperations ops;
    ops.windows = [this] {
      log.push_back("list");
      return windows;
    };
    // Leaves no log entry, so expected logs go straight from "list" to "ask to keep" or "open".
    ops.recommend = [this](const std::vector<BrowserWindow>& listed) -> std::optional<BrowserWindow> {
      if (recommend_none) return std::nullopt;
      // Calls the real selection code with a fixed foreground window, so the handles expected in
      // the tables depend on its rules too.
      return recommended_window_given(listed, foreground);
    };
    ops.close_others = [this](const BrowserWindow& keep, const std::vector<BrowserWindow>& listed) {
      // Expects the complete window list, which holds only while the windows belong to one
      // browser. A test with several browsers has to replace this operation, since the flow passes
      // one browser's windows at a time.
      EXPECT_EQ(listed, windows);
      log.push_back("close all but " + std::to_string(keep.handle));
      return close_result;
    };
    ops.open = [this](BrowserId browser, const std::vector<std::string>& urls) {
      std::string entry = "open";
      if (browser != BrowserId::chrome)
        entry += " in " + std::string(tabfinch::browser(browser).short_name);
      for (const std::string& url : urls) entry += " " + url;
      log.push_back(entry);
    };
    return ops;
  }

  // Captures this as operations() does, and logs the question before answering, so a refusal still
  // leaves its "ask to keep" entry.
  ConfirmClose confirm() {
    return [this](const BrowserWindow& keep, const std::vector<BrowserWindow>& listed) {
      EXPECT_EQ(listed, windows);
      log.push_back("ask to keep " + std::to_string(keep.handle) + " of " +
                    std::to_string(listed.size()));
      return consent;
    };
  }
};

TEST(RestoreFlow, EveryBranch) {
  // Addresses from MIXED in record order: the open tab and the record without an address are gone,
  // and the repeated address stays.
  const std::string OPEN_MIXED = "open https://a.example/1 https://a.example/3 https://a.example/1";
  struct Case {
    const char* name;
    std::vector<BrowserWindow> windows;
    std::int64_t foreground;
    bool consent;
    bool close_result;
    std::vector<TabRecord> records;
    RestoreResult result;
    // Empty when there was nothing to choose, with no window or just one. It is set as soon as the
    // user is asked, so REFUSED and CLOSE_FAILED rows carry it too.
    std::optional<std::int64_t> keep;
    std::vector<std::string> log;
  };
  // clang-format off
  const Case cases[] = {
      {"no window", {}, 0, true, true, MIXED, RestoreResult::NO_WINDOW, std::nullopt, {"list"}},
      {"one window: nobody is asked, nothing closed",
       ONE, 0, false, false, MIXED, RestoreResult::HANDED_OVER, std::nullopt, {"list", OPEN_MIXED}},
      {"one window, all open already",
       ONE, 0, true, true, ALL_OPEN, RestoreResult::NOTHING_TO_OPEN, std::nullopt, {"list"}},
      {"several, refused", THREE, 0, false, true, MIXED, RestoreResult::REFUSED, 202,
       {"list", "ask to keep 202 of 3"}},
      {"several uncounted: the foreground one", UNCOUNTED, 202, false, true, MIXED,
       RestoreResult::REFUSED, 202, {"list", "ask to keep 202 of 2"}},
      {"several uncounted, no foreground: the first", UNCOUNTED, 0, false, true, MIXED,
       RestoreResult::REFUSED, 101, {"list", "ask to keep 101 of 2"}},
      {"several, closed, then opened", TWO, 101, true, true, MIXED, RestoreResult::HANDED_OVER, 202,
       {"list", "ask to keep 202 of 2", "close all but 202", OPEN_MIXED}},
      {"several, windows stay open", TWO, 0, true, false, MIXED, RestoreResult::CLOSE_FAILED, 202,
       {"list", "ask to keep 202 of 2", "close all but 202"}},
      {"several, all open already: the others are still closed", TWO, 0, true, true, ALL_OPEN,
       RestoreResult::NOTHING_TO_OPEN, 202, {"list", "ask to keep 202 of 2", "close all but 202"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn chrome;
    chrome.windows = c.windows;
    chrome.foreground = c.foreground;
    chrome.consent = c.consent;
    chrome.close_result = c.close_result;
    // Both callbacks point at the same object, which is created afresh for each row so that no log
    // entries carry over.
    RestoreOutcome outcome = restore_tabs_with(c.records, chrome.confirm(), chrome.operations());
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.windows, c.windows);
    // Fatal on purpose: the next check dereferences outcome.keep, which is undefined when it is
    // empty. A mismatch ends the whole test, including the rows after this one.
    ASSERT_EQ(outcome.keep.has_value(), c.keep.has_value());
    if (c.keep) {
      EXPECT_EQ(outcome.keep->handle, *c.keep);
    }
    // Comparing the whole log also proves what did not happen: a refused row ends at the question,
    // with no close or open entry after it.
    EXPECT_EQ(chrome.log, c.log);
    if (c.result == RestoreResult::HANDED_OVER) {
      EXPECT_THAT(outcome.handed_over,
                  ElementsAre("https://a.example/1", "https://a.example/3", "https://a.example/1"));
    } else {
      // After a refusal, a failed close or nothing to open, the outcome must not claim that
      // addresses were handed over.
      EXPECT_TRUE(outcome.handed_over.empty());
    }
  }
}

// The title follows from the handle, for example "w11" for 11, so two windows with different
// handles do not compare equal.
BrowserWindow window_of(BrowserId browser, std::int64_t handle, std::optional<int> tabs) {
  return BrowserWindow{handle, 7, "w" + std::to_string(handle), tabs, browser};
}

// Each page goes to the browser it came from; the archive's to the first
// running one, Chrome first. Nothing is touched unless every browser needed
// has a window and every closing is agreed to.
TEST(RestoreFlow, EachBrowserGetsItsOwnPages) {
  const BrowserWindow chrome = window_of(BrowserId::chrome, 1, 3);
  const BrowserWindow edge_a = window_of(BrowserId::edge, 11, 2);
  // With 6 tabs against 2 this one is kept of the Edge pair, hence "ask to keep 12". Chrome's
  // window 2 has 9 tabs in one row, and 12 must still win because the choice is made among Edge's
  // windows.
  const BrowserWindow edge_b = window_of(BrowserId::edge, 12, 6);
  const BrowserWindow gx = window_of(BrowserId::opera_gx, 21, 1);
  const BrowserWindow opera = window_of(BrowserId::opera, 31, 1);
  const TabRecord in_chrome = record("https://c.example/", "C");
  // The profile key decides the browser. The part before the colon names it, Opera GX works
  // without a colon, and a bare Default means Chrome.
  const TabRecord in_edge = record("https://e.example/", "E", false, "Edge:Profile 1");
  const TabRecord in_gx = record("https://g.example/", "G", false, "Opera GX");
  const TabRecord open_in_edge = record("https://o.example/", "O", true, "Edge:Default");
  const TabRecord archived = record("https://l.example/", "L", false, "Logger 1a2b3c4d");
  struct Case {
    const char* name;
    std::vector<BrowserWindow> windows;
    std::vector<TabRecord> records;
    bool consent;
    bool close_result;
    RestoreResult result;
    // On failure, the browser that stopped the restore. When two browsers receive pages it is the
    // first one served: Chrome in the first row, although Edge comes first in both the windows and
    // the records.
    BrowserId browser;
    std::vector<std::string> log;
    // In order of opening, and empty unless the restore reached the opening step. Rows that fail
    // on Edge must not have served Chrome beforehand.
    std::vector<BrowserId> handed_to;
  };
  // clang-format off
  const Case cases[] = {
      {"Chrome's and Edge's pages, one window each", {edge_a, chrome}, {in_edge, in_chrome}, true,
       true, RestoreResult::HANDED_OVER, BrowserId::chrome,
       {"list", "open https://c.example/", "open in Edge https://e.example/"},
       {BrowserId::chrome, BrowserId::edge}},
      {"Edge not running: nothing touched", {chrome}, {in_chrome, in_edge}, true, true,
       RestoreResult::NO_WINDOW, BrowserId::edge, {"list"}, {}},
      {"Opera runs, Opera GX does not", {opera}, {in_gx}, true, true, RestoreResult::NO_WINDOW,
       BrowserId::opera_gx, {"list"}, {}},
      {"Opera GX runs", {opera, gx}, {in_gx}, true, true, RestoreResult::HANDED_OVER,
       BrowserId::opera_gx, {"list", "open in Opera GX https://g.example/"}, {BrowserId::opera_gx}},
      {"two Edge windows: asked about Edge's only, Chrome's untouched",
       {chrome, edge_a, edge_b, window_of(BrowserId::chrome, 2, 9)}, {in_edge}, true, true,
       RestoreResult::HANDED_OVER, BrowserId::edge,
       {"list", "ask to keep 12 of 2", "close all but 12", "open in Edge https://e.example/"},
       {BrowserId::edge}},
      {"two Edge windows, refused", {edge_a, edge_b, chrome}, {in_chrome, in_edge}, false, true,
       RestoreResult::REFUSED, BrowserId::edge, {"list", "ask to keep 12 of 2"}, {}},
      {"Edge's windows stay open: nothing opened", {edge_a, edge_b, chrome}, {in_chrome, in_edge},
       true, false, RestoreResult::CLOSE_FAILED, BrowserId::edge,
       {"list", "ask to keep 12 of 2", "close all but 12"}, {}},
      {"an open Edge page still needs Edge's window", {chrome}, {in_chrome, open_in_edge}, true,
       true, RestoreResult::NO_WINDOW, BrowserId::edge, {"list"}, {}},
      {"archived pages: Chrome first", {edge_a, chrome}, {archived}, true, true,
       RestoreResult::HANDED_OVER, BrowserId::chrome, {"list", "open https://l.example/"},
       {BrowserId::chrome}},
      {"archived pages: the running browser", {gx, edge_a}, {archived, in_edge}, true, true,
       RestoreResult::HANDED_OVER, BrowserId::edge,
       {"list", "open in Edge https://l.example/ https://e.example/"}, {BrowserId::edge}},
      {"archived pages, no browser running: Chrome's message", {}, {archived}, true, true,
       RestoreResult::NO_WINDOW, BrowserId::chrome, {"list"}, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn stand_in;
    stand_in.windows = c.windows;
    stand_in.consent = c.consent;
    stand_in.close_result = c.close_result;
    RestoreOperations operations = stand_in.operations();
    // Each browser is asked about and closes its own windows only.
    ConfirmClose confirm = [&stand_in](const BrowserWindow& keep,
                                       const std::vector<BrowserWindow>& listed) {
      // Comparing with the kept window's browser catches a question that mixes browsers, which a
      // count alone could miss.
      for (const BrowserWindow& window : listed) EXPECT_EQ(window.browser, keep.browser);
      stand_in.log.push_back("ask to keep " + std::to_string(keep.handle) + " of " +
                             std::to_string(listed.size()));
      return stand_in.consent;
    };
    // Replaces the version from operations(), whose check against the complete window list would
    // fail as soon as another browser has windows too.
    operations.close_others = [&stand_in](const BrowserWindow& keep,
                                          const std::vector<BrowserWindow>& listed) {
      for (const BrowserWindow& window : listed) EXPECT_EQ(window.browser, keep.browser);
      stand_in.log.push_back("close all but " + std::to_string(keep.handle));
      return stand_in.close_result;
    };
    RestoreOutcome outcome = restore_tabs_with(c.records, confirm, operations);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.browser, c.browser);
    // The outcome lists the windows of the named browser, not of the whole system. With NO_WINDOW
    // the list can be empty and the loop then checks nothing.
    for (const BrowserWindow& window : outcome.windows) EXPECT_EQ(window.browser, c.browser);
    EXPECT_EQ(stand_in.log, c.log);
    EXPECT_EQ(outcome.handed_to, c.handed_to);
  }
}

TEST(RestoreTargets, ProfileKeysAndTheArchive) {
  const std::vector<TabRecord> records = {record("https://a/", "a"),
                                          record("https://b/", "b", false, "Brave:Default"),
                                          record("https://l/", "l", false, "Logger x")};
  // The result has one entry per record, in the same order. With no windows at all, the archived
  // record falls back to Chrome.
  EXPECT_THAT(restore_targets(records, {}),
              ElementsAre(BrowserId::chrome, BrowserId::brave, BrowserId::chrome));
  // Vivaldi gets the archived page although Yandex is listed first, so a fixed order of browsers
  // decides, not the order of the windows. Brave keeps its own page even though it has no window
  // here.
  EXPECT_THAT(restore_targets(records, {window_of(BrowserId::yandex, 1, 1),
                                        window_of(BrowserId::vivaldi, 2, 1)}),
              ElementsAre(BrowserId::chrome, BrowserId::brave, BrowserId::vivaldi));
}

TEST(RestoreTabs, AMissingBrowserIsNamed) {
  StandIn edge;
  edge.windows = {window_of(BrowserId::edge, 5, 1)};
  RestoreOperations operations = edge.operations();
  // A default-constructed RestoreOperations holds the real operations. Taking just open from it
  // runs the real start of the browser while windows and closing remain simulated.
  operations.open = RestoreOperations{}.open;
  // Held in a named variable so that it lives until the end of the test; a temporary would be
  // destroyed before the restore runs.
  test::NoBrowserInstalled no_browser;
  try {
    restore_tabs_with({record("https://e.example/", "E", false, "Edge:Default")}, edge.confirm(),
                      operations);
    // FAIL returns from the test instead of throwing, so the catch below does not swallow it.
    FAIL() << "no error";
  } catch (const OsError& error) {
    EXPECT_STREQ(error.what(), "Microsoft Edge (msedge.exe) was not found");
  }
}

TEST(RestoreFlow, KeepsTheFirstWindowWhenNoneIsRecommended) {
  StandIn chrome;
  chrome.windows = TWO;
  chrome.recommend_none = true;
  RestoreOutcome outcome = restore_tabs_with(MIXED, chrome.confirm(), chrome.operations());
  EXPECT_EQ(outcome.result, RestoreResult::HANDED_OVER);
  // The first window is 101 with 3 tabs. Keeping it although 202 has 5 shows that the flow does
  // not count tabs itself when it gets no recommendation.
  EXPECT_EQ(outcome.keep, TWO.front());
  EXPECT_EQ(chrome.log[1], "ask to keep 101 of 2");
}

TEST(UrlsToOpen, RecordOrderWithoutOpenOrEmptyAddresses) {
  // Five records give three addresses: Two is already open, the third has no address, and the
  // repeat of the first is kept.
  EXPECT_THAT(urls_to_open(MIXED),
              ElementsAre("https://a.example/1", "https://a.example/3", "https://a.example/1"));
  EXPECT_TRUE(urls_to_open(ALL_OPEN).empty());
  EXPECT_TRUE(urls_to_open({}).empty());
}

TEST(RestoreTabs, NoWindowOnThisSystemAndNobodyIsAsked) {
  bool asked = false;
  // Runs with the system's real operations, so it relies on no browser window being found where
  // the tests run.
  RestoreOutcome outcome =
      restore_tabs(MIXED, [&asked](const BrowserWindow&, const std::vector<BrowserWindow>&) {
        asked = true;
        return true;
      });
  // A default-made outcome already has the result NO_WINDOW, so the early return is expected to
  // leave the other members at their defaults as well.
  EXPECT_EQ(outcome, RestoreOutcome{});
  EXPECT_EQ(outcome.result, RestoreResult::NO_WINDOW);
  EXPECT_FALSE(asked);
}

TEST(RestoreTabs, MissingChromeFailsAfterClosing) {
  StandIn chrome;
  chrome.windows = TWO;
  RestoreOperations operations = chrome.operations();
  // The real open writes no log entry, so the expected log below ends with the closing.
  operations.open = RestoreOperations{}.open;
  test::NoBrowserInstalled no_browser;
  try {
    restore_tabs_with(MIXED, chrome.confirm(), operations);
    FAIL() << "no error";
  } catch (const OsError& error) {
    EXPECT_STREQ(error.what(), "chrome.exe was not found");
  }
  // Closed windows stay closed.
  EXPECT_THAT(chrome.log, ElementsAre("list", "ask to keep 202 of 2", "close all but 202"));
}

TEST(RestoreTabs, ChromeReceivesTheAddresses) {
  TempFolder temp;
  fs::path exe = temp / "pf" / "Google" / "Chrome" / "Application" / "chrome.exe";
  fs::create_directories(exe.parent_path());
  // The script writes to a temporary name and renames it. The wait below looks only for the final
  // name, so it cannot read a half-written file.
  write_file(exe,
             "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$RECORD_FILE.tmp\"; mv \"$RECORD_FILE.tmp\" "
             "\"$RECORD_FILE\"\n");
  fs::permissions(exe, fs::perms::owner_all);
  // Points the search for Chrome at the temporary folder. Both variables must be set before the
  // restore, because the script inherits RECORD_FILE when it starts.
  ScopedEnv pf("PROGRAMFILES", (temp / "pf").string());
  ScopedEnv record_file("RECORD_FILE", (temp / "args.txt").string());
  StandIn chrome;
  chrome.windows = ONE;
  RestoreOperations operations = chrome.operations();
  operations.open = RestoreOperations{}.open;
  RestoreOutcome outcome = restore_tabs_with(MIXED, chrome.confirm(), operations);
  EXPECT_EQ(outcome.result, RestoreResult::HANDED_OVER);
  // The restore does not wait for the program it starts, so the test polls for at most 3000 times
  // 10 ms, about 30 seconds.
  for (int i = 0; i < 3000 && !fs::exists(temp / "args.txt"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(read_file(temp / "args.txt"),
            "--new-tab\nhttps://a.example/1\nhttps://a.example/3\nhttps://a.example/1\n");
}

// Repeats a whole string, which std::string(count, char) cannot do for an emoji of four UTF-8
// bytes or a two-character escape. A count of zero gives an empty string.
std::string repeated(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(RestoreFlow, AddressesNoCommandLineCanCarryAreLeftOut) {
  const std::string OPEN_MIXED = "open https://a.example/1 https://a.example/3 https://a.example/1";
  struct Case {
    const char* name;
    std::string url;
    // True when a NUL is the reason for leaving the address out, false when its length is. It
    // selects which of the two counters must be 2.
    bool nul;
  };
  // The NUL case passes its length, 21, because a plain literal would be cut at the NUL. In the
  // last case 11,000 pairs of backslash and quote are 22,000 characters, but each pair becomes
  // four when escaped, 44,000 in all, so only the escaped length is beyond a Windows command line.
  const Case cases[] = {
      {"a NUL character", std::string("https://a.example/x\0y", 21), true},
      {"longer than a command line", "https://a.example/" + std::string(32000, 'a'), false},
      {"19,990 emoji: 39,980 UTF-16 units", "https://a.example/" + repeated("\U0001F600", 19990),
       false},
      {"quotes that double when escaped", "https://a.example/" + repeated("\\\"", 11000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Among others: the others are handed over, in order, and it is counted.
    std::vector<TabRecord> records = MIXED;
    // One bad address goes between good ones and another at the very end, so skipping must neither
    // stop the walk nor disturb the order.
    records.insert(records.begin() + 1, record(c.url, "Bad"));
    records.push_back(record(c.url, "Bad again"));
    StandIn chrome;
    chrome.windows = TWO;
    RestoreOutcome outcome = restore_tabs_with(records, chrome.confirm(), chrome.operations());
    EXPECT_EQ(outcome.result, RestoreResult::HANDED_OVER);
    EXPECT_THAT(chrome.log,
                ElementsAre("list", "ask to keep 202 of 2", "close all but 202", OPEN_MIXED));
    EXPECT_THAT(outcome.handed_over,
                ElementsAre("https://a.example/1", "https://a.example/3", "https://a.example/1"));
    // The total of both counters. The same address appears twice and is counted twice.
    EXPECT_EQ(outcome.left_out(), 2u);
    EXPECT_EQ(outcome.left_out_nul, c.nul ? 2u : 0u);
    EXPECT_EQ(outcome.left_out_too_long, c.nul ? 0u : 2u);

    // Nothing else to open: the restore fails before any window is listed.
    std::vector<TabRecord> alone = ALL_OPEN;
    // ALL_OPEN contributes no address, so the bad one is the only candidate left and the call
    // throws instead of returning NOTHING_TO_OPEN.
    alone.push_back(record(c.url, "Bad"));
    StandIn untouched;
    untouched.windows = TWO;
    EXPECT_THROW(restore_tabs_with(alone, untouched.confirm(), untouched.operations()), ValueError);
    EXPECT_TRUE(untouched.log.empty());  // no window listed, closed or opened

    // Handed to Chrome directly, such a list still starts nothing.
    std::vector<std::string> urls = {"https://a.example/1", c.url};
    // Unlike the restore flow, tab_batches does not leave anything out: one bad address rejects
    // the whole list, including the good one before it.
    EXPECT_THROW(tab_batches(urls), ValueError);
  }
  // Both kinds at once are counted apart.
  std::vector<TabRecord> both = MIXED;
  both.push_back(record(std::string("https://a.example/\0", 19), "Nul"));
  both.push_back(record("https://a.example/" + std::string(40000, 'a'), "Long"));
  StandIn chrome;
  chrome.windows = ONE;
  RestoreOutcome outcome = restore_tabs_with(both, chrome.confirm(), chrome.operations());
  EXPECT_EQ(outcome.left_out_nul, 1u);
  EXPECT_EQ(outcome.left_out_too_long, 1u);
  EXPECT_EQ(outcome.handed_over.size(), 3u);
  EXPECT_THAT(outcome.left_out_of, ElementsAre(BrowserId::chrome));
  // Each browser's pages are left out on their own and the browsers named:
  // Edge's long page does not keep Chrome's pages or Edge's other page back.
  {
    std::vector<TabRecord> mixed = {
        record("https://c.example/", "C"),
        record("https://e.example/" + std::string(40000, 'e'), "Long", false, "Edge:Default"),
        record("https://e.example/ok", "E", false, "Edge:Default")};
    StandIn browsers;
    browsers.windows = {window_of(BrowserId::chrome, 1, 1), window_of(BrowserId::edge, 2, 1)};
    RestoreOutcome spread = restore_tabs_with(mixed, browsers.confirm(), browsers.operations());
    EXPECT_EQ(spread.result, RestoreResult::HANDED_OVER);
    EXPECT_THAT(browsers.log, ElementsAre("list", "open https://c.example/",
                                          "open in Edge https://e.example/ok"));
    EXPECT_EQ(spread.left_out_too_long, 1u);
    EXPECT_THAT(spread.left_out_of, ElementsAre(BrowserId::edge));
  }
  // The longest address that fits still travels, alone.
  std::string longest = "https://a.example/" + std::string(MAX_ADDRESS_UNITS - 18, 'a');
  EXPECT_EQ(tab_batches({"https://a.example/1", longest}).size(), 2u);
  EXPECT_EQ(tab_address_fault(longest), AddressFault::NONE);
  EXPECT_EQ(tab_address_fault(longest + "a"), AddressFault::TOO_LONG);
}

TEST(TabBatches, CountUtf16UnitsAfterQuoting) {
  // Gives the number of addresses in each batch: {1, 1} means two command lines, {2} means one.
  auto sizes = [](const std::vector<std::string>& urls) {
    std::vector<std::size_t> out;
    for (const auto& batch : tab_batches(urls)) out.push_back(batch.size());
    return out;
  };
  // Characters beyond the BMP are two units each: 9000 emoji twice do not fit one line.
  std::string emoji = repeated("\U0001F600", 9000);
  EXPECT_THAT(sizes({emoji, emoji}), ElementsAre(1, 1));
  // One unit each inside the BMP: they do.
  std::string accents = repeated("\u00E9", 9000);
  // Each address is 9,000 units but 18,000 bytes in UTF-8, so counting bytes would split the pair;
  // 18,000 units together fit one line.
  EXPECT_THAT(sizes({accents, accents}), ElementsAre(2));
  // Quotes are escaped with a backslash, and so are backslashes before them.
  std::string quotes = repeated("\"", 9000);
  // Escaping doubles each address to 18,000 units, so the pair needs 36,000 and is split.
  EXPECT_THAT(sizes({quotes, quotes}), ElementsAre(1, 1));
  std::string backslashes =
      repeated("\\", 9000);  // not before a quote: as they are, doubled at the end
  // The closing x keeps the backslashes away from the end, where they would be doubled. The pair
  // stays near 18,000 units; doubled, it would pass 36,000 and need two lines.
  EXPECT_THAT(sizes({"x" + backslashes + "x", "x" + backslashes + "x"}), ElementsAre(2));
}

TEST(RestoreTabs, NothingStartsWhenOneAddressCannotTravel) {
  // 3,000 addresses of 22 characters make 66,000, more than two full lines. The bad address comes
  // last, so checking batch by batch would start the earlier ones before finding it.
  std::vector<std::string> urls(3000, "https://a.example/page");  // several batches
  urls.push_back(std::string("https://a.example/\0", 19));
  // A program that cannot start would fail the first batch with an OsError:
  // the ValueError shows that no start was even tried.
  TempFolder temp;
  EXPECT_THROW(open_tabs(urls, (temp / "missing" / "chrome.exe").string()), ValueError);

  // And with a real program: each start appends its first address to a log.
  fs::path exe = temp / "chrome.exe";
  // The second argument is the first address, since --new-tab comes before it. Appending makes
  // each start add its own line.
  write_file(exe, "#!/bin/sh\nprintf '%s\\n' \"$2\" >> \"$RECORD_FILE\"\n");
  fs::permissions(exe, fs::perms::owner_all);
  fs::path log = temp / "started";
  ScopedEnv record_file("RECORD_FILE", log.string());
  EXPECT_THROW(open_tabs(urls, exe.string()), ValueError);
  // A start that came later than this one would have been logged by now; a
  // start of the failed list is still watched for well past that.
  open_tabs({"https://a.example/after"}, exe.string());
  // A missing log reads as empty, because the program may not have written anything yet.
  auto logged = [&] { return fs::exists(log) ? read_file(log) : std::string(); };
  ASSERT_TRUE(test::eventually([&] { return !logged().empty(); }, std::chrono::seconds(30)));
  // Watches for three seconds and passes if the log stays at exactly one line. A start from the
  // rejected list would add a line ending in "page" and be caught.
  EXPECT_FALSE(test::eventually([&] { return logged() != "https://a.example/after\n"; },
                                std::chrono::seconds(3)))
      << logged();
}

}  // namespace
}  // namespace tabfinch
