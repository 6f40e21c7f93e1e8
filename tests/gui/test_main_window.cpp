// The main window: scan workflow, hours check, toggles, language switch,
// profiles, the start-up update check and closing.
#include <QComboBox>
#include <QLabel>
#include <QMenuBar>

#include <QAbstractButton>
#include <QMessageBox>

#include "gui/dialogs.h"
#include "gui_test_base.h"
#include "support/json.h"

namespace tabfinch::test {
namespace {

using Icon = Dialogs::Icon;

// The fixture adds nothing to GuiTest but the suite's name. Each test writes its settings file
// before it opens a window, since the start state it checks depends on what is stored there.
class MainWindowTest : public GuiTest {};

// Reads and parses the file anew on every call, so a test sees what has reached the disk and not
// what the window holds in memory. `local` is the folder above Tabfinch.
Settings read_settings_file(const std::filesystem::path& local) {
  return Settings::parse(read_text(local / "Tabfinch" / "settings.json"));
}

// With the update state unavailable the start asks no question, so the last check can demand that
// no box at all was shown.
TEST_F(MainWindowTest, FrameTitleSizeAndStartState) {
  write_settings(R"({"language": "en"})");
  update_status_.state = UpdateState::UNAVAILABLE;
  scan_result_ = numbered_records(3);
  TabfinchApp& window = open_window();
  EXPECT_EQ(window.windowTitle().toStdString(), "Tabfinch 0.2.0");
  // The usual sizes, cut to the free area of this screen (the test
  // platform's is 800 x 800).
  const QRect area = window.screen()->availableGeometry();
  // The expected sizes are worked out from the screen the test runs on; the plain numbers behind
  // them are checked in TheFirstSizeFitsTheFreeArea.
  const WindowSizes sizes = fitted_window_sizes(area.size());
  EXPECT_EQ(window.minimumSize(), sizes.least);
  EXPECT_EQ(window.size(), sizes.first);
  // pos() is the corner of the window with its frame, but size() leaves the frame out. The frame's
  // room is added so that the title bar and borders must lie inside the free area too.
  EXPECT_TRUE(area.contains(QRect(window.pos(), window.size() + WINDOW_FRAME_ROOM)))
      << window.pos().x() << "," << window.pos().y();
  EXPECT_EQ(window.records().size(), 3u);
  EXPECT_EQ(window.selected_records().size(), 3u);
  EXPECT_EQ(status(), "3 tabs shown \u00b7 3 selected \u00b7 Page 1/1");
  EXPECT_TRUE(window.apply_button()->isEnabled());
  ASSERT_EQ(scan_options_.size(), 1u);
  EXPECT_EQ(scan_options_[0].hours, 24);
  // The scan asks for duplicates even though the window starts with them hidden. The window does
  // the hiding itself, which is why switching them on later needs no new scan.
  EXPECT_TRUE(scan_options_[0].include_duplicates);
  // No set of profile keys means every profile; a chosen profile gives a set with its one key.
  EXPECT_FALSE(scan_options_[0].profile_keys.has_value());
  EXPECT_TRUE(dialogs_->shown.empty());
}

TEST_F(MainWindowTest, OnlyTheNewestOfTwoQuickScansIsShown) {
  write_settings(R"({"language": "en"})");
  scan_result_ = numbered_records(2, "first");
  open_window();
  Gate slow_scan;
  std::atomic<int> calls{0};
  // The first call gets 0 from the counter, so it waits at the gate and then fails; the second
  // gets 1 and returns five records at once. The older scan thus ends last, and with an error,
  // which is the worst order for the window.
  scan_hook_ = [&](const ScanOptions&) -> std::vector<TabRecord> {
    if (calls.fetch_add(1) == 0) {
      slow_scan.wait();
      throw OsError("disk gone");
    }
    return numbered_records(5, "second");
  };
  window_->scan();
  // The second scan may start only when the first has taken its number. Otherwise the newer scan
  // could draw 0 and wait at the gate in the older one's place.
  ASSERT_TRUE(wait_until([&] { return calls.load() == 1; }));
  window_->scan();
  ASSERT_TRUE(wait_until([&] { return window_->records().size() == 5; }));
  // The newer scan's thread has ended; the slow one waits at its gate.
  ASSERT_TRUE(wait_until([&] { return calls.load() == 2; }));
  const int waiting = running_background_threads();
  slow_scan.open();
  // The slow scan's thread posts its result before it ends; a call posted
  // after that runs after the result was handled.
  ASSERT_TRUE(wait_until([&] { return running_background_threads() == waiting - 1; }));
  bool handled = false;
  // The queued connection matters: called from the window's own thread, a direct call would set
  // the flag at once and prove nothing about the results posted before it.
  QMetaObject::invokeMethod(window_.get(), [&] { handled = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(wait_until([&] { return handled; }));
  // Nothing of it shows, also later on a loaded machine.
  EXPECT_FALSE(wait_until([&] { return window_->records().size() != 5 || !dialogs_->shown.empty(); },
                          2000));
  EXPECT_EQ(window_->records().size(), 5u);
  EXPECT_EQ(window_->records()[0].url(), "https://second0.example/");
  EXPECT_TRUE(dialogs_->shown.empty());
  EXPECT_EQ(status(), "5 tabs shown \u00b7 5 selected \u00b7 Page 1/1");
}

TEST_F(MainWindowTest, ScanErrorKeepsEarlierResults) {
  write_settings(R"({"language": "en"})");
  scan_result_ = numbered_records(4);
  open_window();
  // One of four records is left out before the failing scan. The three still chosen at the end
  // show that the error kept the user's choice along with the records; a fresh result would have
  // all four chosen.
  window_->toggle(window_->records()[1].key());
  scan_hook_ = [](const ScanOptions&) -> std::vector<TabRecord> {
    throw DatabaseError("database is locked");
  };
  std::uint64_t before = window_->scan_generation();
  window_->scan();
  EXPECT_FALSE(window_->apply_button()->isEnabled());
  ASSERT_TRUE(wait_until([&] { return !dialogs_->shown.empty(); }));
  // The number rises when a scan starts and not when it succeeds, so a failed scan counts as well.
  EXPECT_EQ(window_->scan_generation(), before + 1);
  EXPECT_EQ(dialogs_->shown[0].icon, Icon::kCritical);
  EXPECT_EQ(dialogs_->shown[0].title, "Tabfinch");
  EXPECT_EQ(dialogs_->shown[0].text, "Chrome history could not be read:\ndatabase is locked");
  EXPECT_EQ(status(), "");
  EXPECT_TRUE(window_->apply_button()->isEnabled());
  EXPECT_EQ(window_->records().size(), 4u);
  EXPECT_EQ(window_->selected_records().size(), 3u);
  EXPECT_EQ(cells().size(), 4u);
}

// No scan result is set here, so the scan succeeds with an empty list. That is a message in the
// status line and not an error box.
TEST_F(MainWindowTest, NoResultsShowsNoneFound) {
  write_settings(R"({"language": "en"})");
  open_window();
  EXPECT_EQ(status(), "No matching Chrome pages were found in the selected time range.");
  EXPECT_TRUE(cells().empty());
  // Nothing to restore: the button cannot be pressed.
  EXPECT_FALSE(window_->apply_button()->isEnabled());
}

TEST_F(MainWindowTest, HoursFieldTable) {
  write_settings(R"({"language": "en", "hours": 36})");
  open_window();
  struct Case {
    std::string text;
    bool valid;
    // The value expected both in the scan's options and in the settings file. Rows that are
    // refused hold 0 here, which is not looked at.
    long long hours;
  } cases[] = {
      {"0", false, 0},        {"87601", false, 0}, {"letters", false, 0}, {"1.5", false, 0},
      {"", false, 0},         {" 48 ", true, 48},  {"+7", true, 7},       {"1_000", true, 1000},
      {"87600", true, 87600}, {"1__0", false, 0},  {"-5", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("hours text '" + c.text + "'");
    // All rows share one window, so boxes left from the row before are cleared and the scan
    // counters are compared with their values at the start of the row.
    dialogs_->shown.clear();
    int scans_before = scans_started_.load();
    std::uint64_t generation = window_->scan_generation();
    window_->set_hours_text(c.text);
    QTest::mouseClick(window_->find_button(), Qt::LeftButton);
    if (c.valid) {
      ASSERT_TRUE(wait_until([&] { return scans_started_.load() > scans_before && !loading(); }));
      EXPECT_TRUE(dialogs_->shown.empty());
      EXPECT_EQ(scan_options_.back().hours, c.hours);
      EXPECT_EQ(read_settings_file(temp_ / "local")["hours"], c.hours);
    } else {
      ASSERT_EQ(dialogs_->shown.size(), 1u);
      EXPECT_EQ(dialogs_->shown[0].icon, Icon::kWarning);
      EXPECT_EQ(dialogs_->shown[0].text, "Enter a whole number of hours between 1 and 87600.");
      // A refused text must not even begin a scan: the generation stays as it was. The short wait
      // below then gives a scan thread started by mistake time to show up in the counter.
      EXPECT_EQ(window_->scan_generation(), generation);
      QTest::qWait(20);
      EXPECT_EQ(scans_started_.load(), scans_before);
    }
  }
}

TEST_F(MainWindowTest, HoursArrowsStoreAndReturnScans) {
  write_settings(R"({"language": "en", "hours": 24})");
  open_window();
  window_->hours_spin()->setFocus();
  QTest::keyClick(window_->hours_spin(), Qt::Key_Up);
  EXPECT_EQ(window_->hours_text(), "25");
  EXPECT_EQ(read_settings_file(temp_ / "local")["hours"], 25);
  // The arrow has already stored 25 without Return being pressed. The count is read only now, so
  // that a scan counted earlier cannot satisfy the wait after Return.
  int before = scans_started_.load();
  window_->hours_spin()->setFocus();
  QTest::keyClick(window_->hours_spin(), Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] { return scans_started_.load() > before; }));
  EXPECT_EQ(scan_options_.back().hours, 25);
}

TEST_F(MainWindowTest, DuplicatesShownAlreadyChosen) {
  write_settings(R"({"language": "en"})");
  std::vector<TabRecord> visits = {make_record("https://a.example/", "A", 1),
                                   make_record("https://a.example/", "A", 5),
                                   make_record("https://b.example/", "B", 9)};
  scan_result_ = visits;
  open_window();
  EXPECT_EQ(window_->records().size(), 2u);
  EXPECT_EQ(window_->duplicates_button()->text().toStdString(), "Duplicates: Off");
  // The second visit of a.example was hidden until now, yet it appears chosen. A choice records
  // what is left out, so a record never shown before counts as chosen: three shown, three
  // selected.
  window_->toggle_duplicates();
  EXPECT_EQ(window_->duplicates_button()->text().toStdString(), "Duplicates: On");
  EXPECT_EQ(window_->records().size(), 3u);
  EXPECT_EQ(window_->selected_records().size(), 3u);
  EXPECT_EQ(read_settings_file(temp_ / "local")["show_duplicates"], true);
}

// Two visits of one address in the same second have one key: the count in
// the status line and inverting treat them as one choice shown twice.
TEST_F(MainWindowTest, VisitsInOneSecondShareTheirChoice) {
  // Duplicates must be on from the start; otherwise the two visits of a.example would be shown as
  // one record and the shared key would not appear twice.
  write_settings(R"({"language": "en", "show_duplicates": true})");
  scan_result_ = {make_record("https://a.example/", "A", 1), make_record("https://a.example/", "A", 1),
                  make_record("https://b.example/", "B", 2)};
  open_window();
  ASSERT_EQ(window_->records().size(), 3u);
  ASSERT_EQ(window_->records()[0].key(), window_->records()[1].key());
  // One toggle takes out both visits with this key, which leaves only b.example: 1 of 3. Inverting
  // flips the shared key once, not twice, so both visits come back and b.example goes: 2 of 3.
  window_->toggle(window_->records()[0].key());
  EXPECT_EQ(status(), "3 tabs shown \u00b7 1 selected \u00b7 Page 1/1");
  window_->invert_selection();
  EXPECT_EQ(status(), "3 tabs shown \u00b7 2 selected \u00b7 Page 1/1");
  EXPECT_EQ(window_->selected_records().size(), 2u);
  // b.example is chosen again first, so all three are chosen. The search then hides it, and the
  // count must fall to the two records in view.
  window_->toggle(window_->records()[2].key());
  window_->set_search_text("a.example");
  EXPECT_EQ(status(), "2 tabs shown \u00b7 2 selected \u00b7 Page 1/1");
}

TEST_F(MainWindowTest, SelectNoneInDomainViewKeepsHiddenRecordsChosen) {
  write_settings(R"({"language": "en"})");
  scan_result_ = {make_record("https://news.site.example/a", "News A", 1),
                  make_record("https://site.example/b", "Site B", 2),
                  make_record("https://other.example/", "Other", 3)};
  open_window();
  // news.site.example and site.example belong to one site, so the domain view shows two of the
  // three records: News A and Other. Site B is hidden but stays chosen.
  window_->toggle_view_mode();
  EXPECT_EQ(window_->view_mode(), "domain");
  EXPECT_EQ(window_->mode_button()->text().toStdString(), "View: Domain");
  ASSERT_EQ(window_->records().size(), 2u);
  // Only the two records in view lose their choice. Back in the full view, the hidden Site B is
  // therefore the single one still chosen.
  window_->select_none();
  EXPECT_EQ(status(), "2 tabs shown \u00b7 0 selected \u00b7 Page 1/1");
  window_->toggle_view_mode();
  EXPECT_EQ(window_->records().size(), 3u);
  std::vector<TabRecord> chosen = window_->selected_records();
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].url(), "https://site.example/b");
  EXPECT_EQ(read_settings_file(temp_ / "local")["view_mode"], "all");
}

TEST_F(MainWindowTest, LanguageSwitchKeepsStateAndRedrawsTexts) {
  write_settings(R"({"language": "en", "hours": 12})");
  // A page holds 40 tiles, so 45 records make two pages and the second has 5 tiles. With one
  // record left out, 44 stay selected.
  scan_result_ = numbered_records(45);
  open_window();
  window_->toggle(window_->records()[0].key());
  window_->next_page();
  window_->toggle_duplicates();  // back to page 1
  window_->next_page();
  // The hours are typed but no scan follows, so 30 differs from the 12 written at the start. The
  // switch has to carry the field's text over and not read the stored value back.
  window_->set_hours_text("30");
  // The search was empty already. Setting it to the same text must leave the view on its second
  // page, as the page check below demands.
  window_->set_search_text("");
  auto selected_before = window_->selected_records();
  window_->set_language("de");
  EXPECT_EQ(window_->language(), "de");
  EXPECT_EQ(read_settings_file(temp_ / "local")["language"], "de");
  EXPECT_EQ(window_->records().size(), 45u);
  EXPECT_EQ(window_->selected_records(), selected_before);
  EXPECT_EQ(window_->page_index(), 1);
  EXPECT_EQ(window_->hours_text(), "30");
  EXPECT_EQ(window_->hours_spin()->text().toStdString(), "30");
  EXPECT_TRUE(window_->show_duplicates());
  EXPECT_EQ(cells().size(), 5u);
  EXPECT_EQ(window_->find_button()->text().toStdString(), "Tabs suchen");
  EXPECT_EQ(window_->duplicates_button()->text().toStdString(), translate("de", "duplicates_on"));
  EXPECT_EQ(window_->mode_button()->text().toStdString(), translate("de", "mode_all"));
  EXPECT_EQ(window_->apply_button()->text().toStdString(), "Tabs wiederherstellen");
  EXPECT_EQ(status(),
            translate("de", "found", {{"count", 45}, {"selected", 44}, {"page", 2}, {"pages", 2}}));
  QStringList menus;
  for (QAction* action : window_->menuBar()->actions()) menus << action->text();
  EXPECT_EQ(menus.join("|").toStdString(), "Datei|Bearbeiten|Ansicht|Sprache|Hilfe");
  EXPECT_EQ(window_->profile_labels().front(), translate("de", "all_profiles"));
  EXPECT_TRUE(window_->apply_button()->isEnabled());
  // The toolkit's own buttons follow the window's language.
  auto yes_text = [&] {
    // The box is built anew on each call, so its Yes button shows the language in force at that
    // moment. The ampersand in the expected texts marks the button's access key.
    auto box = make_message_box(Dialogs::Icon::kQuestion, "t", "q", true, window_.get());
    return box->button(QMessageBox::Yes)->text().toStdString();
  };
  EXPECT_EQ(yes_text(), "&Ja");
  window_->set_language("en");
  EXPECT_EQ(yes_text(), "&Yes");
}

// The first size fits the screen: at 150 % a 1400 x 1000 screen has room for
// 933 x 667 (less its task bar); the least size gives way too.
TEST(WindowSize, TheFirstSizeFitsTheFreeArea) {
  // The first size is the free area less 16 in width and 48 in height, but at most 1120 x 760. For
  // 933 x 640 that gives 917 x 592. An area of 1136 x 808 just holds the full size. The least size
  // is 760 x 520 until the first size is smaller, as for 600 x 400, where both are 584 x 352. No
  // side falls below 1, even for an empty area.
  struct Case {
    QSize available;
    QSize first;
    QSize least;
  } cases[] = {
      {{1920, 1040}, {1120, 760}, {760, 520}},
      {{1136, 808}, {1120, 760}, {760, 520}},
      {{933, 640}, {917, 592}, {760, 520}},
      {{600, 400}, {584, 352}, {584, 352}},
      {{0, 0}, {1, 1}, {1, 1}},
  };
  for (const Case& c : cases) {
    const WindowSizes sizes = fitted_window_sizes(c.available);
    EXPECT_EQ(sizes.first, c.first) << c.available.width();
    EXPECT_EQ(sizes.least, c.least) << c.available.width();
  }
}

// A language switch keeps the size the user gave the window.
TEST_F(MainWindowTest, ALanguageSwitchKeepsTheWindowsSize) {
  write_settings(R"({"language": "en"})");
  open_window();
  // 700 is below the least width, so the window becomes 760 wide, while the height of 540 is above
  // the least height of 520 and stays. The switch must keep that size and not go back to the first
  // one.
  window_->resize(700, 540);
  window_->set_language("de");
  EXPECT_EQ(window_->size(), QSize(760, 540));
}

TEST_F(MainWindowTest, PickedLanguageEntryStaysMarkedAfterTheRebuild) {
  write_settings(R"({"language": "en"})");
  open_window();
  // The entry is looked up by name every time, because the language switch builds the menus anew
  // and a pointer kept from before could refer to a deleted action.
  auto entry = [&](const char* name) { return window_->menuBar()->findChild<QAction*>(name); };
  // A fresh start marks the language the window speaks; each language is
  // named in its own.
  EXPECT_FALSE(entry("action_german")->isChecked());
  EXPECT_TRUE(entry("action_english")->isChecked());
  EXPECT_EQ(entry("action_german")->text().toStdString(), "Deutsch");
  EXPECT_EQ(entry("action_english")->text().toStdString(), "English");
  entry("action_german")->trigger();
  ASSERT_TRUE(wait_until([&] { return window_->language() == "de"; }));
  // Lets the event loop run a little longer, so that the marks are read after anything the click
  // left queued has been handled.
  QTest::qWait(10);
  EXPECT_TRUE(entry("action_german")->isChecked());
  EXPECT_FALSE(entry("action_english")->isChecked());
  EXPECT_EQ(window_->menuBar()->actions().front()->text().toStdString(), "Datei");
  EXPECT_EQ(entry("action_german")->text().toStdString(), "Deutsch");
  EXPECT_EQ(entry("action_english")->text().toStdString(), "English");
  // German key names, as the toolkit's German translation gives them.
  EXPECT_EQ(entry("action_apply")->text().toStdString(), "Tabs wiederherstellen\tStrg+Enter");
  EXPECT_EQ(entry("action_select_all")->text().toStdString(), "Alle ausw\u00e4hlen\tStrg+A");
  EXPECT_EQ(entry("action_reload")->text().toStdString(), "Neu laden\tF5");
}

TEST_F(MainWindowTest, ChoosingTheCurrentLanguageDoesNothing) {
  write_settings(R"({"language": "en"})");
  scan_result_ = numbered_records(2);
  open_window();
  std::filesystem::path file = temp_ / "local" / "Tabfinch" / "settings.json";
  // With the file gone, any write would create it again, so its absence afterwards proves that
  // nothing was stored. The find button's unchanged address shows that the controls were not
  // rebuilt.
  std::filesystem::remove(file);
  QPushButton* find_before = window_->find_button();
  window_->set_language("en");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(window_->find_button(), find_before);
}

TEST_F(MainWindowTest, ProfilesFillTheChooserAndAMissingOneFallsBackToAll) {
  // Profile 9 is not among the two profiles found below. The window falls back to all profiles and
  // also stores that, as an asterisk, in place of the missing name.
  write_settings(R"({"language": "en", "profile": "Profile 9"})");
  profiles_ = {BrowserProfile{"Default", "Person 1", {}}, BrowserProfile{"Profile 1", "Work", {}}};
  open_window();
  EXPECT_EQ(window_->profile_labels(),
            (std::vector<std::string>{"All profiles", "Person 1 (Default)", "Work (Profile 1)"}));
  EXPECT_EQ(window_->profile_label(), "All profiles");
  EXPECT_EQ(window_->profile_combo()->currentText().toStdString(), "All profiles");
  EXPECT_EQ(read_settings_file(temp_ / "local")["profile"], "*");
  int before = scans_started_.load();
  // A choice in the chooser, as a click on its entry makes it.
  window_->profile_combo()->setCurrentIndex(2);
  // Qt sends activated() only for a user's choice and not for setCurrentIndex(), so the test sends
  // it itself. Entry 0 is all profiles, which makes entry 2 the second profile, Profile 1.
  emit window_->profile_combo()->activated(2);
  ASSERT_TRUE(wait_until([&] { return scans_started_.load() > before && !loading(); }));
  ASSERT_TRUE(scan_options_.back().profile_keys.has_value());
  EXPECT_EQ(*scan_options_.back().profile_keys, std::set<std::string>{"Profile 1"});
  EXPECT_EQ(read_settings_file(temp_ / "local")["profile"], "Profile 1");
}

// Each outcome of the update check: the question with its version and days,
// the address opened on yes (only a web address goes to the system), and
// whether the first scan starts.
TEST_F(MainWindowTest, UpdateCheckOutcomes) {
  const std::string download_page(DOWNLOAD_URL);
  struct Case {
    std::string name;
    UpdateState state;
    // The address the check reports. With yes, http and https addresses are opened as they are;
    // for a file: or ms-settings: address the download page is opened in its place.
    std::string address;
    bool answer;
    bool throws;
    bool scans;
    // An empty title means that no box may appear, which also covers a check that throws: it
    // counts as no news and the first scan still runs.
    std::string title;
    std::string days;  // in the question's text
    std::vector<std::string> opened;
  } cases[] = {
      {"current", UpdateState::CURRENT, "https://get.example/", false, false, true, "", "", {}},
      {"unavailable", UpdateState::UNAVAILABLE, "https://get.example/", false, false, true, "", "",
       {}},
      {"check throws", UpdateState::CURRENT, "", false, true, true, "", "", {}},
      {"available, yes", UpdateState::UPDATE_AVAILABLE, "https://get.example/", true, false, true,
       "Update available", "in 12 days", {"https://get.example/"}},
      {"available, no", UpdateState::UPDATE_AVAILABLE, "https://get.example/", false, false, true,
       "Update available", "in 12 days", {}},
      {"available, plain http", UpdateState::UPDATE_AVAILABLE, "http://get.example/new", true,
       false, true, "Update available", "in 12 days", {"http://get.example/new"}},
      {"available, a file address", UpdateState::UPDATE_AVAILABLE, "file:///etc/passwd", true,
       false, true, "Update available", "in 12 days", {download_page}},
      {"available, a program's scheme", UpdateState::UPDATE_AVAILABLE, "ms-settings:privacy", true,
       false, true, "Update available", "in 12 days", {download_page}},
      {"blocked, yes", UpdateState::BLOCKED, "https://get.example/", true, false, false,
       "Update required", "", {"https://get.example/"}},
      {"blocked, no", UpdateState::BLOCKED, "https://get.example/", false, false, false,
       "Update required", "", {}},
      {"blocked, a file address", UpdateState::BLOCKED, "file:///bin/sh", true, false, false,
       "Update required", "", {download_page}},
  };
  write_settings(R"({"language": "en"})");
  scan_result_ = numbered_records(2);  // something to restore, unless blocked
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_.reset();
    scans_started_ = 0;
    opened_external_.clear();
    update_status_ = UpdateStatus{c.state, "0.3.0", 12, c.address, ""};
    GuiOperations ops = fake_operations();
    if (c.throws) ops.check_update = []() -> UpdateStatus { throw std::runtime_error("offline"); };
    auto dialogs = std::make_unique<FakeDialogs>();
    dialogs->default_answer = c.answer;
    // The window takes ownership of the dialogs, so the test keeps a plain pointer to look at
    // them. It is valid only as long as this window lives.
    dialogs_ = dialogs.get();
    window_ = std::make_unique<TabfinchApp>(ops, std::move(dialogs));
    ASSERT_TRUE(wait_until(
        [&] { return c.scans ? scans_started_.load() == 1 : !dialogs_->shown.empty(); }));
    // The wait above ends at the first scan or box. This pause leaves time for a second one, or
    // for a scan that a blocked version must not start, before the counts are checked.
    QTest::qWait(30);
    EXPECT_EQ(window_->update_blocked(), c.state == UpdateState::BLOCKED);
    if (c.title.empty()) {
      EXPECT_TRUE(dialogs_->shown.empty());
    } else {
      ASSERT_EQ(dialogs_->shown.size(), 1u);
      EXPECT_TRUE(dialogs_->shown[0].question);
      EXPECT_EQ(dialogs_->shown[0].title, c.title);
      EXPECT_NE(dialogs_->shown[0].text.find("Tabfinch 0.3.0 "), std::string::npos);
      if (!c.days.empty()) {
        EXPECT_NE(dialogs_->shown[0].text.find(c.days), std::string::npos)
            << dialogs_->shown[0].text;
      }
    }
    EXPECT_EQ(opened_external_, c.opened);
    EXPECT_EQ(scans_started_.load(), c.scans ? 1 : 0);
    EXPECT_EQ(window_->apply_button()->isEnabled(), c.state != UpdateState::BLOCKED);
  }
}

TEST_F(MainWindowTest, BlockedVersionReenablesApplyButStillRefusesRestore) {
  write_settings(R"({"language": "en"})");
  update_status_ = UpdateStatus{UpdateState::BLOCKED, "0.3.0", 0, "https://get.example/", ""};
  scan_result_ = numbered_records(2);
  // A blocked version starts no scan, so the test waits for the question box and not for records.
  open_window(false);
  ASSERT_TRUE(wait_until([&] { return !dialogs_->shown.empty(); }));
  EXPECT_FALSE(window_->apply_button()->isEnabled());
  EXPECT_EQ(scans_started_.load(), 0);
  // Blocking stops the first scan only. A scan asked for later still runs, and its records switch
  // the restore button on again.
  rescan(numbered_records(2));
  EXPECT_TRUE(window_->apply_button()->isEnabled());
  // Switched off by hand, so that finding it on afterwards shows that the language switch sets the
  // button's state anew from the records and the choice.
  window_->apply_button()->setEnabled(false);
  window_->set_language("de");
  EXPECT_TRUE(window_->apply_button()->isEnabled());
  dialogs_->shown.clear();
  window_->apply_button()->click();
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  // With nothing chosen the button goes off, but the shortcut and the menu entry below still reach
  // the refusal. Together with the button's click that makes three boxes, and nothing is handed to
  // Chrome.
  window_->select_none();  // the refusal comes before anything else
  EXPECT_FALSE(window_->apply_button()->isEnabled());
  EXPECT_EQ(dialogs_->shown[0].title, translate("de", "update_required_title"));
  EXPECT_EQ(dialogs_->shown[0].text, translate("de", "update_blocked"));
  // Ctrl+Return and the File entry meet the same refusal.
  QTest::keyClick(window_.get(), Qt::Key_Return, Qt::ControlModifier);
  window_->menuBar()->findChild<QAction*>("action_apply")->trigger();
  ASSERT_EQ(dialogs_->shown.size(), 3u);
  EXPECT_EQ(dialogs_->shown[2].text, translate("de", "update_blocked"));
  EXPECT_TRUE(handed_to_chrome_.empty());
}

TEST_F(MainWindowTest, StoredTileSizeAndViewSettingsAreRead) {
  // The size name huge has no entry in the menu: it is kept, the tiles are drawn at 270 x 154, and
  // none of the three size entries is marked. The number 1 for show_duplicates is read as true.
  write_settings(
      R"({"language": "en", "tile_size": "huge", "view_mode": "domain", "show_duplicates": 1})");
  scan_result_ = numbered_records(3);
  open_window();
  EXPECT_EQ(window_->tile_size_name(), "huge");
  EXPECT_EQ(window_->view_mode(), "domain");
  EXPECT_TRUE(window_->show_duplicates());
  ASSERT_FALSE(cells().empty());
  EXPECT_EQ(cells()[0]->tile_frame()->size(), QSize(270, 154));
  for (const char* name : {"action_small_tiles", "action_medium_tiles", "action_large_tiles"}) {
    auto* action = window_->menuBar()->findChild<QAction*>(name);
    ASSERT_NE(action, nullptr) << name;
    EXPECT_FALSE(action->isChecked()) << name;
  }
}

TEST_F(MainWindowTest, ClosingDuringACaptureIsImmediate) {
  write_settings(R"({"language": "en"})");
  Gate capture_gate;
  std::atomic<bool> capture_running{false};
  std::atomic<int> captures_finished{0};
  capture_hook_ = [&](const std::string& url) -> std::optional<std::filesystem::path> {
    capture_running = true;
    capture_gate.wait();
    captures_finished.fetch_add(1);
    return write_capture(url);
  };
  scan_result_ = numbered_records(3);
  open_window();
  ASSERT_TRUE(wait_until([&] { return capture_running.load(); }));
  // The capture held at the gate and the two not yet begun all count as pending. The single
  // capture counted at the end shows that closing dropped those two.
  EXPECT_EQ(window_->preview_pending().size(), 3u);
  // The window deletes itself when it closes, so the unique_ptr has to let go first or it would
  // delete it a second time. The QPointer turns null at the deletion, and the gate is still shut
  // then, so closing cannot have waited for the capture.
  TabfinchApp* window = window_.release();
  QPointer<TabfinchApp> alive(window);
  window->close();
  ASSERT_TRUE(wait_until([&] { return alive.isNull(); }));
  // The running capture finishes after the window is gone; its result is dropped.
  capture_gate.open();
  ASSERT_TRUE(wait_until([&] { return captures_finished.load() == 1; }));
  // The worker still runs this test's capture; let it end before the locals go.
  ASSERT_TRUE(wait_until([&] { return running_background_threads() == 0; }));
  EXPECT_EQ(captures_.load(), 1);
}

TEST_F(MainWindowTest, ScanRunsOnItsOwnNamedThread) {
  write_settings(R"({"language": "en"})");
  std::string scan_thread;
  scan_hook_ = [&](const ScanOptions&) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    scan_thread = name;
    return std::vector<TabRecord>{};
  };
  open_window();
  // Linux keeps at most 15 characters of a thread's name, so ChromeHistoryScan is read back as
  // ChromeHistorySc. TabfinchUpdate has 14 and stays whole.
  EXPECT_EQ(scan_thread, std::string("ChromeHistoryScan").substr(0, 15));
  // The update thread's name is shared between threads, so it is read under the fixture's lock.
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(update_thread_name_, "TabfinchUpdate");
}

}  // namespace
}  // namespace tabfinch::test

namespace tabfinch::test {
namespace {

TEST_F(MainWindowTest, ViewChangedDuringAScanFiltersTheResultForTheNewView) {
  write_settings(R"({"language": "en"})");
  std::vector<TabRecord> visits = {make_record("https://a.example/", "A", 1),
                                   make_record("https://a.example/", "A", 5),
                                   make_record("https://b.example/", "B", 9)};
  scan_result_ = visits;
  open_window();
  Gate gate;
  scan_hook_ = [&](const ScanOptions&) {
    gate.wait();
    return visits;
  };
  window_->scan();
  // A result filtered for the view at the scan's start would have two records. The window must see
  // that the view has changed since and filter for the new one, which has three.
  window_->toggle_duplicates();  // while the scan thread filters for "off"
  gate.open();
  // The toggle already replaced the loading text and shows three records: the
  // apply button, off while the scan runs, comes back with the result, which
  // the scan thread posts after it is done with this test's locals.
  ASSERT_TRUE(wait_until([&] { return window_->apply_button()->isEnabled(); }));
  EXPECT_EQ(window_->records().size(), 3u);
  EXPECT_EQ(status(), "3 tabs shown \u00b7 3 selected \u00b7 Page 1/1");
}

// A search typed before the scan is applied by the scan thread, one typed
// while it runs by the window when the result arrives: the same view either way.
TEST_F(MainWindowTest, SearchBeforeOrDuringAScanNarrowsItsResult) {
  write_settings(R"({"language": "en"})");
  std::vector<TabRecord> visits = {make_record("https://a.example/", "Alpha", 1),
                                   make_record("https://b.example/", "Beta", 5),
                                   make_record("https://c.example/", "Bravo", 9)};
  scan_result_ = visits;
  open_window();
  // The typed text has spaces around it and is in capitals, yet it must find Bravo alone: the
  // search ignores both. Each round ends by clearing the search, so that the next one starts from
  // all three records.
  for (bool during : {false, true}) {
    SCOPED_TRACE(during ? "typed during the scan" : "typed before the scan");
    Gate gate;
    scan_hook_ = [&](const ScanOptions&) {
      gate.wait();
      return visits;
    };
    if (!during) window_->set_search_text("  BR  ");
    window_->scan();
    if (during) window_->set_search_text("  BR  ");
    gate.open();
    // The scan thread posts the result after it is done with this loop's locals.
    ASSERT_TRUE(wait_until([&] { return window_->apply_button()->isEnabled() && !loading(); }));
    ASSERT_EQ(window_->records().size(), 1u);
    EXPECT_EQ(window_->records()[0].url(), "https://c.example/");
    EXPECT_EQ(status(), "1 tabs shown \u00b7 1 selected \u00b7 Page 1/1");
    window_->set_search_text("");
    EXPECT_EQ(window_->records().size(), 3u);
    EXPECT_EQ(status(), "3 tabs shown \u00b7 3 selected \u00b7 Page 1/1");
  }
}

// Writing the settings waits for the disk: a scan with the hours and profile
// already stored leaves the file alone, a changed value writes it.
TEST_F(MainWindowTest, RescanWithTheSameChoiceLeavesTheSettingsFile) {
  write_settings(R"({"language": "en", "hours": 24})");
  scan_result_ = numbered_records(2);
  open_window();
  std::filesystem::path file = temp_ / "local" / "Tabfinch" / "settings.json";
  // The settings written above name no profile. The first scan has added it, so the file now holds
  // both values and the next scan has nothing new to store.
  ASSERT_EQ(read_settings_file(temp_ / "local")["profile"], "*");
  auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  // The file's time is set back an hour, so that any write is sure to change it, however coarse
  // the file system's clock is.
  std::filesystem::last_write_time(file, old_time);
  rescan(numbered_records(3));
  EXPECT_EQ(std::filesystem::last_write_time(file), old_time);
  // Now one stored value differs, 25 against 24, so the same kind of scan must write the file.
  window_->set_hours_text("25");
  rescan(numbered_records(3));
  EXPECT_NE(std::filesystem::last_write_time(file), old_time);
  EXPECT_EQ(read_settings_file(temp_ / "local")["hours"], 25);
}

}  // namespace
}  // namespace tabfinch::test
