// The window closed while one of its boxes is open (SIGTERM, logoff, or a
// close from the box's own event loop): the box ends as cancelled, nothing
// more happens, and the window goes once the code that opened the box has
// returned. The platform's own boxes, not the test's answers.
#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QLabel>
#include <QLineEdit>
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
    // The window must outlive the code that opened the box: it goes only in
    // the event loop after that code has returned.
    bool gone_while_open = false;
    bool opening = true;
    QObject::connect(window, &QObject::destroyed, &watch, [&] { gone_while_open = opening; });
    c.open(*window);
    opening = false;
    watch.stop();
    EXPECT_TRUE(box_seen);
    EXPECT_FALSE(gone_while_open) << "the window went under the code that opened the box";
    ASSERT_TRUE(wait_until([&] { return alive.isNull(); }));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(started_.empty()) << "a program started after the window closed";
    EXPECT_TRUE(handed_to_chrome_.empty());
    ASSERT_TRUE(wait_until([] { return running_background_threads() <= 1; }));
  }
}

// What did not happen is said: once, in a line of the window, in its language.
TEST_F(BoxesTest, NoticesSayWhatDidNotHappen) {
  preview_browser_ = std::nullopt;
  missing_data_folders_ = {temp_.path() / "Google" / "Chrome" / "User Data"};
  open_window();
  QLabel* notice = window_->notice_label();
  ASSERT_NE(notice, nullptr);
  ASSERT_TRUE(wait_until([&] { return notice->text().count('\n') == 1; }));
  EXPECT_TRUE(notice->isVisible());
  std::string text = notice->text().toStdString();
  // Every browser that the search takes is named.
  EXPECT_NE(text.find("Previews need Microsoft Edge, Google Chrome, Chromium or Brave; none"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("msedge.exe, chrome.exe"), std::string::npos) << text;
  EXPECT_NE(text.find("No Chrome data folder was found at " + missing_data_folders_[0].string()),
            std::string::npos)
      << text;
  // The status keeps its text; another scan says nothing more.
  EXPECT_EQ(status(), "3 tabs shown \u00b7 3 selected \u00b7 Page 1/1");
  rescan(numbered_records(3, "again"));
  EXPECT_EQ(notice->text().toStdString(), text);
  trigger("german");
  ASSERT_TRUE(wait_until([&] { return window_->language() == "de"; }));
  std::string german = window_->notice_label()->text().toStdString();
  EXPECT_NE(german.find("Vorschauen"), std::string::npos) << german;
  EXPECT_NE(german.find("Chrome-Datenordner"), std::string::npos) << german;
}

TEST_F(BoxesTest, NoNoticeWhenBrowserAndFolderAreThere) {
  open_window();
  EXPECT_FALSE(window_->notice_label()->isVisible());
  EXPECT_TRUE(window_->notice_label()->text().isEmpty());
}

TEST_F(BoxesTest, AWebsiteTheSystemCannotOpenIsSaid) {
  open_external_works_ = false;
  open_window();
  trigger("website");
  ASSERT_EQ(opened_external_.size(), 1u);
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->shown[0].icon, Dialogs::Icon::kWarning);
  EXPECT_EQ(dialogs_->shown[0].text, "The website could not be opened:\n" + opened_external_[0]);
}

// The real boxes: the export dialog suggests a dated name, the logger set-up
// box lets the folder's path be selected and copied, and a tile's tooltip
// goes when a box opens.
TEST_F(BoxesTest, RealBoxesSuggestANameLetThePathBeCopiedAndHideTooltips) {
  window_ = std::make_unique<TabfinchApp>(fake_operations(), nullptr);
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  ASSERT_TRUE(wait_until([&] { return window_->records().size() == 3 && !loading(); }));
  auto when_open = [&](const std::function<void(QWidget*)>& act) {
    auto done = std::make_shared<bool>(false);
    auto* watch = new QTimer(window_.get());
    watch->setInterval(5);
    QObject::connect(watch, &QTimer::timeout, [watch, done, act] {
      QWidget* box = QApplication::activeModalWidget();
      if (box == nullptr || !box->isVisible() || *done) return;
      *done = true;
      watch->stop();
      act(box);
      watch->deleteLater();
    });
    watch->start();
    return done;
  };

  std::string expected_name =
      "tabs-" + QDate::currentDate().toString(Qt::ISODate).toStdString() + ".json";
  // The dialog opens in the user's Documents, whatever the current folder.
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  ASSERT_FALSE(documents.isEmpty());
  ASSERT_TRUE(QDir().mkpath(documents));
  std::string suggested;
  QString opened_in;
  auto seen = when_open([&](QWidget* box) {
    auto* dialog = qobject_cast<QFileDialog*>(box);
    ASSERT_NE(dialog, nullptr);
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    suggested = name->text().toStdString();
    opened_in = dialog->directory().absolutePath();
    dialog->reject();
  });
  trigger("export_json");
  EXPECT_TRUE(*seen);
  EXPECT_EQ(suggested, expected_name);
  EXPECT_EQ(opened_in, QDir(documents).absolutePath());

  std::string copied;
  std::string selected;
  seen = when_open([&](QWidget* box) {
    auto* text = box->findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(text, nullptr);
    text->setFocus(Qt::TabFocusReason);
    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    selected = text->selectedText().toStdString();
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    copied = QGuiApplication::clipboard()->text().toStdString();
    static_cast<QDialog*>(box)->accept();
  });
  trigger("logger_setup");
  EXPECT_TRUE(*seen);
  EXPECT_NE(selected.find(extension_folder_.string()), std::string::npos) << selected;
  EXPECT_NE(copied.find(extension_folder_.string()), std::string::npos) << copied;

  // A tooltip shown over a tile goes when the About box opens.
  ToolTip* tip = cells().at(0)->findChild<ToolTip*>();
  ASSERT_NE(tip, nullptr);
  tip->show_popup();
  ASSERT_NE(tip->popup(), nullptr);
  bool tip_gone = false;
  seen = when_open([&](QWidget* box) {
    QApplication::processEvents();
    tip_gone = tip->popup() == nullptr;
    static_cast<QDialog*>(box)->accept();
  });
  trigger("about");
  EXPECT_TRUE(*seen);
  EXPECT_TRUE(tip_gone);
}

}  // namespace
}  // namespace tabfinch::test
