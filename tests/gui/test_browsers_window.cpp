// The window with the profiles of several browsers: the chooser groups them
// under a heading per browser that cannot be chosen, its label names
// browsers, a tile's tooltip names browser and profile, and the profiles
// whose session files are only encrypted are named once per scan. With only
// Chrome's profiles everything is as it always was.
#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QStandardItemModel>

#include "gui/profile_choices.h"
#include "gui_test_base.h"
#include "model/browsers.h"
#include "scan/scan.h"
#include "sources/history.h"
#include "support/files.h"
#include "support/json.h"

namespace tabfinch::test {
namespace {

namespace fs = std::filesystem;

const std::string MUELLER = "Familie Müller";
const std::string DOT = " · ";

BrowserProfile profile(BrowserId id, const std::string& folder, const std::string& name) {
  const Browser& row = browser(id);
  return BrowserProfile{browser_profile_key(row, folder), browser_profile_name(row, name), {}, id};
}

TEST(ProfileChoices, ListsGroupsAndSourcesTable) {
  struct Case {
    std::string name;
    std::vector<BrowserProfile> profiles;
    std::vector<std::string> labels;
    std::vector<std::pair<std::size_t, std::string>> groups;  // first label, browser
    bool other_browsers;
    std::vector<std::pair<std::string, std::string>> sources;  // profile key, line
  };
  const BrowserProfile chrome_work = profile(BrowserId::chrome, "Default", "Work");
  const BrowserProfile chrome_family = profile(BrowserId::chrome, "Profile 1", MUELLER);
  const BrowserProfile edge_work = profile(BrowserId::edge, "Default", "Work");
  const BrowserProfile brave_family = profile(BrowserId::brave, "Profile 1", MUELLER);
  const std::vector<Case> cases = {
      {"nothing found", {}, {"All profiles"}, {}, false, {{"Default", ""}}},
      {"only Chrome: the list of old, no browser named",
       {chrome_work, chrome_family},
       {"All profiles", "Work (Default)", MUELLER + " (Profile 1)"},
       {},
       false,
       {{"Default", ""}, {"Profile 1", ""}}},
      {"three browsers, given out of the table's order",
       {brave_family, chrome_work, edge_work, chrome_family},
       {"All profiles", "Work (Default)", MUELLER + " (Profile 1)", "Work (Edge:Default)",
        MUELLER + " (Brave:Profile 1)"},
       {{1, "Google Chrome"}, {3, "Microsoft Edge"}, {4, "Brave"}},
       true,
       {{"Default", "Google Chrome" + DOT + "Work"},
        {"Edge:Default", "Microsoft Edge" + DOT + "Work"},
        {"Brave:Profile 1", "Brave" + DOT + MUELLER},
        {"Logger 1234abcd", ""},
        {"current", ""}}},
      {"only Edge: named, but one browser needs no heading",
       {edge_work},
       {"All profiles", "Work (Edge:Default)"},
       {},
       true,
       {{"Edge:Default", "Microsoft Edge" + DOT + "Work"}}},
      {"a label twice is listed once",
       {chrome_work, chrome_work, edge_work},
       {"All profiles", "Work (Default)", "Work (Edge:Default)"},
       {{1, "Google Chrome"}, {2, "Microsoft Edge"}},
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileChoices choices(c.profiles, "All profiles");
    EXPECT_EQ(choices.labels(), c.labels);
    std::vector<std::pair<std::size_t, std::string>> groups;
    for (const ProfileGroup& group : choices.groups())
      groups.emplace_back(group.first, std::string(group.browser->name));
    EXPECT_EQ(groups, c.groups);
    EXPECT_EQ(choices.other_browsers(), c.other_browsers);
    for (const auto& [key, line] : c.sources) EXPECT_EQ(choices.source_of(key), line) << key;
    // Every label leads to its key and back.
    EXPECT_EQ(choices.key_of("All profiles"), "*");
    EXPECT_EQ(choices.key_of("no such label"), "*");
    EXPECT_EQ(choices.label_of("*"), "All profiles");
    EXPECT_EQ(choices.label_of("Profile 9"), "All profiles");
    for (const BrowserProfile& p : c.profiles) {
      EXPECT_EQ(choices.key_of(choices.label_of(p.key)), p.key);
    }
  }
  // Only the short name that the list adds goes.
  EXPECT_EQ(bare_profile_name(edge_work), "Work");
  EXPECT_EQ(bare_profile_name(profile(BrowserId::chrome, "Default", "Work (Edge)")), "Work (Edge)");
  EXPECT_EQ(bare_profile_name(BrowserProfile{"Opera", "Opera", {}, BrowserId::opera}), "Opera");
}

// Once another browser's profiles are found, the status lines and the help
// name no browser in Chrome's place; with Chrome's alone they stay Chrome's.
TEST_F(GuiTest, TextsNameNoChromeForOtherBrowsersPages) {
  struct Case {
    std::string language;
    std::vector<BrowserProfile> profiles;
    std::string none_found;
    std::vector<std::string> help_has;
    std::vector<std::string> help_lacks;
  } cases[] = {
      {"en",
       {profile(BrowserId::chrome, "Default", "Work")},
       "No matching Chrome pages were found in the selected time range.",
       {"Chrome session and tab backups", "without your Chrome login"},
       {}},
      {"en",
       {profile(BrowserId::chrome, "Default", "Work"), profile(BrowserId::edge, "Default", "Work")},
       "No matching pages were found in the selected time range.",
       {"the session and tab backups of Chrome and Edge,", "without your browser login"},
       {"Chrome session", "Chrome login"}},
      {"en",
       {profile(BrowserId::edge, "Default", "Work")},
       "No matching pages were found in the selected time range.",
       {"the session and tab backups of Edge,"},
       {"Chrome"}},
      {"de",
       {profile(BrowserId::brave, "Default", "Work"), profile(BrowserId::opera, "", "Opera")},
       "Im gew\u00e4hlten Zeitraum wurden keine passenden Seiten gefunden.",
       {"die Session- und Tab-Sicherungen von Brave und Opera", "ohne Ihre Browser-Anmeldung"},
       {"Chrome"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language + " " + c.none_found);
    window_.reset();
    write_settings(R"({"language": ")" + c.language + R"("})");
    profiles_ = c.profiles;
    scan_result_.clear();
    open_window();
    EXPECT_EQ(status(), c.none_found);
    EXPECT_EQ(window_->t_browsers("loading").find("Chrome") != std::string::npos,
              c.none_found.find("Chrome") != std::string::npos);
    // The button's question restores into every browser found: it names
    // none, Chrome least of all.
    const std::string question = window_->apply_button()->accessibleDescription().toStdString();
    EXPECT_FALSE(question.empty());
    EXPECT_EQ(question.find("Chrome"), std::string::npos) << question;
    dialogs_->shown.clear();
    window_->show_help();
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    const std::string& help = dialogs_->shown[0].text;
    for (const std::string& part : c.help_has) EXPECT_NE(help.find(part), std::string::npos) << help;
    for (const std::string& part : c.help_lacks) EXPECT_EQ(help.find(part), std::string::npos) << help;
  }
}

// An address that is no web page opens in its record's browser, the tab
// archive's in the table's first.
TEST_F(GuiTest, AnAddressThatIsNoWebPageOpensInItsRecordsBrowser) {
  open_window();
  const std::pair<std::string, BrowserId> cases[] = {{"Edge:Default", BrowserId::edge},
                                                     {"Brave:Profile 1", BrowserId::brave},
                                                     {"Default", BrowserId::chrome},
                                                     {"Logger 1a2b3c4d", BrowserId::chrome}};
  for (const auto& [key, id] : cases) {
    handed_to_browser_.clear();
    window_->open_url("file:///home/a/notes.txt", key);
    ASSERT_EQ(handed_to_browser_.size(), 1u) << key;
    EXPECT_EQ(handed_to_browser_[0].first, id) << key;
    EXPECT_EQ(handed_to_browser_[0].second, std::vector<std::string>{"file:///home/a/notes.txt"});
  }
  EXPECT_TRUE(opened_external_.empty());
}

// No browser data at all: the status line says that, the notice where the
// window looked; a scan that found data but no page keeps the usual line.
TEST_F(GuiTest, NoBrowserDataIsSaidInTheStatusAndTheNotice) {
  write_settings(R"({"language": "en"})");
  missing_data_folders_ = {temp_ / "Google/Chrome/User Data", temp_ / "Microsoft/Edge/User Data"};
  open_window();
  EXPECT_EQ(status(), "No browser data was found.");
  QLabel* notice = window_->notice_label();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text().toStdString(),
            "No browser's data folder was found (looked in: " +
                (temp_ / "Google/Chrome/User Data").string() + "; " +
                (temp_ / "Microsoft/Edge/User Data").string() + ").");
  EXPECT_FALSE(window_->apply_button()->isEnabled());
  missing_data_folders_.clear();
  rescan({});
  EXPECT_EQ(status(), "No matching Chrome pages were found in the selected time range.");
}

// The real Chrome profiles, and copies of them in other browsers' folders,
// scanned for real.
class BrowsersWindow : public GuiTest {
 protected:
  fs::path local() const { return temp_ / "local"; }
  fs::path chrome_data() const { return local() / "Google" / "Chrome" / "User Data"; }

  void lay_out(const std::vector<const char*>& other_folders) {
    copy_fixture_appdata(local());
    for (const char* folder : other_folders) copy_browser_data(chrome_data(), local() / folder);
  }

  TabfinchApp& open_real(const std::string& language) {
    write_settings(R"({"language": ")" + language + R"(", "hours": 87600})");
    profiles_ = detect_profiles();
    full_scan_hook_ = [](const ScanOptions& options) { return scan_tabs(options); };
    return open_window();
  }

  QComboBox* combo() const { return window_->profile_combo(); }
  std::vector<std::string> rows() const {
    std::vector<std::string> texts;
    for (int row = 0; row < combo()->count(); ++row)
      texts.push_back(combo()->itemText(row).toStdString());
    return texts;
  }
  bool choosable(int row) const {
    auto* model = qobject_cast<QStandardItemModel*>(combo()->model());
    return model != nullptr && (model->item(row)->flags() & Qt::ItemIsEnabled) &&
           (model->item(row)->flags() & Qt::ItemIsSelectable);
  }
  int row_of(const std::string& text) const {
    return combo()->findText(QString::fromStdString(text), Qt::MatchExactly);
  }
  std::string profile_label_text() const {
    return window_->header()->findChild<QLabel*>("profile_label")->text().toStdString();
  }
  std::string notice() const {
    NoticeBar* bar = window_->notice_bar();
    // A rebuilt window shows its parts a turn of the event loop later.
    QApplication::processEvents();
    return bar != nullptr && bar->isVisible() ? bar->text().toStdString() : std::string();
  }
  // The tooltip lines naming where a session tab stood ("Window 1, tab 2",
  // its group), between the source and the choice.
  static std::size_t place_lines(const TabRecord& record) {
    const WindowPlace* place = record.window_place();
    return place == nullptr ? 0 : 1 + (place->group ? 1 : 0);
  }
  static std::vector<std::string> tooltip_lines(TileCell* cell) {
    auto* tip = cell->findChild<ToolTip*>(QString(), Qt::FindDirectChildrenOnly);
    std::vector<std::string> lines;
    if (tip == nullptr) return lines;
    for (const QString& line : tip->text().split('\n')) lines.push_back(line.toStdString());
    return lines;
  }
  // Presses a key in the chooser and waits for the scan it starts.
  void press_in_chooser(Qt::Key key) {
    std::uint64_t before = window_->scan_generation();
    QTest::keyClick(combo(), key);
    ASSERT_TRUE(wait_until([&] { return window_->scan_generation() > before && !loading(); }));
  }
};

TEST_F(BrowsersWindow, ProfilesOfThreeBrowsersGroupedChosenNamedAndTold) {
  lay_out({"Microsoft/Edge/User Data", "BraveSoftware/Brave-Browser/User Data"});
  encrypt_sessions(local() / "BraveSoftware/Brave-Browser/User Data/Profile 1");
  open_real("en");

  // Grouped in the table's order, each browser under its heading.
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "All profiles", "Google Chrome", "Work (Default)", MUELLER + " (Profile 1)",
                        "Microsoft Edge", "Work (Edge:Default)",
                        MUELLER + " (Edge:Profile 1)", "Brave",
                        "Work (Brave:Default)", MUELLER + " (Brave:Profile 1)"}));
  for (int row : {1, 4, 7}) {
    EXPECT_FALSE(choosable(row)) << row;
    EXPECT_TRUE(combo()->itemData(row, Qt::FontRole).value<QFont>().bold()) << row;
    EXPECT_EQ(combo()->itemData(row, Qt::ForegroundRole).value<QColor>(), QColor("#17365d"));
  }
  for (int row : {0, 2, 3, 5, 6, 8, 9}) EXPECT_TRUE(choosable(row)) << row;
  // A screen reader hears what a heading is and which browser a profile is of.
  EXPECT_EQ(combo()->itemData(4, Qt::AccessibleTextRole).toString().toStdString(),
            "Profiles of Microsoft Edge");
  EXPECT_EQ(combo()->itemData(5, Qt::AccessibleDescriptionRole).toString().toStdString(),
            "Microsoft Edge");
  EXPECT_FALSE(combo()->itemData(0, Qt::AccessibleDescriptionRole).isValid());
  // The list the window keeps holds only what can be chosen.
  EXPECT_EQ(window_->profile_labels().size(), 7u);
  EXPECT_EQ(profile_label_text(), "Browser profile:");
  EXPECT_EQ(combo()->accessibleName().toStdString(), "Browser profile:");

  // The scan of every profile names the one whose session files are encrypted.
  EXPECT_EQ(notice(), "The session files of profile " + MUELLER +
                          " (Brave) are encrypted: its open and recently closed tabs can come only "
                          "from History and the tab logger.");
  EXPECT_EQ(window_->notice_bar()->accessibleName().toStdString(), notice());

  // The arrow keys step over the headings: from "All profiles" to Chrome's
  // first profile, from Chrome's last to Edge's first.
  combo()->setFocus(Qt::TabFocusReason);
  press_in_chooser(Qt::Key_Down);
  EXPECT_EQ(combo()->currentIndex(), 2);
  EXPECT_EQ(window_->profile_label(), "Work (Default)");
  press_in_chooser(Qt::Key_Down);
  press_in_chooser(Qt::Key_Down);
  EXPECT_EQ(combo()->currentIndex(), row_of("Work (Edge:Default)"));

  // Choosing Edge's profile scans it alone.
  ASSERT_TRUE(scan_options_.back().profile_keys.has_value());
  EXPECT_EQ(*scan_options_.back().profile_keys, std::set<std::string>{"Edge:Default"});
  ASSERT_FALSE(window_->records().empty());
  for (const TabRecord& record : window_->records())
    EXPECT_EQ(record.profile_key(), "Edge:Default");
  // Its tiles name browser and profile above the choice.
  ASSERT_FALSE(cells().empty());
  for (TileCell* cell : cells()) {
    std::vector<std::string> lines = tooltip_lines(cell);
    const std::size_t places = place_lines(cell->record());
    ASSERT_EQ(lines.size(), 5u + places);
    EXPECT_EQ(lines[2], cell->record().url());
    EXPECT_EQ(lines[3], "Microsoft Edge" + DOT + "Work");
    if (places > 0) {
      EXPECT_EQ(lines[4].rfind("Window ", 0), 0u) << lines[4];
    }
    EXPECT_EQ(lines.back(), "Selected");
  }
  // Brave was not scanned: nothing to tell.
  EXPECT_EQ(notice(), "");
  EXPECT_FALSE(window_->notice_bar()->isVisible());
  // The choice is kept as the profile's key.
  EXPECT_EQ(json_scalar_text(
                Settings::parse(read_text(local() / "Tabfinch" / "settings.json"))["profile"]),
            "Edge:Default");

  // Brave's encrypted profile alone: told again, for that scan.
  press_in_chooser(Qt::Key_End);
  EXPECT_EQ(combo()->currentText().toStdString(), MUELLER + " (Brave:Profile 1)");
  EXPECT_NE(notice().find(MUELLER + " (Brave)"), std::string::npos);
  ASSERT_FALSE(cells().empty());
  EXPECT_EQ(tooltip_lines(cells().front())[3], "Brave" + DOT + MUELLER);
}

TEST_F(BrowsersWindow, ThePopupListStepsOverTheHeadings) {
  lay_out({"Microsoft/Edge/User Data"});
  open_real("en");
  int last_chrome = row_of(MUELLER + " (Profile 1)");
  int first_edge = row_of("Work (Edge:Default)");
  ASSERT_EQ(first_edge, last_chrome + 2);
  // A scan starts on the GUI thread at once, its thread only later: the
  // generation tells at once whether one started.
  const std::uint64_t generation = window_->scan_generation();
  // Typing a heading's first letter finds no heading either.
  combo()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(combo(), Qt::Key_M);
  EXPECT_EQ(combo()->currentIndex(), 0);
  EXPECT_EQ(window_->scan_generation(), generation);
  combo()->showPopup();
  QAbstractItemView* list = combo()->view();
  ASSERT_TRUE(wait_until([&] { return list->isVisible(); }));
  // A screen reader hears the heading as what it is, and that it cannot be chosen.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(accessible, nullptr);
  ASSERT_NE(accessible->tableInterface(), nullptr);
  QAccessibleInterface* heading_cell = accessible->tableInterface()->cellAt(last_chrome + 1, 0);
  ASSERT_NE(heading_cell, nullptr);
  EXPECT_EQ(heading_cell->text(QAccessible::Name).toStdString(), "Profiles of Microsoft Edge");
  EXPECT_FALSE(heading_cell->state().selectable);
  QAccessibleInterface* profile_cell = accessible->tableInterface()->cellAt(first_edge, 0);
  ASSERT_NE(profile_cell, nullptr);
  EXPECT_EQ(profile_cell->text(QAccessible::Name).toStdString(), "Work (Edge:Default)");
  EXPECT_EQ(profile_cell->text(QAccessible::Description).toStdString(), "Microsoft Edge");
  EXPECT_TRUE(profile_cell->state().selectable);
  list->setCurrentIndex(combo()->model()->index(last_chrome, 0));
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->currentIndex().row(), first_edge);
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(list->currentIndex().row(), last_chrome);
  EXPECT_EQ(window_->scan_generation(), generation);
  // A click on a heading chooses nothing, not even the row highlighted
  // last, and starts no scan.
  QRect heading = list->visualRect(combo()->model()->index(last_chrome + 1, 0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, heading.center());
  EXPECT_EQ(window_->scan_generation(), generation);
  EXPECT_EQ(combo()->currentIndex(), 0);
  combo()->hidePopup();
}

TEST_F(BrowsersWindow, GermanTextsAndTheNoticeFollowTheLanguage) {
  lay_out({"Microsoft/Edge/User Data"});
  encrypt_sessions(local() / "Microsoft/Edge/User Data/Default");
  encrypt_sessions(local() / "Microsoft/Edge/User Data/Profile 1");
  open_real("de");
  EXPECT_EQ(profile_label_text(), "Browserprofil:");
  EXPECT_EQ(
      combo()->itemData(row_of("Microsoft Edge"), Qt::AccessibleTextRole).toString().toStdString(),
      "Profile von Microsoft Edge");
  EXPECT_EQ(notice(), "Die Sitzungsdateien der Profile Work (Edge), " + MUELLER +
                          " (Edge) sind verschlüsselt. Geöffnete und zuletzt geschlossene "
                          "Tabs dieser Profile können daher nur aus dem Verlauf und dem Tab-Logger "
                          "stammen.");
  // A language switch rebuilds the window; the notice of the result shown stays.
  window_->set_language("en");
  EXPECT_EQ(profile_label_text(), "Browser profile:");
  EXPECT_EQ(notice(), "The session files of profiles Work (Edge), " + MUELLER +
                          " (Edge) are encrypted: their open and recently closed tabs can come "
                          "only from History and the tab logger.");
}

// Edge's History cut short: the window shows every other profile's pages,
// names the profile left out in the notice line and shows no error; in
// German too. Chosen alone, that profile's scan fails as it always did.
TEST_F(BrowsersWindow, ABrokenHistoryIsLeftOutAndNamedInTheNoticeLine) {
  lay_out({"Microsoft/Edge/User Data"});
  fs::resize_file(local() / "Microsoft/Edge/User Data/Default/History", 4096);
  open_real("en");
  EXPECT_TRUE(dialogs_->shown.empty());
  EXPECT_EQ(notice(), "The History of profile Work (Edge) could not be read and is left out "
                      "(database disk image is malformed).");
  EXPECT_EQ(window_->notice_bar()->accessibleName().toStdString(), notice());
  std::set<std::string> keys;
  for (const TabRecord& record : window_->records()) {
    keys.insert(record.profile_key());
    if (record.profile_key() == "Edge:Default") {
      EXPECT_FALSE(record.record_id().starts_with("history:")) << record.record_id();
    }
  }
  EXPECT_TRUE(keys.count("Default"));
  EXPECT_TRUE(keys.count("Profile 1"));
  ASSERT_FALSE(cells().empty());
  window_->set_language("de");
  EXPECT_EQ(notice(), "Der Verlauf des Profils Work (Edge) konnte nicht gelesen werden und fehlt "
                      "in den Ergebnissen (database disk image is malformed).");

  // Edge's damaged profile alone: the scan's error, as before.
  const int row = row_of("Work (Edge:Default)");
  ASSERT_GE(row, 0);
  combo()->setCurrentIndex(row);
  emit combo()->activated(row);
  ASSERT_TRUE(wait_until([&] { return !dialogs_->shown.empty() && !loading(); }));
  EXPECT_EQ(dialogs_->shown.back().icon, Dialogs::Icon::kCritical);
  EXPECT_NE(dialogs_->shown.back().text.find("database disk image is malformed"),
            std::string::npos);
}

TEST_F(BrowsersWindow, OnlyChromeShowsTheWindowAsItAlwaysWas) {
  lay_out({});
  open_real("en");
  EXPECT_EQ(rows(),
            (std::vector<std::string>{"All profiles", "Work (Default)", MUELLER + " (Profile 1)"}));
  for (int row = 0; row < combo()->count(); ++row) EXPECT_TRUE(choosable(row)) << row;
  EXPECT_EQ(profile_label_text(), "Chrome profile:");
  EXPECT_EQ(combo()->accessibleName().toStdString(), "Chrome profile:");
  EXPECT_EQ(notice(), "");
  ASSERT_FALSE(cells().empty());
  for (TileCell* cell : cells()) {
    std::vector<std::string> lines = tooltip_lines(cell);
    const std::size_t places = place_lines(cell->record());
    ASSERT_EQ(lines.size(), 4u + places);
    EXPECT_EQ(lines[2], cell->record().url());
    std::string description = cell->record().url();
    for (std::size_t i = 3; i < 3 + places; ++i) description += "\n" + lines[i];
    if (places > 0) {
      EXPECT_EQ(lines[3].rfind("Window ", 0), 0u) << lines[3];
    }
    EXPECT_EQ(lines.back(), "Selected");
    EXPECT_EQ(cell->accessibleDescription().toStdString(), description);
  }
  window_->set_language("de");
  EXPECT_EQ(profile_label_text(), "Chrome-Profil:");
}

}  // namespace
}  // namespace tabfinch::test
