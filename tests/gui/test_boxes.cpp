// The window closed while one of its boxes is open (SIGTERM, logoff, or a
// close from the box's own event loop): the box ends as cancelled, nothing
// more happens, and the window goes once the code that opened the box has
// returned. The platform's own boxes, not the test's answers.
#include <QApplication>
#include <QMenu>
#include <QPointer>

#include "gui_test_base.h"

namespace tabfinch::test {
namespace {

class BoxesTest : public GuiTest {
 protected:
  void SetUp() override {
    write_settings(R"({"language": "en"})");
    scan_result_ = numbered_records(3);
  }
};

TEST_F(BoxesTest, ClosingWhileABoxIsOpenEndsBoxAndWindow) {
  struct Case {
    std::string name;
    std::function<void(TabfinchApp&)> open;
  } cases[] = {
      {"information box", [](TabfinchApp& w) { w.show_about(); }},
      {"warning box",
       [](TabfinchApp& w) {
         w.set_hours_text("0");
         w.scan();
       }},
      {"error box",
       [this](TabfinchApp& w) {
         extension_folder_ = temp_.path() / "no-extension";
         w.open_logger_setup();
       }},
      {"information box before programs start", [](TabfinchApp& w) { w.open_logger_setup(); }},
      {"question box", [](TabfinchApp& w) { w.apply_selected(); }},
      {"save dialog", [](TabfinchApp& w) { w.export_selection("json"); }},
      {"tile menu",
       [](TabfinchApp& w) {
         TileCell* cell = w.canvas()->cells().at(0);
         QTest::mouseClick(cell->tile_frame(), Qt::RightButton, {}, QPoint(20, 20));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    extension_folder_ = std::filesystem::path(TABFINCH_SOURCE_DIR) / "extension";
    started_.clear();
    window_ = std::make_unique<TabfinchApp>(fake_operations(), nullptr);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    ASSERT_TRUE(wait_until([&] { return window_->records().size() == 3 && !loading(); }));
    TabfinchApp* window = window_.release();
    QPointer<TabfinchApp> alive(window);
    // From the box's own event loop: once it shows, the window is closed.
    bool box_seen = false;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      QWidget* box = QApplication::activeModalWidget();
      if (box == nullptr) box = QApplication::activePopupWidget();
      if (box == nullptr || !box->isVisible() || box_seen) return;
      box_seen = true;
      if (alive) alive->close();
    });
    watch.start();
    c.open(*window);
    watch.stop();
    EXPECT_TRUE(box_seen);
    ASSERT_TRUE(wait_until([&] { return alive.isNull(); }));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(started_.empty()) << "a program started after the window closed";
    EXPECT_TRUE(handed_to_chrome_.empty());
    ASSERT_TRUE(wait_until([] { return running_background_threads() <= 1; }));
  }
}

}  // namespace
}  // namespace tabfinch::test
