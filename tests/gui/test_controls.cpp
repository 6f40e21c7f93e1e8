// The window driven as a user drives it: menu entries, keys wherever the
// focus is, button clicks, the hours field's arrows and focus, and what the
// window does with settings it cannot use or an error in one of its handlers.
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "gui/header.h"
#include "gui_test_base.h"
#include "support/files.h"
#include "support/json.h"

namespace tabfinch::test {
namespace {

using Icon = Dialogs::Icon;

class ControlsTest : public GuiTest {
 protected:
  void SetUp() override {
    write_settings(R"({"language": "en"})");
    scan_result_ = numbered_records(3);
  }

  Settings stored_settings() const {
    return Settings::parse(read_text(temp_ / "local" / "Tabfinch" / "settings.json"));
  }

  // Gives `widget` the keyboard focus as a click would.
  static void focus(QWidget* widget) {
    widget->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(wait_until([&] { return widget->hasFocus(); })) << widget->objectName().toStdString();
  }

  // Sends a key to whatever holds the focus.
  static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key, modifiers);
  }

  std::size_t chosen() const { return window_->selected_records().size(); }
};

TEST_F(ControlsTest, TheKeyboardStartsOnTheTiles) {
  open_window();
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  EXPECT_TRUE(focused == window_->canvas() || window_->canvas()->isAncestorOf(focused))
      << focused->objectName().toStdString();
  // Ctrl+A then means the tiles.
  trigger("select_none");
  ASSERT_EQ(chosen(), 0u);
  press(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(chosen(), 3u);
}

// At 150 % on a 1400 x 1000 screen the window has about 933 px: the search
// field keeps room for its text, and the header's controls all fit.
TEST_F(ControlsTest, TheSearchFieldStaysUsableInANarrowWindow) {
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    window_.reset();
    write_settings(std::string(R"({"language": ")") + language + R"("})");
    open_window();
    window_->resize(917, 592);
    QApplication::processEvents();
    QLineEdit* search = window_->search_field();
    EXPECT_GE(search->width(), SEARCH_LEAST_WIDTH);
    EXPECT_GE(search->width(),
              search->fontMetrics().horizontalAdvance(search->placeholderText()) + 30);
    EXPECT_LE(window_->header()->minimumSizeHint().width(), 917);
    QWidget* find = window_->find_button();
    EXPECT_LE(find->mapTo(window_.get(), QPoint(find->width(), 0)).x(), 917);
  }
}

// The focused tile's ring is as strong as other controls' focus: a solid
// ring, two pixels wide, in the highlight colour, around the whole tile;
// the other tiles have none.
TEST_F(ControlsTest, TheFocusedTileHasAStrongRing) {
  open_window();
  std::vector<TileCell*> shown = cells();
  ASSERT_GE(shown.size(), 2u);
  shown[0]->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  ASSERT_TRUE(shown[0]->hasFocus());
  const QColor ring = shown[0]->palette().color(QPalette::Active, QPalette::Highlight);
  auto ring_pixels = [&](TileCell* cell) {
    QImage image = cell->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) == ring ? 1 : 0;
    }
    return count;
  };
  const QSize size = shown[0]->size();
  EXPECT_GE(ring_pixels(shown[0]), 2 * 2 * (size.width() + size.height() - 30)) << size.width();
  EXPECT_LT(ring_pixels(shown[1]), size.width());
}

// Tab goes through the controls once each and takes the page of tiles as one
// stop, as a list view; inside it the arrows, Home and End move, and the
// screen reader is given the focused tile.
TEST_F(ControlsTest, TabTakesTheTilesAsOneStop) {
  scan_result_ = numbered_records(90);
  open_window();
  window_->next_page();  // page 2 of 3: both page buttons work
  auto stop = [&]() -> std::string {
    QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr) return "nothing";
    if (auto* cell = qobject_cast<TileCell*>(focused)) return "tile " + std::to_string(cell->index());
    for (QWidget* at = focused; at != nullptr; at = at->parentWidget()) {
      if (!at->objectName().isEmpty()) return at->objectName().toStdString();
    }
    return "unnamed";
  };
  focus(window_->search_field());
  std::vector<std::string> forward{stop()};
  for (int i = 0; i < 10; ++i) {
    press(Qt::Key_Tab);
    forward.push_back(stop());
  }
  const std::vector<std::string> expected{
      "search_field", "hours_spin",      "profile_combo", "find_button",
      "mode_button",  "duplicates_button", "tile 0",      "apply_button",
      "previous_button", "next_button",  "search_field"};
  EXPECT_EQ(forward, expected);
  std::vector<std::string> backward{stop()};
  for (int i = 0; i < 10; ++i) {
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    backward.push_back(stop());
  }
  EXPECT_EQ(backward, std::vector<std::string>(expected.rbegin(), expected.rend()));

  // Inside the grid; Tab leaves it from any tile and comes back to the same one.
  focus(window_->duplicates_button());
  press(Qt::Key_Tab);
  press(Qt::Key_End);
  EXPECT_EQ(stop(), "tile 39");
  press(Qt::Key_Home);
  press(Qt::Key_Right);
  press(Qt::Key_Right);
  EXPECT_EQ(stop(), "tile 2");
  QWidget* tile = QApplication::focusWidget();
  EXPECT_EQ(tile->accessibleName().toStdString().rfind(window_->records()[42].title(), 0), 0u)
      << tile->accessibleName().toStdString();
  press(Qt::Key_Tab);
  EXPECT_EQ(stop(), "apply_button");
  press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(stop(), "tile 2");
  press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(stop(), "duplicates_button");
}

// F1 and F5 work wherever the focus is; Ctrl+A keeps its text meaning in a
// text field and chooses every tile elsewhere.
TEST_F(ControlsTest, KeysWorkWhereverTheFocusIs) {
  open_window();
  struct Case {
    std::string name;
    std::function<QWidget*()> target;
    bool text_field;
  } cases[] = {
      {"a tile", [&] { return static_cast<QWidget*>(cells().at(1)); }, false},
      {"the search field", [&] { return static_cast<QWidget*>(window_->search_field()); }, true},
      {"the hours field", [&] { return static_cast<QWidget*>(window_->hours_spin()); }, true},
      {"the profile chooser", [&] { return static_cast<QWidget*>(window_->profile_combo()); },
       false},
      {"the find button", [&] { return static_cast<QWidget*>(window_->find_button()); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* target = c.target();
    focus(target);
    // Text that every title holds, so that the view stays whole.
    if (target == window_->search_field()) QTest::keyClicks(target, "Title");

    dialogs_->shown.clear();
    press(Qt::Key_F1);
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].title, "Quick help");
    EXPECT_EQ(dialogs_->shown[0].text, window_->t("help_text"));

    int scans = scans_started_.load();
    press(Qt::Key_F5);
    ASSERT_TRUE(wait_until([&] { return scans_started_.load() == scans + 1 && !loading(); }));

    trigger("select_none");
    focus(target);
    press(Qt::Key_A, Qt::ControlModifier);
    if (c.text_field) {
      EXPECT_EQ(chosen(), 0u);
      auto* line = qobject_cast<QLineEdit*>(target);
      if (line == nullptr) line = target->findChild<QLineEdit*>();
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line->selectedText(), line->text());
    } else {
      EXPECT_EQ(chosen(), 3u);
    }
  }
}

TEST_F(ControlsTest, MenuEntriesAndButtonsDoTheirWork) {
  open_window();
  struct Case {
    std::string name;
    std::function<void()> act;
    std::function<void()> check;
  } cases[] = {
      {"Reload scans",
       [&] { trigger("reload"); },
       [&] { EXPECT_EQ(scans_started_.load(), 2); }},
      {"Find tabs scans",
       [&] { QTest::mouseClick(window_->find_button(), Qt::LeftButton); },
       [&] { EXPECT_EQ(scans_started_.load(), 2); }},
      {"Select none",
       [&] { trigger("select_none"); },
       [&] {
         EXPECT_EQ(chosen(), 0u);
         EXPECT_EQ(status(), "3 tabs shown \u00b7 0 selected \u00b7 Page 1/1");
       }},
      {"Invert",
       [&] {
         window_->toggle(window_->records()[0].key());
         trigger("invert");
       },
       [&] {
         ASSERT_EQ(chosen(), 1u);
         EXPECT_EQ(window_->selected_records()[0].key(), window_->records()[0].key());
       }},
      {"Select all",
       [&] {
         trigger("select_none");
         trigger("select_all");
       },
       [&] { EXPECT_EQ(chosen(), 3u); }},
      {"Quick help",
       [&] { trigger("quick_help"); },
       [&] {
         ASSERT_EQ(dialogs_->shown.size(), 1u);
         EXPECT_EQ(dialogs_->shown[0].icon, Icon::kInformation);
         EXPECT_EQ(dialogs_->shown[0].title, "Quick help");
         EXPECT_EQ(dialogs_->shown[0].text, window_->t("help_text"));
       }},
      {"About",
       [&] { trigger("about"); },
       [&] {
         ASSERT_EQ(dialogs_->shown.size(), 1u);
         EXPECT_EQ(dialogs_->shown[0].title, "About");
         EXPECT_EQ(dialogs_->shown[0].text, window_->t("about_text"));
       }},
      {"Open website",
       [&] { trigger("website"); },
       [&] {
         ASSERT_EQ(opened_external_.size(), 1u);
         EXPECT_EQ(opened_external_[0].rfind("file:///", 0), 0u) << opened_external_[0];
         EXPECT_NE(opened_external_[0].find("/website/index.html"), std::string::npos);
       }},
      {"View button",
       [&] { QTest::mouseClick(window_->mode_button(), Qt::LeftButton); },
       [&] {
         EXPECT_EQ(window_->view_mode(), "domain");
         EXPECT_EQ(window_->mode_button()->text(), "View: Domain");
         EXPECT_EQ(stored_settings()["view_mode"], "domain");
       }},
      {"Duplicates button",
       [&] { QTest::mouseClick(window_->duplicates_button(), Qt::LeftButton); },
       [&] {
         EXPECT_TRUE(window_->show_duplicates());
         EXPECT_EQ(window_->duplicates_button()->text(), "Duplicates: On");
         EXPECT_EQ(stored_settings()["show_duplicates"], true);
       }},
      {"Large tiles",
       [&] { trigger("large_tiles"); },
       [&] {
         EXPECT_EQ(window_->tile_size_name(), "large");
         EXPECT_EQ(cells().at(0)->tile(), QSize(340, 184));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh window in the stored start state.
    window_.reset();
    write_settings(R"({"language": "en"})");
    scans_started_ = 0;
    opened_external_.clear();
    open_window();
    dialogs_->shown.clear();
    c.act();
    ASSERT_TRUE(wait_until([&] { return !loading(); }));
    c.check();
  }
}

TEST_F(ControlsTest, ExitClosesTheWindow) {
  open_window();
  TabfinchApp* window = window_.release();
  QPointer<TabfinchApp> alive(window);
  window->menuBar()->findChild<QAction*>("action_exit")->trigger();
  ASSERT_TRUE(wait_until([&] { return alive.isNull(); }));
}

// Leaving the hours field ends the edit: to another control, and to another
// application; a box of the window's own (such as its warning) does not.
TEST_F(ControlsTest, LeavingTheHoursFieldAppliesItsValue) {
  open_window();
  struct Case {
    std::string name;
    std::function<void()> leave;
    bool applied;
  } cases[] = {
      {"to another control", [&] { focus(window_->search_field()); }, true},
      {"to another application", [] { QApplication::setActiveWindow(nullptr); }, true},
      {"to a box of the window",
       [&] {
         auto* box = new QWidget(window_.get(), Qt::Dialog);
         box->setAttribute(Qt::WA_DeleteOnClose);
         box->show();
         QApplication::setActiveWindow(box);
         ASSERT_TRUE(wait_until([&] { return !window_->hours_spin()->hasFocus(); }));
         box->close();
       },
       false},
  };
  long long value = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Back in the window, as when the user returns to it.
    QApplication::setActiveWindow(window_.get());
    ASSERT_TRUE(wait_until([&] { return window_->isActiveWindow(); }));
    focus(window_->hours_spin());
    QLineEdit* field = window_->hours_spin()->field();
    field->selectAll();
    ++value;
    QTest::keyClicks(field, QString::number(value));
    long long before = stored_settings()["hours"].get<long long>();
    c.leave();
    QApplication::processEvents();
    EXPECT_EQ(stored_settings()["hours"].get<long long>(), c.applied ? value : before);
  }
  EXPECT_TRUE(dialogs_->shown.empty());
}

// An arrow step from a value outside the range goes to the nearest bound; from
// a fraction to the next whole number in its direction.
TEST_F(ControlsTest, HoursArrowsStepWithinTheRange) {
  open_window();
  struct Case {
    std::string text;
    Qt::Key key;
    std::string after;
  } cases[] = {
      {"24", Qt::Key_Up, "25"},          {"24", Qt::Key_Down, "23"},
      {"87600", Qt::Key_Up, "87600"},    {"1", Qt::Key_Down, "1"},
      {"90000", Qt::Key_Up, "87600"},    {"90000", Qt::Key_Down, "87600"},
      {"0", Qt::Key_Down, "1"},          {"-5", Qt::Key_Up, "1"},
      {"2.5", Qt::Key_Up, "3"},          {"2.5", Qt::Key_Down, "2"},
      {"100000.5", Qt::Key_Down, "87600"}, {"0.5", Qt::Key_Up, "1"},
      {" 1_000 ", Qt::Key_Up, "1001"},   {"letters", Qt::Key_Up, "1"},
  };
  focus(window_->hours_spin());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + (c.key == Qt::Key_Up ? " up" : " down"));
    window_->set_hours_text(c.text);
    QTest::keyClick(window_->hours_spin(), c.key);
    EXPECT_EQ(window_->hours_text(), c.after);
    EXPECT_EQ(stored_settings()["hours"].get<long long>(), std::stoll(c.after));
  }
  EXPECT_TRUE(dialogs_->shown.empty());
}

// Nothing the data folder or the settings file holds stops the window: it
// opens with the defaults and says once what it could not use.
TEST_F(ControlsTest, SettingsThatCannotBeUsedGiveTheDefaultsAndOneMessage) {
  const std::filesystem::path local = temp_ / "local";
  const std::filesystem::path file = local / "Tabfinch" / "settings.json";
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string said;  // a part of the reason given
  } cases[] = {
      {"LOCALAPPDATA names a file",
       [&] {
         std::filesystem::remove_all(local);
         write_file(local, "a file, not a folder");
       },
       "local"},
      {"the data folder is a file",
       [&] {
         std::filesystem::remove_all(local);
         std::filesystem::create_directories(local);
         write_file(local / "Tabfinch", "a file, not a folder");
       },
       "Tabfinch"},
      {"settings.json is a folder",
       [&] {
         std::filesystem::remove_all(local);
         std::filesystem::create_directories(file);
       },
       "settings.json"},
      {"settings.json is no JSON",
       [&] {
         std::filesystem::remove_all(local);
         write_settings("{\"hours\": 48,");
       },
       "settings.json"},
      {"settings.json holds an array",
       [&] {
         std::filesystem::remove_all(local);
         write_settings("[48]");
       },
       "settings.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_.reset();
    c.prepare();
    open_window();
    ASSERT_TRUE(wait_until([&] { return !dialogs_->shown.empty(); }));
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].icon, Icon::kWarning);
    std::string lead = translate(window_->language(), "settings_unusable", {{"error", ""}});
    EXPECT_EQ(dialogs_->shown[0].text.rfind(lead, 0), 0u) << dialogs_->shown[0].text;
    EXPECT_NE(dialogs_->shown[0].text.find(c.said), std::string::npos) << dialogs_->shown[0].text;
    EXPECT_EQ(window_->hours_text(), "24");
    EXPECT_EQ(window_->records().size(), 3u);
    // Further use says nothing more, even where nothing can be saved.
    press(Qt::Key_F5);
    ASSERT_TRUE(wait_until([&] { return scans_started_.load() >= 2 && !loading(); }));
    QTest::mouseClick(window_->mode_button(), Qt::LeftButton);
    trigger("small_tiles");
    EXPECT_EQ(dialogs_->shown.size(), 1u);
    scans_started_ = 0;
  }
  std::filesystem::remove_all(local);
  std::filesystem::create_directories(local);
}

// An error that escapes one of the window's handlers is shown in a box and
// the window goes on; the toolkit never sees it.
TEST_F(ControlsTest, AnErrorInAHandlerIsShownAndTheWindowGoesOn) {
  GuiOperations ops = fake_operations();
  ops.open_external = [](const std::string&) -> bool { throw std::runtime_error("no handler for it"); };
  auto dialogs = std::make_unique<FakeDialogs>();
  dialogs_ = dialogs.get();
  window_ = std::make_unique<TabfinchApp>(ops, std::move(dialogs));
  window_->show();
  ASSERT_TRUE(wait_until([&] { return window_->records().size() == 3 && !loading(); }));
  trigger("website");
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->shown[0].icon, Icon::kCritical);
  EXPECT_EQ(dialogs_->shown[0].text, "An unexpected error occurred:\nno handler for it");
  trigger("select_none");
  EXPECT_EQ(chosen(), 0u);
}

// The titles of the open tabs reach the scan; without them no record could
// be marked as open.
TEST_F(ControlsTest, TheScanGetsTheOpenTabsTitles) {
  current_titles_ = {{BrowserId::chrome, {"Inbox (3)", "News \u2013 Today"}},
                     {BrowserId::edge, {"Docs"}}};
  open_window();
  ASSERT_EQ(scan_options_.size(), 1u);
  EXPECT_EQ(scan_options_[0].current_titles_by_browser, current_titles_);
  EXPECT_TRUE(scan_options_[0].current_titles.empty());
}

}  // namespace
}  // namespace tabfinch::test
