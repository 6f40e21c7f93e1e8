// The window's actions on the chosen records: restoring, exporting, and the
// shipped files it looks up.
#include <sys/resource.h>

#include <csignal>
#include <set>

#include <QDate>
#include <QDir>
#include <QStandardPaths>

#include "app/program.h"
#include "gui_test_base.h"
#include "scan/export.h"
#include "support/files.h"
#include "support/text.h"

namespace tabfinch::test {
namespace {

using Icon = Dialogs::Icon;

// Seeds three pages in scan_result_, the middle one already open in the browser. The tests below
// expect the whole list to be chosen once loaded, and the number given to make_record counts back
// in minutes from 13:00: the export test sees 1 as 12:59 and 3 as 12:57.
class ActionsTest : public GuiTest {
 protected:
  void SetUp() override {
    // The boxes are compared word for word, so the language is fixed before a window is made.
    // Tests that need another language or view write the settings again and build a new window.
    write_settings(R"({"language": "en"})");
    scan_result_ = {make_record("https://a.example/", "A", 1),
                    make_record("https://open.example/", "Open", 2, "Default", true),
                    make_record("https://b.example/", "B", 3)};
  }
};

// The question counts the chosen rows, the hand-over only those still to be opened: 3 rows are
// asked about, the open one is dropped, and 2 addresses reach Chrome. A refusal, a missing window
// or a failed close has to stop the restore before anything is handed over.
TEST_F(ActionsTest, RestoreHandsChosenAddressesThatAreNotOpen) {
  struct Case {
    std::string name;
    std::vector<BrowserWindow> windows;
    // Used up in the order the questions come: first whether to restore, then, with two windows,
    // whether to keep one and close the other.
    std::deque<bool> answers;
    // What the fake close operation reports. It matters just where two windows are listed and both
    // questions are answered with yes.
    bool closes;
    std::vector<std::string> handed;
    std::string last_text;
  } cases[] = {
      {"one window",
       {BrowserWindow{1, 1, "Main", 4}},
       {true},
       true,
       {"https://a.example/", "https://b.example/"},
       "2 tabs were handed to Chrome."},
      {"refused", {BrowserWindow{1, 1, "Main", 4}}, {false}, true, {}, ""},
      {"no window",
       {},
       {true},
       true,
       {},
       "No visible Chrome window is open. Please start Chrome and try again."},
      {"two windows kept one",
       {BrowserWindow{1, 1, "Small", 1}, BrowserWindow{2, 1, "Big", 9}},
       {true, true},
       true,
       {"https://a.example/", "https://b.example/"},
       "2 tabs were handed to Chrome."},
      {"two windows, keeping one refused",
       {BrowserWindow{1, 1, "Small", 1}, BrowserWindow{2, 1, "Big", 9}},
       {true, false},
       true,
       {},
       // Said after the refused question (which the window test checks).
       "Nothing was opened."},
      {"two windows would not close",
       {BrowserWindow{1, 1, "Small", 1}, BrowserWindow{2, 1, "Big", 9}},
       {true, true},
       false,
       {},
       "Not all additional Chrome windows were closed. The restore was cancelled as a precaution."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record of handed addresses belongs to the fixture and outlives the window, so without
    // this a case would also see the batches of the case before.
    handed_to_chrome_.clear();
    GuiOperations ops = fake_operations();
    // The window's operations are fixed at construction; a new window per case.
    window_.reset();
    auto dialogs = std::make_unique<FakeDialogs>();
    dialogs->answers = c.answers;
    // The window takes ownership of the dialogs below, so the plain pointer is kept here to read
    // the boxes later. It is valid as long as that window lives.
    dialogs_ = dialogs.get();
    ops.browser_windows = [windows = c.windows] { return windows; };
    ops.close_other_windows = [closes = c.closes](const BrowserWindow& keep,
                                                  const std::vector<BrowserWindow>&) {
      // Big has 9 tabs against 1 for Small and is listed second, so this shows that the window is
      // picked by its number of tabs and not by its place in the list.
      EXPECT_EQ(keep.title, "Big");
      return closes;
    };
    window_ = std::make_unique<TabfinchApp>(ops, std::move(dialogs));
    // The scan finishes some time after construction. Acting earlier would restore from a list
    // that is empty or still being filled.
    ASSERT_TRUE(wait_until([&] { return window_->records().size() == 3 && !loading(); }));
    window_->apply_selected();
    ASSERT_FALSE(dialogs_->shown.empty());
    EXPECT_EQ(dialogs_->shown[0].title, "Restore tabs?");
    EXPECT_EQ(
        dialogs_->shown[0].text,
        "Do you really want to restore the 3 selected tabs to the running Chrome session now?");
    if (c.handed.empty()) {
      EXPECT_TRUE(handed_to_chrome_.empty());
    } else {
      // The addresses arrive in one call as one batch, not in one call per tab.
      ASSERT_EQ(handed_to_chrome_.size(), 1u);
      EXPECT_EQ(handed_to_chrome_[0], c.handed);
    }
    if (!c.last_text.empty()) {
      EXPECT_EQ(dialogs_->shown.back().text, c.last_text);
    }
    // Checked for refused and failed restores too: the user can try again without choosing the
    // rows anew.
    EXPECT_EQ(window_->selected_records().size(), 3u);
  }
}

// Pages of another browser go to that browser; its messages name it, in both
// languages, and Chrome's pages still go to Chrome.
TEST_F(ActionsTest, RestoreNamesTheBrowsersOfThePages) {
  // No browser is given here, which makes it a Chrome window; the Edge windows below have to say
  // so.
  const BrowserWindow chrome{1, 1, "Chrome", 3};
  const BrowserWindow edge_small{11, 2, "Small", 1, BrowserId::edge};
  const BrowserWindow edge_big{12, 2, "Big", 9, BrowserId::edge};
  struct Case {
    std::string name;
    std::string language;
    std::vector<BrowserWindow> windows;
    std::deque<bool> answers;
    std::vector<std::string> texts;  // every box, in order
    // One entry per browser in the order of handing over. Chrome comes first although the Edge
    // page is first in the scan.
    std::vector<std::pair<BrowserId, std::vector<std::string>>> handed;
  } cases[] = {
      {"Edge not running",
       "en",
       {chrome},
       {true},
       {"Do you really want to restore the 2 selected tabs to the running Chrome and Edge session "
        "now?",
        "No visible Edge window is open. Please start Edge and try again."},
       {}},
      {"two Edge windows, one kept",
       "en",
       {chrome, edge_small, edge_big},
       {true, true},
       {"Do you really want to restore the 2 selected tabs to the running Chrome and Edge session "
        "now?",
        "2 Edge windows were found. The window with the most tabs (9) is recommended:\n\nBig\n\n"
        "Close the other Edge windows and keep this one? Unsaved forms in the other windows may "
        "be lost.",
        "2 tabs were handed to Chrome and Edge."},
       {{BrowserId::chrome, {"https://c.example/"}}, {BrowserId::edge, {"https://e.example/"}}}},
      {"in German",
       "de",
       {edge_big, chrome},
       {true},
       {"Sollen die 2 ausgewählten Tabs jetzt wirklich in die laufende Chrome und Edge-Sitzung "
        "übernommen werden?",
        "2 Tabs wurden an Chrome und Edge übergeben."},
       {{BrowserId::chrome, {"https://c.example/"}}, {BrowserId::edge, {"https://e.example/"}}}},
  };
  // The prefix in the profile, as in "Edge:Default", marks a page as belonging to Edge. The second
  // record has no such prefix and so goes to Chrome.
  scan_result_ = {make_record("https://e.example/", "E", 1, "Edge:Default"),
                  make_record("https://c.example/", "C", 2)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to be written before the window is built further down, so that the window starts in the
    // language of the case.
    write_settings(R"({"language": ")" + c.language + R"("})");
    handed_to_browser_.clear();
    window_.reset();
    auto dialogs = std::make_unique<FakeDialogs>();
    dialogs->answers = c.answers;
    dialogs_ = dialogs.get();
    GuiOperations ops = fake_operations();
    ops.browser_windows = [windows = c.windows] { return windows; };
    ops.close_other_windows = [](const BrowserWindow& keep,
                                 const std::vector<BrowserWindow>& listed) {
      EXPECT_EQ(keep.browser, BrowserId::edge);
      // Just the windows of the browser in question are passed on: of the three in the second case
      // the two Edge windows arrive here and the Chrome window is left out. With a single Edge
      // window, as in the German case, there is nothing to close.
      EXPECT_EQ(listed.size(), 2u);
      return true;
    };
    window_ = std::make_unique<TabfinchApp>(ops, std::move(dialogs));
    ASSERT_TRUE(wait_until([&] { return window_->records().size() == 2 && !loading(); }));
    window_->apply_selected();
    std::vector<std::string> texts;
    for (const auto& shown : dialogs_->shown) texts.push_back(shown.text);
    // Comparing the whole list also catches a box too many, such as a question about closing
    // windows where each browser has just one.
    EXPECT_EQ(texts, c.texts);
    if (c.windows.size() == 3) {
      EXPECT_EQ(dialogs_->shown[1].title, "Multiple Edge windows");
    }
    EXPECT_EQ(handed_to_browser_, c.handed);
  }
}

// What is handed over: chosen addresses of the view that are not open,
// repeated ones twice; an error while handing over is said.
TEST_F(ActionsTest, RestoreHandsTheChosenViewInOrder) {
  struct Case {
    std::string name;
    std::vector<TabRecord> records;
    bool domain_view;
    bool hand_over_fails;
    // Spliced into the expected question. It counts the chosen rows of the view, including open
    // ones, so the case with a single open page still asks about 1 tab before saying that nothing
    // is left to open.
    std::string confirm_count;
    std::vector<std::string> handed;
    std::string last_text;
  } cases[] = {
      {"all open",
       {make_record("https://open.example/", "Open", 2, "Default", true)},
       false,
       false,
       "1",
       {},
       "All selected tabs are already open in Chrome."},
      {"same address twice",
       {make_record("https://a.example/", "A", 1), make_record("https://a.example/", "A", 5)},
       false,
       false,
       "2",
       {"https://a.example/", "https://a.example/"},
       "2 tabs were handed to Chrome."},
      {"hidden by the domain view",
       {make_record("https://news.site.example/a", "A", 1),
        make_record("https://site.example/b", "B", 2)},
       true,
       false,
       "1",
       {"https://news.site.example/a"},
       "1 tabs were handed to Chrome."},
      {"hand-over fails",
       {make_record("https://a.example/", "A", 1)},
       false,
       true,
       "1",
       {},
       "The tabs could not be handed to Chrome:\nno Chrome here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handed_to_chrome_.clear();
    scan_result_ = c.records;
    // Duplicates are switched on so that the same address can stand in two rows and be handed over
    // twice. The domain view folds news.site.example and site.example into one row and keeps the
    // newer page, so the question says 1 although 2 records were scanned.
    write_settings(std::string(R"({"language": "en", "show_duplicates": true, "view_mode": ")") +
                   (c.domain_view ? "domain" : "all") + "\"}");
    window_.reset();
    auto dialogs = std::make_unique<FakeDialogs>();
    // Says yes to whatever is asked, since these cases differ in the records and not in the
    // answers.
    dialogs->default_answer = true;
    dialogs_ = dialogs.get();
    GuiOperations ops = fake_operations();
    if (c.hand_over_fails) {
      ops.hand_to_browser = [](BrowserId, const std::vector<std::string>&) {
        // The window has to catch this and show its message after the fixed first line, which
        // gives "...handed to Chrome:" and then "no Chrome here" on a line of its own.
        throw OsError("no Chrome here");
      };
    }
    window_ = std::make_unique<TabfinchApp>(ops, std::move(dialogs));
    // Waits for a list that is not empty instead of a fixed size, because records() holds the rows
    // of the view: in the domain view 2 scanned pages give 1 row.
    ASSERT_TRUE(wait_until([&] { return !window_->records().empty() && !loading(); }));
    window_->apply_selected();
    ASSERT_GE(dialogs_->shown.size(), 2u) << dialogs_->shown[0].text;
    EXPECT_EQ(dialogs_->shown[0].text, "Do you really want to restore the " + c.confirm_count +
                                           " selected tabs to the running Chrome session now?");
    EXPECT_EQ(dialogs_->shown.back().text, c.last_text);
    if (c.handed.empty()) {
      EXPECT_TRUE(handed_to_chrome_.empty());
    } else {
      ASSERT_EQ(handed_to_chrome_.size(), 1u);
      EXPECT_EQ(handed_to_chrome_[0], c.handed);
    }
    // A restore changes neither the view nor the choice, and scans nothing.
    EXPECT_EQ(window_->selected_records().size(), window_->records().size());
  }
}

// An executable stand-in that writes its arguments, one per line, to
// `<itself>.args` (complete when that name appears); it needs no search path.
std::filesystem::path stand_in(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  // The arguments go to a temporary name first and are then renamed in the same folder, so a test
  // waiting for the final name can't read a half-written file. mv is given by its full path
  // because the tests replace PATH with folders that don't contain it.
  write_file(file,
             "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && /bin/mv \"$0.tmp\" \"$0.args\"\n");
  // Without the execute permission the script could neither be found as a program on the search
  // path nor be started.
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  return file;
}

// The tab logger set-up: the instructions name the folder, then the file
// manager (found on the search path) shows it and Chrome opens its extensions
// page, or the system's URL handler does where Chrome cannot be started.
TEST_F(ActionsTest, LoggerSetupShowsTheFolderAndTheExtensionsPage) {
  std::filesystem::path bin = temp_ / "bin";
  std::filesystem::path chrome = stand_in(bin / "google-chrome");
  std::filesystem::path opener = stand_in(bin / "xdg-open");
  std::filesystem::path tools = temp_ / "tools";
  std::filesystem::path tools_opener = stand_in(tools / "xdg-open");
  NoBrowserInstalled no_browser(bin.string(), (temp_ / "local").string());
  std::filesystem::path extension = std::filesystem::path(TABFINCH_SOURCE_DIR) / "extension";
  // The program is expected with its full path, as found on the search path, followed by the
  // folder as one argument.
  std::vector<std::string> file_manager = {opener.string(), extension.string()};
  std::vector<std::string> chrome_call = {chrome.string(), "--new-tab", "chrome://extensions/"};
  // A user with Edge only: Edge opens its own page, the address after "--",
  // and the text names Edge and that page.
  std::filesystem::path edge_bin = temp_ / "edge-bin";
  std::filesystem::create_directories(edge_bin);
  std::filesystem::path edge = edge_bin / "microsoft-edge";
  // An empty script is enough, since the fake start operation notes the command line and doesn't
  // run it.
  write_file(edge, "#!/bin/sh\n");
  std::filesystem::permissions(edge, std::filesystem::perms::owner_all);
  std::vector<std::string> edge_call = {edge.string(), "--", "edge://extensions/"};
  struct Case {
    std::string name;
    std::filesystem::path folder;
    std::string path_variable;
    std::set<std::string> failing;
    // Command lines that were tried, in order, including those that then failed: with both
    // programs in the failing set, both calls are still listed.
    std::vector<std::vector<std::string>> started;
    // Addresses passed to the system's URL handler. It gets the page when Chrome is not found and
    // also when Chrome is found but fails to start.
    std::vector<std::string> opened;
  } cases[] = {
      {"chrome starts", extension, bin.string(), {}, {file_manager, chrome_call}, {}},
      {"chrome first",
       extension,
       edge_bin.string() + ":" + bin.string(),
       {},
       {file_manager, chrome_call},
       {}},
      {"edge only", extension, edge_bin.string(), {}, {edge_call}, {}},
      {"no chrome",
       extension,
       tools.string(),
       {},
       {{tools_opener.string(), extension.string()}},
       {"chrome://extensions/"}},
      {"no file manager, no chrome",
       extension,
       (temp_ / "empty").string(),
       {},
       {},
       {"chrome://extensions/"}},
      {"chrome fails, file manager too",
       extension,
       bin.string(),
       {opener.string(), chrome.string()},
       {file_manager, chrome_call},
       {"chrome://extensions/"}},
      {"folder missing", temp_ / "missing", bin.string(), {}, {}, {}},
  };
  // One window serves all the cases, so the folder and the programs have to be looked up anew at
  // each call of open_logger_setup(). In the "chrome first" case Chrome wins although the folder
  // with Edge comes earlier on the path.
  open_window();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv path("PATH", c.path_variable);
    extension_folder_ = c.folder;
    failing_programs_ = c.failing;
    started_.clear();
    opened_external_.clear();
    dialogs_->shown.clear();
    window_->open_logger_setup();
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    // A missing folder stops the set-up at the error box: nothing is started, although Chrome and
    // the file manager could both be found.
    if (c.name == "folder missing") {
      EXPECT_EQ(dialogs_->shown[0].icon, Icon::kCritical);
      EXPECT_EQ(dialogs_->shown[0].text, "The tab logger extension folder is missing.");
    } else {
      EXPECT_EQ(dialogs_->shown[0].title, "Enable persistent tab logger\u2026");
      const std::string& text = dialogs_->shown[0].text;
      EXPECT_NE(text.find(extension.string()), std::string::npos);
      // The text names Edge just when Edge is the browser that was found. With no browser at all
      // it still speaks of Chrome, which matches the page given to the URL handler.
      const bool edge_only = c.name == "edge only";
      EXPECT_TRUE(text.starts_with(edge_only ? "Edge requires visible" : "Chrome requires visible"))
          << text;
      EXPECT_NE(text.find(edge_only ? "mode at edge://extensions.\n" : "mode at chrome://extensions.\n"),
                std::string::npos)
          << text;
    }
    EXPECT_EQ(started_, c.started);
    EXPECT_EQ(opened_external_, c.opened);
  }
}

// The same through the real process start: the file manager and Chrome found
// on the search path really run, with the folder and the extensions page.
TEST_F(ActionsTest, LoggerSetupStartsTheFileManagerAndChrome) {
  std::filesystem::path bin = temp_ / "bin";
  std::filesystem::path chrome = stand_in(bin / "google-chrome");
  std::filesystem::path opener = stand_in(bin / "xdg-open");
  std::filesystem::path folder = temp_ / "extension folder";
  std::filesystem::create_directories(folder);
  NoBrowserInstalled no_browser(bin.string(), (temp_ / "local").string());
  GuiOperations ops = fake_operations();
  ops.start_program = nullptr;  // the real one
  auto dialogs = std::make_unique<FakeDialogs>();
  dialogs_ = dialogs.get();
  extension_folder_ = folder;
  window_ = std::make_unique<TabfinchApp>(ops, std::move(dialogs));
  window_->open_logger_setup();
  auto arguments = [](const std::filesystem::path& program) {
    std::filesystem::path record = program.string() + ".args";
    // The programs run on their own after open_logger_setup() returns, so their records have to be
    // waited for.
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(record); })) << program;
    // If no record appeared, an empty text makes the comparison below fail with a clear message,
    // where reading a missing file would break off the test.
    return std::filesystem::exists(record) ? read_text(record) : std::string();
  };
  EXPECT_EQ(arguments(opener), folder.string() + "\n");
  EXPECT_EQ(arguments(chrome), "--new-tab\nchrome://extensions/\n");
  EXPECT_TRUE(opened_external_.empty());
}

// Addresses that no command line can carry are left out and the others are
// handed over; the closing message says how many were left out and why. When
// none is left, the restore stops before any Chrome window is asked about or
// closed, as on the command line.
TEST_F(ActionsTest, AddressesNoCommandLineCanCarryAreLeftOut) {
  // The length is given because a plain C string would end at the NUL: 19 characters come before
  // it, the NUL is the 20th and the y the 21st.
  const std::string nul("https://a.example/x\0y", 21);
  // 18 characters of address and 40000 letters make 40018, well over the limit of 32000. The
  // German case adds one more letter to get a second long address that is no duplicate of the
  // first.
  const std::string long_address = "https://a.example/" + std::string(40000, 'a');
  const std::string handed_one = "1 tabs were handed to Chrome.";
  const std::string too_long_text =
      "1 tabs were left out: their addresses are longer than the 32000 characters that a command "
      "line can hand to Chrome.";
  const std::string nul_text =
      "1 tabs were left out: their addresses contain a NUL character, which no command line can "
      "hand to Chrome.";
  struct Case {
    std::string name;
    std::string language;
    std::vector<TabRecord> records;
    bool handed;  // else: an error before any window closes
    // In the German case the part about long addresses comes before the part about NUL characters,
    // although the record with the NUL is the first one. The order of the message is fixed and
    // doesn't follow the records.
    std::string last_text;
  } cases[] = {
      {"a NUL character",
       "en",
       {make_record(nul, "Bad", 1), make_record("https://b.example/", "B", 2)},
       true,
       handed_one + "\n\n" + nul_text},
      {"too long for a command line",
       "en",
       {make_record(long_address, "Bad", 1), make_record("https://b.example/", "B", 2)},
       true,
       handed_one + "\n\n" + too_long_text},
      {"both, in German",
       "de",
       {make_record(nul, "Bad", 1), make_record(long_address, "Long", 2),
        make_record(long_address + "b", "Longer", 3), make_record("https://b.example/", "B", 4)},
       true,
       "1 Tabs wurden an Chrome übergeben.\n\n2 Tabs wurden ausgelassen, weil ihre Adressen "
       "länger als die 32000 Zeichen sind, die eine Befehlszeile an Chrome übergeben kann.\n\n1 "
       "Tabs wurden ausgelassen, weil ihre Adressen ein NUL-Zeichen enthalten, das keine "
       "Befehlszeile an Chrome übergeben kann."},
      {"nothing else to open",
       "en",
       {make_record(long_address, "Bad", 1),
        make_record("https://open.example/", "Open", 2, "Default", true)},
       false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_.reset();
    write_settings(R"({"language": ")" + c.language + R"("})");
    scan_result_ = c.records;
    handed_to_chrome_.clear();
    // Counted per case. Two windows are listed, so a restore that goes ahead has to call the close
    // operation once, and one that stops early must not call it.
    int closes = 0;
    GuiOperations ops = fake_operations();
    ops.browser_windows = [] {
      return std::vector<BrowserWindow>{BrowserWindow{1, 1, "Small", 1}, BrowserWindow{2, 1, "Big", 9}};
    };
    ops.close_other_windows = [&](const BrowserWindow&, const std::vector<BrowserWindow>&) {
      ++closes;
      return true;
    };
    auto dialogs = std::make_unique<FakeDialogs>();
    dialogs->default_answer = true;
    dialogs_ = dialogs.get();
    window_ = std::make_unique<TabfinchApp>(ops, std::move(dialogs));
    window_->show();
    ASSERT_TRUE(
        wait_until([&] { return window_->records().size() == c.records.size() && !loading(); }));
    // Goes through the window's action instead of calling apply_selected(); the same confirmation
    // is expected first.
    trigger("restore_into_one");
    ASSERT_FALSE(dialogs_->shown.empty());
    if (c.handed) {
      EXPECT_EQ(closes, 1);
      ASSERT_EQ(handed_to_chrome_.size(), 1u);
      EXPECT_EQ(handed_to_chrome_[0], std::vector<std::string>{"https://b.example/"});
      EXPECT_EQ(dialogs_->shown.back().icon, Icon::kInformation);
      EXPECT_EQ(dialogs_->shown.back().text, c.last_text);
    } else {
      EXPECT_EQ(closes, 0);
      EXPECT_TRUE(handed_to_chrome_.empty());
      // No question about the two windows may come between these boxes. It would mean that the
      // addresses were checked too late, when windows might already have been closed for nothing.
      ASSERT_EQ(dialogs_->shown.size(), 2u);  // the confirmation, then the error
      EXPECT_EQ(dialogs_->shown[0].title, "Restore tabs?");
      EXPECT_EQ(dialogs_->shown[1].icon, Icon::kCritical);
      EXPECT_EQ(dialogs_->shown[1].text,
                "The tabs could not be handed to Chrome:\nAn address is longer than 32000 "
                "characters; no tabs were opened");
    }
  }
}

// A page of another browser that no command line can carry is said with
// that browser's name; the others still go to their browsers.
TEST_F(ActionsTest, LeftOutPagesNameTheBrowserTheyWereFor) {
  write_settings(R"({"language": "en"})");
  scan_result_ = {
      make_record("https://c.example/", "C", 1),
      make_record("https://e.example/" + std::string(40000, 'e'), "Long", 2, "Edge:Default"),
      make_record("https://e.example/ok", "E", 3, "Edge:Default")};
  GuiOperations ops = fake_operations();
  ops.browser_windows = [] {
    return std::vector<BrowserWindow>{BrowserWindow{1, 1, "Chrome", 1, BrowserId::chrome},
                                     BrowserWindow{2, 2, "Edge", 1, BrowserId::edge}};
  };
  auto dialogs = std::make_unique<FakeDialogs>();
  dialogs->default_answer = true;
  dialogs_ = dialogs.get();
  window_ = std::make_unique<TabfinchApp>(ops, std::move(dialogs));
  ASSERT_TRUE(wait_until([&] { return window_->records().size() == 3 && !loading(); }));
  window_->apply_selected();
  ASSERT_FALSE(dialogs_->shown.empty());
  EXPECT_EQ(dialogs_->shown.back().text,
            "2 tabs were handed to Chrome and Edge.\n\n1 tabs were left out: their addresses are "
            "longer than the 32000 characters that a command line can hand to Edge.");
  using Handed = std::pair<BrowserId, std::vector<std::string>>;
  // The page left out doesn't hold back the other Edge page: it is missing from Edge's batch and
  // the rest is unchanged.
  EXPECT_EQ(handed_to_browser_, (std::vector<Handed>{{BrowserId::chrome, {"https://c.example/"}},
                                                     {BrowserId::edge, {"https://e.example/ok"}}}));
}

// The extension's folder in the instructions is UTF-8 text (bytes of a Linux
// file name that are no UTF-8 shown as U+FFFD); the file manager gets the
// folder exactly.
TEST_F(ActionsTest, LoggerSetupNamesTheFolderInUtf8) {
  struct Case {
    std::string name;
    // In the second case both bytes E9 start a longer UTF-8 sequence that the next character
    // doesn't continue. Each is shown as one U+FFFD, while the t between them stays readable.
    std::string folder;  // file name bytes
    std::string shown;   // as the box shows it
  } cases[] = {
      {"non-ASCII", "Erweiterung-\u00e4\u00f6\u00fc-\u6269\u5c55", "Erweiterung-\u00e4\u00f6\u00fc-\u6269\u5c55"},
      {"bytes that are no UTF-8", "ext-\xe9t\xe9", "ext-\ufffdt\ufffd"},
  };
  // This folder holds a file manager and no Chrome, and it is the whole search path, so the first
  // program started has to be the file manager.
  std::filesystem::path opener = stand_in(temp_ / "bin" / "xdg-open");
  ScopedEnv path("PATH", opener.parent_path().string());
  open_window();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path folder = temp_ / std::filesystem::path(c.folder);
    std::filesystem::create_directories(folder);
    window_.reset();
    extension_folder_ = folder;
    started_.clear();
    open_window();
    dialogs_->shown.clear();
    trigger("logger_setup");
    ASSERT_FALSE(dialogs_->shown.empty());
    const std::string& text = dialogs_->shown[0].text;
    EXPECT_TRUE(is_valid_utf8(text));
    // The path stands on a line of its own in the text. Joining temp_ with an empty name adds the
    // closing separator, so the folder's shown name can simply be appended.
    EXPECT_NE(text.find("\n" + (temp_ / "").string() + c.shown + "\n"), std::string::npos) << text;
    ASSERT_FALSE(started_.empty());
    // Compared with the original bytes and not with the shown text: a path with U+FFFD in it would
    // name a folder that doesn't exist.
    EXPECT_EQ(started_[0], (std::vector<std::string>{opener.string(), folder.string()}));
  }
}

// Both actions have to stop before asking anything, so there is one box for each and no
// confirmation.
TEST_F(ActionsTest, NothingChosenIsSaidForRestoreAndExport) {
  open_window();
  window_->select_none();
  window_->apply_selected();
  // A target is offered on purpose: if the export went on despite the empty choice, the file would
  // appear and the last check would fail.
  dialogs_->save_path = temp_ / "never.json";
  window_->export_selection("json");
  ASSERT_EQ(dialogs_->shown.size(), 2u);
  for (const auto& shown : dialogs_->shown) EXPECT_EQ(shown.text, "No tabs are selected.");
  EXPECT_FALSE(std::filesystem::exists(temp_ / "never.json"));
}

TEST_F(ActionsTest, ExportWritesTheChosenRowsOfTheView) {
  // These titles need care in CSV: the first contains the separator and quotes, the second begins
  // like a formula. They are set before open_window(), because the window shows what the scan
  // returned.
  scan_result_[0] = make_record("https://a.example/", "Notes; \"quoted\"", 1);
  scan_result_[2] = make_record("https://b.example/", "=HYPERLINK(\"https://evil.test/\")", 3);
  open_window();
  // The open tab between them is left out of the choice.
  window_->toggle(window_->records()[1].key());
  ASSERT_EQ(window_->selected_records().size(), 2u);
  struct Case {
    std::string format;
    // Compared byte for byte. JSON keeps the formula title as it is and has no line end after the
    // closing bracket. CSV starts with a byte order mark, doubles the inner quotes, so that Notes;
    // "quoted" becomes "Notes; ""quoted""", and puts an apostrophe before the equals sign so that
    // a spreadsheet takes it as text.
    std::string bytes;
  } cases[] = {
      {"json",
       "[\r\n"
       "  {\r\n"
       "    \"time\": \"2025-12-15T12:59:00+01:00\",\r\n"
       "    \"title\": \"Notes; \\\"quoted\\\"\",\r\n"
       "    \"url\": \"https://a.example/\",\r\n"
       "    \"profile\": \"Default\",\r\n"
       "    \"current\": false\r\n"
       "  },\r\n"
       "  {\r\n"
       "    \"time\": \"2025-12-15T12:57:00+01:00\",\r\n"
       "    \"title\": \"=HYPERLINK(\\\"https://evil.test/\\\")\",\r\n"
       "    \"url\": \"https://b.example/\",\r\n"
       "    \"profile\": \"Default\",\r\n"
       "    \"current\": false\r\n"
       "  }\r\n"
       "]"},
      {"csv",
       "\xEF\xBB\xBFtime;title;url;profile;current\r\n"
       "2025-12-15T12:59:00+01:00;\"Notes; \"\"quoted\"\"\";https://a.example/;Default;False\r\n"
       "2025-12-15T12:57:00+01:00;\"'=HYPERLINK(\"\"https://evil.test/\"\")\";https://b.example/;"
       "Default;False\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    dialogs_->shown.clear();
    dialogs_->save_path = temp_ / ("out." + c.format);
    window_->export_selection(c.format);
    EXPECT_EQ(read_text(*dialogs_->save_path), c.bytes);
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].text, "2 tabs were exported.");
  }
  // Cancelled: no file, no message.
  dialogs_->shown.clear();
  // Without a path the fake answers as a user who closes the save dialog.
  dialogs_->save_path.reset();
  window_->export_selection("csv");
  EXPECT_TRUE(dialogs_->shown.empty());
  // The first suggestion was in Documents (else the home folder), each next
  // one in the folder saved to last, a cancelled dialog changing nothing.
  const std::string day = QDate::currentDate().toString(Qt::ISODate).toStdString();
  const std::vector<std::string>& names = dialogs_->suggested_names;
  // Three dialogs were opened: for JSON, for CSV and the cancelled one. The cancelled dialog still
  // made a suggestion, so it counts here.
  ASSERT_EQ(names.size(), 3u);
  QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!QDir(documents).exists()) documents = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
  EXPECT_EQ(names[0], (std::filesystem::path(documents.toStdString()) / ("tabs-" + day + ".json")).string());
  // The JSON export just before was saved in temp_, so the CSV dialog starts there and no longer
  // in Documents.
  EXPECT_EQ(names[1], (temp_ / ("tabs-" + day + ".csv")).string());
  EXPECT_EQ(names[2], (temp_ / ("tabs-" + day + ".csv")).string());
}

// Gives the names directly in the folder, without order and without contents. Comparing the sets
// from before and after an export reveals a leftover temporary file; contents have to be checked
// separately.
std::set<std::string> folder_names(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A file that cannot be written is said, with the system's reason, and
// leaves no partial file behind and an earlier file of that name as it was.
TEST_F(ActionsTest, ExportThatCannotBeWrittenIsReported) {
  open_window();
  std::filesystem::path folder = temp_ / "exports";
  // Makes the exports folder as well, and in it a folder whose name looks like an export, so that
  // a file can't take its place.
  std::filesystem::create_directories(folder / "a folder.json");
  write_file(folder / "earlier.json", "earlier export");
  struct Case {
    std::string name;
    std::filesystem::path target;
    std::string reason;
  } cases[] = {
      // Nobody may create files there, not even an administrator.
      {"folder not writable", "/proc/self/export.json", ""},
      {"name of a folder", folder / "a folder.json", "Is a directory"},
      {"disk full", folder / "earlier.json", "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<std::string> before = folder_names(folder);
    dialogs_->shown.clear();
    dialogs_->save_path = c.target;
    rlimit old_limit{};
    // The limit holds for the whole process. It is saved here and put back right after the export,
    // before the checks write or read anything.
    getrlimit(RLIMIT_FSIZE, &old_limit);
    if (c.name == "disk full") {
      // Writes beyond a few bytes fail as on a full disk.
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit small = old_limit;
      // Just the soft limit is lowered. The hard limit stays as it was, so the old value can be
      // set again without special rights.
      small.rlim_cur = 8;
      setrlimit(RLIMIT_FSIZE, &small);
    }
    window_->export_selection("json");
    setrlimit(RLIMIT_FSIZE, &old_limit);
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].icon, Icon::kCritical);
    EXPECT_EQ(dialogs_->shown[0].title, "Tabfinch");
    // Searching backwards from position 0 can match just at the very start, so this tests how the
    // text begins.
    EXPECT_EQ(dialogs_->shown[0].text.rfind("The file could not be written:\n", 0), 0u)
        << dialogs_->shown[0].text;
    EXPECT_NE(dialogs_->shown[0].text.find(c.reason), std::string::npos) << dialogs_->shown[0].text;
    EXPECT_EQ(folder_names(folder), before);
    // Checked after each case, but it matters most for the full disk, where this file is the
    // target: an export that wrote straight into it would have cut it down to a few bytes.
    EXPECT_EQ(read_text(folder / "earlier.json"), "earlier export");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "a folder.json"));
  }
}

// Needs no window, so it is a plain test without the fixture. It relies on no installed copy of
// the icon being found where the tests run, since the source tree is just the fallback.
TEST(ResourcePath, FallsBackToTheSourceTreeWithoutInstalledAssets) {
  EXPECT_EQ(resource_path("assets/tabfinch.ico"),
            std::filesystem::path(TABFINCH_SOURCE_DIR) / "assets/tabfinch.ico");
}

}  // namespace
}  // namespace tabfinch::test
