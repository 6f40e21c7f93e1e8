// The tile grid: cells, paging, selection, previews, the wheel rule, the
// re-layout after resizes, the tile menu, keyboard, search and accessibility.
#include <QFontInfo>
#include <QAccessible>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <mutex>

#include "gui_test_base.h"

namespace tabfinch::test {
namespace {

class TileGridTest : public GuiTest {
 protected:
  // Settings and records are put in place before the window opens, because opening is what reads
  // the one and scans for the other. Unless a test changes the choice, the records start out
  // selected.
  TabfinchApp& open_with(std::vector<TabRecord> records,
                         const std::string& settings = R"({"language": "en"})") {
    write_settings(settings);
    scan_result_ = std::move(records);
    return open_window();
  }

  // Reads the pixel from the label's pixmap, so x and y count from the corner of the picture and
  // nothing drawn over the label, such as the time badge, can change the result.
  static QColor colour_at(const QLabel* label, int x, int y) {
    return label->pixmap().toImage().pixelColor(x, y);
  }
};

TEST_F(TileGridTest, CellLooksFollowTheChoice) {
  open_with(numbered_records(2));
  // Records start out chosen, so one toggle leaves the first cell chosen and the second not, and a
  // single page shows both looks.
  window_->toggle(window_->records()[1].key());
  auto shown = cells();
  ASSERT_EQ(shown.size(), 2u);
  struct Expect {
    TileCell* cell;
    const char* frame;
    const char* inner;
    const char* title_bg;
    const char* title_fg;
    const char* time_fg;
  } expects[] = {{shown[0], "#2f6fad", "#ffffff", "#eef5fb", "#172f45", "#202020"},
                 {shown[1], "#9a9a9a", "#dddddd", "#e1e1e1", "#555555", "#666666"}};
  for (const Expect& e : expects) {
    // The sizes hang together: the frame leaves a border of 2 px on each side of the inner area,
    // so 270 x 154 becomes 266 x 150, and the picture fills that area from its own corner.
    EXPECT_EQ(e.cell->tile_frame()->size(), QSize(270, 154));
    EXPECT_EQ(e.cell->inner_area()->geometry(), QRect(2, 2, 266, 150));
    EXPECT_EQ(e.cell->picture_label()->geometry(), QRect(0, 0, 266, 150));
    EXPECT_EQ(e.cell->tile_frame()->palette().color(QPalette::Window), QColor(e.frame));
    EXPECT_EQ(e.cell->inner_area()->palette().color(QPalette::Window), QColor(e.inner));
    EXPECT_EQ(e.cell->title_label()->palette().color(QPalette::Window), QColor(e.title_bg));
    EXPECT_EQ(e.cell->title_label()->palette().color(QPalette::WindowText), QColor(e.title_fg));
    EXPECT_EQ(e.cell->time_label()->palette().color(QPalette::WindowText), QColor(e.time_fg));
    EXPECT_EQ(e.cell->title_label()->geometry().left(), e.cell->tile_frame()->geometry().left());
    EXPECT_EQ(e.cell->title_label()->width(), 270);
    // QRect::bottom() is the last row inside the rectangle, one less than top plus height. The 1
    // makes up for that, and the 3 is the real gap between title and frame.
    EXPECT_EQ(e.cell->tile_frame()->geometry().top(),
              e.cell->title_label()->geometry().bottom() + 1 + 3);
    EXPECT_EQ(e.cell->title_label()->geometry().top(), 11);
    EXPECT_EQ(e.cell->width(), 280);
    QRect badge = e.cell->time_label()->geometry();
    EXPECT_EQ(badge.left(), 3);
    // The badge ends 3 px above the lower edge of the 150 px high picture, the same distance it
    // keeps from the left edge.
    EXPECT_EQ(badge.bottom() + 1, 150 - 3);
    // Readable: 8 pt, a line of about 11 px at 100 %.
    EXPECT_EQ(e.cell->time_label()->font().pointSize(), 8);
    EXPECT_GE(e.cell->time_label()->height(), 11);
    EXPECT_GE(QFontInfo(e.cell->time_label()->font()).pixelSize(), 10);
  }
  // The placeholder: chosen shows the plain stripes, not chosen the greyed copy.
  EXPECT_EQ(colour_at(shown[0]->picture_label(), 1, 1),
            placeholder_image(266, 150, true).pixelColor(1, 1));
  // Two QImages with equal pixels but different formats compare as unequal, so both sides are
  // brought to one format first.
  EXPECT_EQ(shown[1]->picture_label()->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
            placeholder_image(266, 150, false).convertToFormat(QImage::Format_RGB32));
}

// A click on a child that was handled there and again by the cell would toggle twice and look like
// no click at all. Comparing with the state before the click catches that as well as a part that
// ignores the mouse.
TEST_F(TileGridTest, ClickOnAnyPartTogglesOnce) {
  open_with(numbered_records(1));
  for (int part = 0; part < 5; ++part) {
    // The cell is fetched anew for each part and again after the click, so the test does not rely
    // on the same object surviving a toggle.
    TileCell* cell = cells().at(0);
    // The list is a temporary whose array ends with this statement. That does no harm, since the
    // chosen widget pointer is copied out of it before then.
    QWidget* target = std::initializer_list<QWidget*>{cell, cell->title_label(), cell->tile_frame(),
                                                      cell->picture_label(), cell->time_label()}
                          .begin()[part];
    bool before = cell->chosen();
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::qWait(1);
    EXPECT_EQ(cells().at(0)->chosen(), !before) << "part " << part;
  }
}

TEST_F(TileGridTest, FortyOneRecordsMakeTwoPages) {
  // A page holds 40 tiles, so record 41, which is page40 when counting from 0, stands alone on the
  // second page.
  open_with(numbered_records(41));
  EXPECT_EQ(cells().size(), 40u);
  EXPECT_EQ(status(), "41 tabs shown \u00b7 41 selected \u00b7 Page 1/2");
  EXPECT_FALSE(window_->previous_button()->isEnabled());
  EXPECT_TRUE(window_->next_button()->isEnabled());
  window_->next_button()->click();
  EXPECT_EQ(cells().size(), 1u);
  EXPECT_EQ(cells()[0]->record().url(), "https://page40.example/");
  EXPECT_EQ(status(), "41 tabs shown \u00b7 41 selected \u00b7 Page 2/2");
  EXPECT_TRUE(window_->previous_button()->isEnabled());
  EXPECT_FALSE(window_->next_button()->isEnabled());
  // Turning past the last page, or below the first one further down, leaves the index where it is,
  // also when the method is called directly and not through the disabled button.
  window_->next_page();
  EXPECT_EQ(window_->page_index(), 1);
  window_->previous_page();
  EXPECT_EQ(window_->page_index(), 0);
  window_->previous_page();
  EXPECT_EQ(window_->page_index(), 0);
  // Selection operations cover every page of the view.
  window_->select_none();
  EXPECT_EQ(status(), "41 tabs shown \u00b7 0 selected \u00b7 Page 1/2");
  window_->invert_selection();
  EXPECT_EQ(window_->selected_records().size(), 41u);
}

TEST_F(TileGridTest, EmptyViewAfterSearchHasOnePageAndNoButtons) {
  open_with(numbered_records(3));
  window_->set_search_text("nothing-matches-this");
  // The status says why no tile is there, and nothing can be restored.
  EXPECT_EQ(status(), "No tile matches the search \u201cnothing-matches-this\u201d.");
  EXPECT_FALSE(window_->apply_button()->isEnabled());
  EXPECT_FALSE(window_->previous_button()->isEnabled());
  EXPECT_FALSE(window_->next_button()->isEnabled());
  window_->set_search_text("");
  EXPECT_EQ(status(), "3 tabs shown \u00b7 3 selected \u00b7 Page 1/1");
  EXPECT_TRUE(window_->apply_button()->isEnabled());
}

// At 1100 px three medium cells of 280 px take 840 px and a fourth would need 1120. At 200 px not
// even one large tile fits, yet there is still one column. The unknown size "huge" gives the same
// result as medium.
TEST_F(TileGridTest, ColumnsFollowTheWidthAndTileSize) {
  struct Case {
    int width;
    std::string size;
    int columns;
    QSize frame;
  } cases[] = {
      {1100, "small", 4, {210, 128}}, {1100, "medium", 3, {270, 154}},
      {1100, "large", 3, {340, 184}}, {200, "large", 1, {340, 184}},
      {1100, "huge", 3, {270, 154}},
  };
  open_with(numbered_records(5));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size + " at " + std::to_string(c.width));
    window_->tile_size_changed(c.size);
    window_->canvas()->setFixedWidth(c.width);
    QApplication::processEvents();
    // Laying out directly spares the test the delayed re-layout that a change of width sets off,
    // so the columns can be read at once.
    window_->render_tiles();
    EXPECT_EQ(window_->canvas()->columns(), c.columns);
    ASSERT_EQ(cells().size(), 5u);
    EXPECT_EQ(cells()[0]->tile_frame()->size(), c.frame);
    // The picture is scaled to the frame less its border of 2 px on each side, so 210 x 128 gives
    // 206 x 124.
    EXPECT_EQ(cells()[0]->picture_label()->pixmap().size(), c.frame - QSize(4, 4));
  }
}

TEST_F(TileGridTest, BurstOfResizesRebuildsOnce) {
  open_with(numbered_records(3));
  QApplication::processEvents();
  // A QPointer turns null when its cell is destroyed, which is how the rebuild is noticed below.
  // With a plain pointer a new cell at the same address could pass for the old one.
  QPointer<TileCell> first = cells().at(0);
  for (int i = 0; i < 50; ++i) {
    window_->canvas()->resize(600 + i * 4, 400);
    // The job is active after each of the 50 resizes, while no rebuild has happened yet: the
    // widths run from 600 to 796 px, and the cells are built for the last of them.
    EXPECT_TRUE(window_->resize_job()->isActive());
  }
  // The tile area takes the new width at once; it is the rebuilding of the cells that is put off.
  EXPECT_EQ(window_->canvas()->tile_area()->width(), window_->canvas()->viewport()->width());
  EXPECT_EQ(cells().at(0), first.data());  // not yet rebuilt
  ASSERT_TRUE(wait_until([&] { return first.isNull(); }));
  QPointer<TileCell> rebuilt = cells().at(0);
  // A second rebuild left over from the burst would destroy this cell too, so the test gives it
  // 200 ms to show up before comparing.
  QTest::qWait(200);
  EXPECT_EQ(cells().at(0), rebuilt.data());
}

TEST_F(TileGridTest, WheelScrollsWholeNotchesAndSumsSmallDeltas) {
  // Forty large tiles make the page much taller than the window, so the bar has room for the steps
  // below and none of them is cut short at an end.
  open_with(numbered_records(40), R"({"language": "en", "tile_size": "large"})");
  window_->resize(1120, 760);
  QApplication::processEvents();
  QScrollBar* bar = window_->canvas()->verticalScrollBar();
  // One notch of 120 moves a tenth of the visible height. It is computed from the viewport, as its
  // height depends on the platform's fonts and styles.
  int unit = window_->canvas()->viewport()->height() / 10;
  QPoint inside = window_->canvas()->mapToGlobal(QPoint(50, 50));
  struct Step {
    int delta;
    int moved_units;
  } steps[] = {{-120, 1}, {-240, 2}, {-60, 0}, {-60, 1}, {120, -1}, {60, 0}, {-119, 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.delta);
    int before = bar->value();
    QWheelEvent wheel(QPointF(50, 50), QPointF(inside), QPoint(), QPoint(0, step.delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(window_->canvas()->viewport(), &wheel);
    EXPECT_EQ(bar->value() - before, step.moved_units * unit);
  }
  // Outside every window of the application nothing scrolls.
  int before = bar->value();
  // This delta would be three full notches, so it is the position alone that stops the scrolling.
  // The return value reports that the wheel was not used.
  EXPECT_FALSE(window_->on_mousewheel(-360, QPoint(-5000, -5000)));
  EXPECT_EQ(bar->value(), before);
}

// The two records differ in their address and share the canonical one. Captures are asked for by
// the canonical address, so a single capture has to serve both tiles, which show_duplicates keeps
// side by side.
TEST_F(TileGridTest, OneCaptureFillsEveryTileOfItsCanonicalUrl) {
  Instant at = make_record("x", "x", 1).visited_at();
  std::vector<TabRecord> records = {
      TabRecord("https://same.example/?a", "https://same.example/", "One", at, "Default"),
      TabRecord("https://same.example/?b", "https://same.example/", "Two", at, "Default")};
  Gate gate;
  capture_hook_ = [&](const std::string& url) {
    // Holding the capture here lets the test see the pending set before it empties. The hook
    // refers to a local gate, so the test has to open it and wait for the captures before it ends.
    gate.wait();
    return std::optional(write_capture(url, QColor("#c03030")));
  };
  open_with(records, R"({"language": "en", "show_duplicates": true})");
  ASSERT_EQ(cells().size(), 2u);
  EXPECT_EQ(window_->preview_pending(), std::set<std::string>{"https://same.example/"});
  gate.open();
  ASSERT_TRUE(wait_until([&] { return window_->preview_pending().empty(); }));
  EXPECT_EQ(captures_.load(), 1);
  // No finished future may stay behind once nothing is pending, or the window would go on holding
  // jobs that are over.
  EXPECT_EQ(window_->preview_futures(), 0u);
  for (TileCell* cell : cells()) {
    EXPECT_EQ(colour_at(cell->picture_label(), 100, 70), QColor("#c03030"));
  }
}

// Only web pages are queued for a capture: a local file or a network share
// named by History or by a page's title keeps the placeholder, even when an
// older version left a picture of it in the cache.
TEST_F(TileGridTest, OnlyWebPagesAreQueuedForCaptures) {
  const std::string local = "file:///home/a/secret.txt";
  const std::string share = "file://host/share/x";
  // The planted picture makes the check at the end meaningful: a tile that looked into the cache
  // for this address would show its colour instead of the stripes.
  write_capture(local, QColor("#c03030"));
  std::vector<std::string> captured;
  std::mutex captured_mutex;
  capture_hook_ = [&](const std::string& url) -> std::optional<std::filesystem::path> {
    // The hook runs outside the test's own thread, so the list is guarded. Returning nullopt
    // stands for a capture that gave no picture, which leaves the web page on its placeholder as
    // well.
    std::lock_guard<std::mutex> lock(captured_mutex);
    captured.push_back(url);
    return std::nullopt;
  };
  Instant at = make_record("x", "x", 1).visited_at();
  open_with({TabRecord(local, local, "Secret", at, "Default"),
             TabRecord(share, share, "Share", at, "current", true),
             TabRecord("https://web.example/", "https://web.example/", "Web", at, "Default")});
  ASSERT_EQ(cells().size(), 3u);
  ASSERT_TRUE(wait_until([&] { return window_->preview_pending().empty(); }));
  std::lock_guard<std::mutex> lock(captured_mutex);
  EXPECT_EQ(captured, std::vector<std::string>{"https://web.example/"});
  // No tile has a capture, the local file's included.
  for (TileCell* cell : cells()) {
    EXPECT_EQ(colour_at(cell->picture_label(), 1, 1),
              placeholder_image(266, 150, true).pixelColor(1, 1));
  }
}

TEST_F(TileGridTest, CaptureArrivingAfterThePageChangedIsKeptForLater) {
  Gate gate;
  capture_hook_ = [&](const std::string& url) {
    gate.wait();
    return std::optional(write_capture(url, QColor("#3050c0")));
  };
  open_with(numbered_records(41));
  ASSERT_FALSE(window_->preview_pending().empty());
  // Running when the page turns: queued ones of the page left are withdrawn.
  ASSERT_TRUE(wait_until([&] { return captures_.load() == 1; }));
  window_->next_page();
  gate.open();
  ASSERT_TRUE(wait_until([&] { return window_->preview_pending().empty(); }, 20000));
  EXPECT_EQ(cells().size(), 1u);
  // The capture belonged to a tile no longer on show, yet its file was kept, and turning back
  // finds it there and shows it.
  EXPECT_TRUE(cached_preview("https://page0.example/").has_value());
  window_->previous_page();
  EXPECT_EQ(colour_at(cells()[0]->picture_label(), 100, 70), QColor("#3050c0"));
}

// One at a time when the window takes one at a time (its number of captures
// at once, and their order, are in test_window_previews).
TEST_F(TileGridTest, CapturesRunOnOneWebPreviewThread) {
  // Set before the window opens, since the captures begin with the first page.
  capture_slots_ = 1;
  std::set<std::string> names;
  std::mutex names_mutex;
  capture_hook_ = [&](const std::string&) -> std::optional<std::filesystem::path> {
    char name[32] = {};
    // The hook asks for the name of the thread it is running on. The set folds equal names into
    // one, so a single entry at the end means that no capture ran under another name.
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard<std::mutex> lock(names_mutex);
    names.insert(name);
    return std::nullopt;
  };
  open_with(numbered_records(6));
  ASSERT_TRUE(wait_until([&] { return window_->preview_pending().empty(); }));
  EXPECT_EQ(names, std::set<std::string>{"WebPreview_0"});
}

TEST_F(TileGridTest, TileMenuOpensWebAddressesOnlyThroughTheSystem) {
  open_with(numbered_records(1));
  struct Case {
    std::string url;
    bool external;
  } cases[] = {{"https://a.example/", true},
               {"HTTP://b.example/", true},
               {"file:///C:/Windows/x.exe", false},
               {"javascript:alert(1)", false},
               {"chrome://settings/", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    opened_external_.clear();
    handed_to_chrome_.clear();
    window_->open_url(c.url);
    EXPECT_EQ(opened_external_.size(), c.external ? 1u : 0u);
    EXPECT_EQ(handed_to_chrome_.size(), c.external ? 0u : 1u);
    if (!c.external) {
      EXPECT_EQ(handed_to_chrome_[0], std::vector<std::string>{c.url});
    }
  }
  window_->copy_url("https://copied.example/");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "https://copied.example/");
}

// The menu a right click opens on a tile: its two entries act on that tile's
// address, and the click chooses nothing.
TEST_F(TileGridTest, RightClickMenuActsOnThatTile) {
  open_with(numbered_records(3));
  struct Case {
    int entry;
    std::size_t opened;
    std::string clipboard;
  } cases[] = {{0, 1, ""}, {1, 0, "https://page1.example/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    opened_external_.clear();
    // Emptied for each case, so that the empty text expected after the first entry shows that
    // opening an address copies nothing.
    QGuiApplication::clipboard()->clear();
    QStringList entries;
    // The timer is set before the click because it has to fire while the menu is open: the entries
    // are compared right after the click, with no events run in between. It closes the menu again
    // so that the click can return.
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      // A failed assertion leaves just this function and not the test. The list of entries then
      // stays empty, and the comparison after the click fails too.
      ASSERT_NE(menu, nullptr);
      EXPECT_EQ(menu->objectName(), "tile_menu");
      for (QAction* action : menu->actions()) entries << action->text();
      menu->actions().at(c.entry)->trigger();
      menu->close();
    });
    QTest::mouseClick(cells()[1], Qt::RightButton, {}, QPoint(20, 20));
    EXPECT_EQ(entries, (QStringList{"Open URL in browser", "Copy URL"}));
    EXPECT_EQ(opened_external_.size(), c.opened);
    if (c.opened != 0) {
      EXPECT_EQ(opened_external_[0], "https://page1.example/");
    }
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), c.clipboard);
    EXPECT_EQ(window_->selected_records().size(), 3u);
  }
}

TEST_F(TileGridTest, KeyboardMovesFocusTogglesAndPages) {
  open_with(numbered_records(45), R"({"language": "en", "tile_size": "large"})");
  window_->resize(1120, 760);
  // The keys below go to the application's focus widget, which is there only while one of its
  // windows is active.
  window_->activateWindow();
  QApplication::processEvents();
  window_->render_tiles();
  // The number of columns depends on the room the platform's style leaves, so the steps down are
  // reckoned with it. With 3 columns Right, Down, Left, Up visit 1, 4, 3 and 0.
  int columns = window_->canvas()->columns();
  ASSERT_GE(columns, 2);
  cells()[0]->setFocus();
  auto focused_index = [&] {
    auto* cell = qobject_cast<TileCell*>(QApplication::focusWidget());
    // Yields -1 when the focus is on something other than a tile, so a lost focus fails the
    // comparison instead of following a null pointer.
    return cell ? cell->index() : -1;
  };
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  EXPECT_EQ(focused_index(), 1);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_EQ(focused_index(), 1 + columns);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
  EXPECT_EQ(focused_index(), columns);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  EXPECT_EQ(focused_index(), 0);
  // Up in the top row has nowhere to go and leaves the focus where it is.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  EXPECT_EQ(focused_index(), 0);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  QApplication::processEvents();
  EXPECT_FALSE(cells()[0]->chosen());
  EXPECT_EQ(focused_index(), 0);  // the focus stays on the rebuilt tile
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
  // End goes to the last tile of the page, 39, and not to the last of the 45 records.
  EXPECT_EQ(focused_index(), 39);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
  EXPECT_EQ(focused_index(), 0);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
  EXPECT_EQ(window_->page_index(), 1);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp);
  EXPECT_EQ(window_->page_index(), 0);
}

TEST_F(TileGridTest, SearchNarrowsTheViewAndKeepsHiddenChoices) {
  open_with({make_record("https://docs.example/guide", "Getting Started Guide", 1),
             make_record("https://blog.example/post", "Release notes", 2),
             make_record("https://shop.example/", "Guide to shoes", 3)});
  window_->activateWindow();
  QTest::keyClick(window_.get(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(QApplication::focusWidget(), window_->search_field());
  // Case does not count, and both title and address are searched: "GUIDE" finds the first record
  // and "Guide to shoes". Adding "docs" requires both words, and just the first record has them.
  QTest::keyClicks(window_->search_field(), "GUIDE");
  EXPECT_EQ(window_->records().size(), 2u);
  QTest::keyClicks(window_->search_field(), " docs");
  ASSERT_EQ(window_->records().size(), 1u);
  EXPECT_EQ(window_->records()[0].url(), "https://docs.example/guide");
  // With the search on, this clears the one visible record. The two hidden ones keep their choice,
  // which shows as 2 selected of 3 once Escape has emptied the field.
  window_->select_none();
  EXPECT_EQ(status(), "1 tabs shown \u00b7 0 selected \u00b7 Page 1/1");
  // Hidden records are neither counted nor exported nor restored.
  dialogs_->save_path = temp_ / "out.json";
  window_->export_selection("json");
  EXPECT_FALSE(std::filesystem::exists(temp_ / "out.json"));
  QTest::keyClick(window_->search_field(), Qt::Key_Escape);
  EXPECT_TRUE(window_->search_field()->text().isEmpty());
  EXPECT_EQ(window_->records().size(), 3u);
  EXPECT_EQ(window_->selected_records().size(), 2u);
  // The search belongs to the session and must not find its way into the saved settings.
  EXPECT_EQ(read_text(temp_ / "local" / "Tabfinch" / "settings.json").find("search"),
            std::string::npos);
}

TEST_F(TileGridTest, AccessibleNames) {
  open_with({make_record("https://a.example/", "Alpha page", 1)});
  // Toggled off first, so that the name is checked with "Not selected" and then, after a second
  // toggle, with "Selected".
  window_->toggle(window_->records()[0].key());
  for (QWidget* widget : window_->findChildren<QWidget*>()) {
    bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                   qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget);
    // A button inside a line edit is part of that field, as the line edit inside a spin box is
    // part of the spin box. The outer control carries the name, so these inner ones are passed
    // over.
    if (!control || !widget->isVisible() || qobject_cast<QLineEdit*>(widget->parentWidget())) {
      continue;
    }
    if (qobject_cast<QAbstractSpinBox*>(widget->parentWidget())) continue;
    // A button may do without a name of its own if it has a text to be read out. Any other control
    // checked here needs the name.
    EXPECT_FALSE(widget->accessibleName().isEmpty() &&
                 (!qobject_cast<QAbstractButton*>(widget) ||
                  static_cast<QAbstractButton*>(widget)->text().isEmpty()))
        << widget->objectName().toStdString();
  }
  EXPECT_EQ(window_->previous_button()->accessibleName().toStdString(), "Previous page");
  EXPECT_EQ(window_->hours_spin()->accessibleName().toStdString(), "Time range in hours:");
  TileCell* cell = cells().at(0);
  std::string clock = local_clock_text(cell->record().visited_at());
  EXPECT_EQ(cell->accessibleName().toStdString(), "Alpha page, " + clock + ", Not selected");
  window_->toggle(window_->records()[0].key());
  EXPECT_EQ(cells().at(0)->accessibleName().toStdString(), "Alpha page, " + clock + ", Selected");
  EXPECT_EQ(window_->status_label()->accessibleName(), window_->status_label()->text());
}

TEST_F(TileGridTest, TooltipShowsFourLinesBelowThePart) {
  open_with({make_record("https://a.example/x", "Alpha", 1)});
  TileCell* cell = cells().at(0);
  auto* tip = cell->title_label()->findChild<ToolTip*>();
  ASSERT_NE(tip, nullptr);
  QStringList lines = tip->text().split('\n');
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0].toStdString(), local_seconds_text(cell->record().visited_at()));
  EXPECT_EQ(lines[1], "Alpha");
  EXPECT_EQ(lines[2], "https://a.example/x");
  EXPECT_EQ(lines[3], "Selected");
  QEvent enter(QEvent::Enter);
  // The event is sent straight to the part, so the test depends neither on the mouse nor on a
  // waiting time, and the popup has to be there when the call returns.
  QApplication::sendEvent(cell->title_label(), &enter);
  ASSERT_NE(tip->popup(), nullptr);
  QPoint corner = cell->title_label()->mapToGlobal(QPoint(0, 0));
  // The popup stands 15 px right of the part's left edge and 4 px below its lower edge, in screen
  // coordinates.
  EXPECT_EQ(tip->popup()->pos(),
            QPoint(corner.x() + 15, corner.y() + cell->title_label()->height() + 4));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(cell->title_label(), &leave);
  EXPECT_EQ(tip->popup(), nullptr);
}

// A title holding a character that starts a new line shows on one line in
// the title bar and in the tooltip's title line, that character a space.
TEST_F(TileGridTest, TitlesThatBreakLinesShowOnOneLine) {
  struct Case {
    std::string name;
    std::string title;
  } cases[] = {
      {"line separator", "Alpha\u2028Beta"},   {"paragraph separator", "Alpha\u2029Beta"},
      {"vertical tab", "Alpha\vBeta"},         {"line feed", "Alpha\nBeta"},
      {"carriage return", "Alpha\rBeta"},      {"form feed", "Alpha\fBeta"},
      {"next line", "Alpha\u0085Beta"},
  };
  std::vector<TabRecord> records;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The age grows with the index, so the tiles, newest first, come in the order of the table and
    // cells()[i] belongs to cases[i].
    records.push_back(make_record("https://t" + std::to_string(i) + ".example/", cases[i].title,
                                  static_cast<int>(i)));
  }
  // The titles share their key; shown duplicates keep every one.
  open_with(records, R"({"language": "en", "show_duplicates": true})");
  ASSERT_EQ(cells().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    TileCell* cell = cells()[i];
    // The record keeps its title as it came; the space appears just in what is shown.
    ASSERT_EQ(cell->record().title(), cases[i].title);
    EXPECT_EQ(cell->title_label()->text(), "Alpha Beta");
    auto* tip = cell->title_label()->findChild<ToolTip*>();
    ASSERT_NE(tip, nullptr);
    QStringList lines = tip->text().split('\n');
    // A break left in the title would split its line here and give more than 4 lines.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[1], "Alpha Beta");
  }
}

TEST_F(TileGridTest, FittedTitleFontShrinksToTheWidth) {
  QFont wide = fitted_title_font("Short", 260);
  EXPECT_EQ(wide.pointSize(), 11);
  EXPECT_TRUE(wide.bold());
  QString long_title(200, 'W');
  // Two hundred wide letters do not fit at any allowed size, so the result stops at the lower
  // bound of 3 pt although the title is still too wide.
  EXPECT_EQ(fitted_title_font(long_title, 260).pointSize(), 3);
  QFont middle = fitted_title_font(QString(30, 'W'), 260);
  EXPECT_LT(middle.pointSize(), 11);
  EXPECT_LE(QFontMetrics(middle).horizontalAdvance(QString(30, 'W')), 260);
  // Whatever the title and width, the size is the largest of 11 down to 3 pt
  // that fits, as trying every size in turn finds it.
  auto every_size = [](const QString& text, int width) {
    QFont font("Segoe UI");
    font.setBold(true);
    for (int points = 11; points >= 3; --points) {
      font.setPointSize(points);
      if (QFontMetrics(font).horizontalAdvance(text) <= width) return points;
    }
    return 3;
  };
  for (const QString& text : {QString("München: Straßenfest am Wochenende"), QString(45, 'i'),
                              QString(24, 'W'), QString("\u65e5\u672c\u8a9e\u306e\u30da\u30fc\u30b8")}) {
    // The widths from 20 to 300 in steps of 7 make 41 per text, 164 in all, from far too narrow to
    // wide enough for short texts. Narrow, wide and non-Latin letters change how the width grows
    // with the size.
    for (int width = 20; width <= 300; width += 7) {
      EXPECT_EQ(fitted_title_font(text, width).pointSize(), every_size(text, width))
          << text.toStdString() << " in " << width;
    }
  }
}

}  // namespace
}  // namespace tabfinch::test

namespace tabfinch::test {
namespace {

// Everything a cell shows, to compare a cell that showed other records
// before with one built for its record.
std::vector<std::string> looks(const TileCell* cell) {
  auto colour = [](const QWidget* widget, QPalette::ColorRole role) {
    return widget->palette().color(role).name().toStdString();
  };
  auto rect = [](const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
  };
  // One pixel format for both cells, so that the hash of the bytes depends on the picture and not
  // on how the pixmap stored it.
  QImage picture = cell->picture_label()->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
  std::vector<std::string> shown = {
      cell->record().key(),
      std::to_string(cell->index()),
      cell->chosen() ? "chosen" : "not chosen",
      cell->title_label()->text().toStdString(),
      std::to_string(cell->title_label()->font().pointSize()),
      cell->time_label()->text().toStdString(),
      rect(cell->time_label()->geometry()),
      rect(cell->tile_frame()->geometry()),
      colour(cell->title_label(), QPalette::Window),
      colour(cell->title_label(), QPalette::WindowText),
      colour(cell->tile_frame(), QPalette::Window),
      colour(cell->inner_area(), QPalette::Window),
      colour(cell->time_label(), QPalette::WindowText),
      cell->accessibleName().toStdString(),
      cell->accessibleDescription().toStdString(),
      std::to_string(qHash(QByteArrayView(picture.constBits(), picture.sizeInBytes()))),
  };
  // The tooltips follow in the order in which the cell holds them as children, each with the name
  // of its part, so a tip attached to the wrong part shows up as a difference.
  for (const ToolTip* tip : cell->findChildren<ToolTip*>()) {
    shown.push_back(tip->widget()->objectName().toStdString() + ": " + tip->text().toStdString());
  }
  return shown;
}

TEST_F(TileGridTest, PagesShowInTheCellsAlreadyThereAsIfBuiltAnew) {
  std::vector<TabRecord> records = numbered_records(45);
  // The records are made unlike one another on purpose: a title that needs a small font, one with
  // a captured picture and, below, one not chosen. Anything a reused cell kept from its former
  // record then has something to differ from.
  records[3] = make_record("https://long.example/", std::string(120, 'W'), 3);
  write_capture(records[1].url(), QColor("#208020"));
  open_with(records);
  window_->toggle(records[2].key());
  std::vector<TileCell*> first = cells();
  ASSERT_EQ(first.size(), 40u);
  // A shorter page keeps the first cells and sets the rest aside; the page
  // turn back takes them again, and a click rebuilds nothing.
  window_->next_page();
  ASSERT_EQ(cells().size(), 5u);
  EXPECT_EQ(cells()[0], first[0]);
  EXPECT_EQ(cells()[0]->record().url(), records[40].url());
  window_->previous_page();
  window_->toggle(records[5].key());
  std::vector<TileCell*> again = cells();
  // Compared as sets, because the cells may come back in another order; what counts is that they
  // are the same 40 objects.
  EXPECT_EQ(std::set<TileCell*>(again.begin(), again.end()),
            std::set<TileCell*>(first.begin(), first.end()));
  // The looks are written down before the forced rebuild. After it the pointers in again are just
  // compared with the new ones and not followed, since the old cells may be gone.
  std::vector<std::vector<std::string>> reused;
  for (TileCell* cell : again) reused.push_back(looks(cell));

  // The argument asks for new cells, which the comparison by address below confirms.
  window_->render_tiles(true);
  std::vector<TileCell*> fresh = cells();
  ASSERT_EQ(fresh.size(), 40u);
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(fresh[i], again[i]);
    EXPECT_EQ(looks(fresh[i]), reused[i]);
  }
  // Reused and new cells would also agree if both had lost the choice, so it is checked against
  // the two toggles made above.
  EXPECT_FALSE(cells()[2]->chosen());
  EXPECT_FALSE(cells()[5]->chosen());
  EXPECT_TRUE(cells()[4]->chosen());
}

TEST_F(TileGridTest, ArrowsFollowThePageAfterCellsComeBack) {
  open_with(numbered_records(45));
  window_->next_page();
  window_->previous_page();
  ASSERT_EQ(cells().size(), 40u);
  cells()[0]->setFocus();
  // Thirty-nine steps to the right pass through the whole page, row ends included. The focus has
  // to follow the order on the page, whatever order the set-aside cells were taken back in. The
  // first miss ends the test, as later steps would start from the wrong tile.
  for (std::size_t i = 1; i < 40; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    ASSERT_EQ(QApplication::focusWidget(), cells()[i]) << i;
  }
}

TEST_F(TileGridTest, CellsBuiltWhileTheScanRunsShowItsResult) {
  write_settings(R"({"language": "en"})");
  std::vector<TabRecord> records = numbered_records(45);
  Gate gate;
  // The scan waits at the gate, which gives the window time to build a page of cells with no
  // records to show.
  scan_hook_ = [&](const ScanOptions&) {
    gate.wait();
    return records;
  };
  // The gate is still shut, so opening must not wait for records; the test waits for the spare
  // cells itself.
  open_window(false);
  ASSERT_TRUE(wait_until([&] {
    return scans_started_.load() == 1 &&
           window_->canvas()->spare_cells() == static_cast<std::size_t>(PAGE_SIZE);
  }));
  // Looked up as children of the tile area, because cells() lists the tiles on show and is still
  // empty.
  QList<TileCell*> built = window_->canvas()->tile_area()->findChildren<TileCell*>();
  ASSERT_EQ(built.size(), PAGE_SIZE);
  for (TileCell* cell : built) EXPECT_FALSE(cell->isVisible());
  EXPECT_TRUE(cells().empty());
  gate.open();
  ASSERT_TRUE(wait_until([&] { return !window_->records().empty() && !loading(); }));
  ASSERT_EQ(cells().size(), 40u);
  std::set<TileCell*> ahead(built.begin(), built.end());
  for (std::size_t i = 0; i < cells().size(); ++i) {
    SCOPED_TRACE(i);
    // Each tile on show has to be one of those built ahead, in whatever order they were taken.
    EXPECT_EQ(ahead.count(cells()[i]), 1u);
    EXPECT_TRUE(cells()[i]->isVisible());
    EXPECT_EQ(cells()[i]->record().url(), records[i].url());
    EXPECT_EQ(cells()[i]->accessibleName().toStdString(),
              records[i].title() + ", " + local_clock_text(records[i].visited_at()) + ", Selected");
  }
  // The first page of 45 records needs 40 tiles, exactly what was built ahead, so no spare is
  // left.
  EXPECT_EQ(window_->canvas()->spare_cells(), 0u);
}

TEST_F(TileGridTest, OpenTooltipFollowsTheChoice) {
  open_with({make_record("https://a.example/x", "Alpha", 1)});
  TileCell* cell = cells().at(0);
  auto* tip = cell->title_label()->findChild<ToolTip*>();
  ASSERT_NE(tip, nullptr);
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(cell->title_label(), &enter);
  ASSERT_NE(tip->popup(), nullptr);
  window_->toggle(window_->records()[0].key());
  // The tip belongs to this cell, so the cell has to be the same one before tip is used again.
  ASSERT_EQ(cells().at(0), cell);
  ASSERT_NE(tip->popup(), nullptr);
  // The choice is the fourth line. value() gives an empty string for a line that is not there, so
  // a shorter text fails the comparison instead of reaching past the list.
  EXPECT_EQ(tip->popup()->text().split('\n').value(3), "Not selected");
  EXPECT_EQ(tip->text(), tip->popup()->text());
}

TEST_F(TileGridTest, FittedPicturesAreReusedUntilTheCaptureChanges) {
  std::vector<TabRecord> records = numbered_records(2);
  write_capture(records[0].url(), QColor("#208020"));
  open_with(records);
  // Fetches the tile on each call, so it reads what is shown now even after a rebuild. The point
  // lies well inside the picture of 266 x 150.
  auto centre = [&] { return colour_at(cells()[0]->picture_label(), 100, 70); };
  EXPECT_EQ(centre(), QColor("#208020"));
  std::size_t entries = window_->picture_cache().entries();
  // Two tiles and one entry: the tile on its placeholder adds none.
  EXPECT_EQ(entries, 1u);
  window_->toggle(records[0].key());  // rebuild: the cached fitting, now greyed
  EXPECT_NE(centre(), QColor("#208020"));
  window_->toggle(records[0].key());
  EXPECT_EQ(centre(), QColor("#208020"));
  // Neither the greyed look nor the way back added an entry, so a change of choice works from the
  // one fitted picture.
  EXPECT_EQ(window_->picture_cache().entries(), entries);
  // A new capture of the same address replaces the fitted picture.
  std::filesystem::path file = write_capture(records[0].url(), QColor("#802020"));
  // Two writes close together can get the same file time. Moving it 2 s ahead makes the new
  // capture differ from the one already fitted, whatever the resolution of the clock.
  std::filesystem::last_write_time(
      file, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(2));
  window_->render_tiles();
  EXPECT_EQ(centre(), QColor("#802020"));
}

}  // namespace
}  // namespace tabfinch::test
