// The window at other display scales and with a face whose glyph boxes are
// far taller than its lines (what a system without Segoe UI may hand out):
// every field, button and tile still shows its text whole. Each scale runs
// in a process of its own, since the toolkit reads it once per process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "gui_test_base.h"
#include "support/files.h"

namespace tabfinch::test {
namespace {

class ScaledWindow : public GuiTest {};

// Run by TextsFitAtEveryScale in a child process with the scale and the font
// configuration set; alone it checks the window at this process's scale.
TEST_F(ScaledWindow, DISABLED_EveryTextFitsItsControl) {
  write_settings(R"({"language": "de"})");
  scan_result_ = numbered_records(45);
  open_window();
  // A missing Segoe UI is not left to the toolkit's choice, which here is the
  // mathematical face.
  for (QWidget* widget : {static_cast<QWidget*>(window_.get()),
                          static_cast<QWidget*>(window_->hours_spin()),
                          static_cast<QWidget*>(window_->search_field())}) {
    EXPECT_NE(QFontInfo(widget->font()).family().toStdString(), "DejaVu Math TeX Gyre")
        << widget->objectName().toStdString();
  }
  int checked = 0;
  for (QWidget* widget : window_->findChildren<QWidget*>()) {
    if (!widget->isVisible()) continue;
    QFontMetrics metrics = widget->fontMetrics();
    std::string name = std::string(widget->metaObject()->className()) + " " +
                       widget->objectName().toStdString();
    if (auto* field = qobject_cast<QLineEdit*>(widget)) {
      // A line edit centres its line by the glyph box of its text.
      QString text = field->text().isEmpty() ? field->placeholderText() : field->text();
      int needed = std::max(metrics.height(), metrics.boundingRect(text).height());
      EXPECT_LE(needed, field->contentsRect().height()) << name;
      ++checked;
    } else if (qobject_cast<QPushButton*>(widget) != nullptr ||
               qobject_cast<QComboBox*>(widget) != nullptr ||
               (qobject_cast<QLabel*>(widget) != nullptr &&
                !static_cast<QLabel*>(widget)->text().isEmpty())) {
      EXPECT_LE(metrics.height(), widget->contentsRect().height()) << name;
      ++checked;
    }
  }
  EXPECT_GT(checked, 40 * 2 + 10);
}

TEST(Scaling, TextsFitAtEveryScale) {
  TempFolder temp;
  // Segoe UI, wherever asked for, is the mathematical face from tests/data.
  std::filesystem::path config = temp.path() / "fonts.conf";
  write_file(config, "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                     "<fontconfig>\n"
                     "  <include ignore_missing=\"no\">/etc/fonts/fonts.conf</include>\n"
                     "  <dir>" TABFINCH_SOURCE_DIR "/tests/data/fonts</dir>\n"
                     "  <cachedir>" + temp.path().string() + "/cache</cachedir>\n"
                     "  <match target=\"pattern\"><test name=\"family\"><string>Segoe UI</string></test>\n"
                     "    <edit name=\"family\" mode=\"assign\" binding=\"strong\">"
                     "<string>DejaVu Math TeX Gyre</string></edit></match>\n"
                     "</fontconfig>\n");
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const char* factor : {"1", "1.5", "2"}) {
    SCOPED_TRACE(factor);
    pid_t child = fork();
    if (child == 0) {
      setenv("QT_SCALE_FACTOR", factor, 1);
      setenv("FONTCONFIG_FILE", config.c_str(), 1);
      execl(self.c_str(), self.c_str(), "--gtest_also_run_disabled_tests",
            "--gtest_filter=ScaledWindow.DISABLED_EveryTextFitsItsControl",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(child, 0);
    // A window that never settles fails here instead of holding up the run.
    int status = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ended == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "the window at scale " << factor << " did not finish within 120 s";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
}

}  // namespace
}  // namespace tabfinch::test
