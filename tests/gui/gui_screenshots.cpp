// Screenshots of the real window for docs/screenshots: run under a real X
// display (xvfb-run) with LOCALAPPDATA pointing at a Chrome profile copy.
// Usage: gui_screenshots <output folder> [seconds to wait for previews]
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "gui/dialogs.h"
#include "gui/main_window.h"
#include "gui/operations.h"
#include "gui/tile_grid.h"
#include "gui/tooltip.h"
#include "previews/previews.h"

namespace {

using tabfinch::Dialogs;
using tabfinch::TabfinchApp;

// Answers every box with "no" and reports it; while `shots` names files, each
// box is shown and photographed into the next of them, and questions take
// the next of `answers`.
class QuietDialogs : public Dialogs {
 public:
  std::deque<std::filesystem::path> shots;
  std::deque<bool> answers;
  QWidget* owner = nullptr;

  void show_message(Icon icon, const std::string& title, const std::string& text) override {
    std::fprintf(stderr, "[box] %s: %s\n", title.c_str(), text.c_str());
    photograph(icon, title, text, false);
  }
  bool ask_yes_no(Icon icon, const std::string& title, const std::string& text) override {
    std::fprintf(stderr, "[question] %s: %s\n", title.c_str(), text.c_str());
    photograph(icon, title, text, true);
    if (answers.empty()) return false;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::optional<std::filesystem::path> ask_save_path(const std::string&, const std::string&,
                                                     const std::string&) override {
    return std::nullopt;
  }

 private:
  void photograph(Icon icon, const std::string& title, const std::string& text, bool question);
};

void QuietDialogs::photograph(Icon icon, const std::string& title, const std::string& text,
                              bool question) {
  if (shots.empty()) return;
  std::filesystem::path file = shots.front();
  shots.pop_front();
  std::unique_ptr<QMessageBox> box = tabfinch::make_message_box(icon, title, text, question, owner);
  box->show();
  QTest::qWait(300);
  box->grab().save(QString::fromStdString(file.string()), "PNG");
  std::fprintf(stderr, "wrote %s\n", file.string().c_str());
  box->close();
}

bool wait_until(const std::function<bool()>& done, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QTest::qWait(20);
  }
  return true;
}

void shoot(TabfinchApp& window, const std::filesystem::path& file) {
  QTest::qWait(300);  // the re-layout after any resize
  QApplication::processEvents();
  window.grab().save(QString::fromStdString(file.string()), "PNG");
  std::fprintf(stderr, "wrote %s\n", file.string().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_screenshots <folder> [preview seconds]\n");
    return 2;
  }
  std::filesystem::path out = argv[1];
  int preview_seconds = argc > 2 ? std::stoi(argv[2]) : 120;
  std::filesystem::create_directories(out);
  QApplication application(argc, argv);
  // Restoring and the tab logger set-up go no further than their boxes: two
  // Chrome windows that will not close, and no program is started.
  tabfinch::GuiOperations ops;
  ops.browser_windows = [] {
    return std::vector<tabfinch::BrowserWindow>{{1, 1, "Inbox \u2013 Mail \u2013 Google Chrome", 12},
                                               {2, 1, "New Tab \u2013 Google Chrome", 1}};
  };
  ops.close_other_windows = [](const tabfinch::BrowserWindow&,
                               const std::vector<tabfinch::BrowserWindow>&) { return false; };
  ops.hand_to_browser = [](tabfinch::BrowserId, const std::vector<std::string>&) {};
  ops.start_program = [](const std::string&, const std::vector<std::string>&) {};
  ops.open_external = [](const std::string&) { return true; };
  auto quiet = std::make_unique<QuietDialogs>();
  QuietDialogs* dialogs = quiet.get();
  auto* window = new TabfinchApp(ops, std::move(quiet));
  dialogs->owner = window;
  window->show();
  if (!wait_until([&] { return window->scan_generation() >= 1 && !window->records().empty(); },
                  60)) {
    std::fprintf(stderr, "no scan result\n");
  }
  wait_until([&] { return window->preview_pending().empty(); }, preview_seconds);
  window->render_tiles();
  // Two tiles not chosen, to show both looks.
  if (window->records().size() > 3) {
    window->toggle(window->records()[1].key());
    window->toggle(window->records()[3].key());
  }
  std::string language = window->language();
  shoot(*window, out / ("window-" + language + "-medium.png"));
  // With several browsers' profiles: the chooser open on its groups, taken
  // from the screen, since the list is a window of its own.
  QComboBox* chooser = window->profile_combo();
  if (chooser->count() > static_cast<int>(window->profile_labels().size())) {
    chooser->showPopup();
    QTest::qWait(300);
    QRect area = window->frameGeometry().united(chooser->view()->window()->frameGeometry());
    QPixmap screen = window->screen()->grabWindow(0, area.x(), area.y(), area.width(),
                                                  area.height());
    std::filesystem::path file = out / ("window-" + language + "-browsers.png");
    screen.save(QString::fromStdString(file.string()), "PNG");
    std::fprintf(stderr, "wrote %s\n", file.string().c_str());
    chooser->hidePopup();
  }
  // Two tiles enlarged, to look at the details; the second has the focus.
  window->activateWindow();
  if (window->canvas()->cells().size() > 1) window->canvas()->cells()[1]->setFocus();
  QTest::qWait(100);
  for (int i = 0; i < 2 && i < static_cast<int>(window->canvas()->cells().size()); ++i) {
    QWidget* cell = window->canvas()->cells()[i];
    QPixmap zoomed = cell->grab();
    zoomed = zoomed.scaled(zoomed.size() * 3, Qt::KeepAspectRatio, Qt::FastTransformation);
    zoomed.save(
        QString::fromStdString((out / ("tile-" + std::to_string(i) + "-zoom.png")).string()));
  }
  // The tooltip of the second tile's title bar.
  if (window->canvas()->cells().size() > 1) {
    QWidget* title = window->canvas()->cells()[1]->title_label();
    if (auto* tip = title->findChild<tabfinch::ToolTip*>(QString(), Qt::FindDirectChildrenOnly)) {
      tip->show_popup();
      QTest::qWait(100);
      if (tip->popup()) {
        std::filesystem::path file = out / ("tile-tooltip-" + language + ".png");
        tip->popup()->grab().save(QString::fromStdString(file.string()), "PNG");
        std::fprintf(stderr, "wrote %s\n", file.string().c_str());
      }
      tip->hide_popup();
    }
  }
  window->tile_size_changed("small");
  shoot(*window, out / ("window-" + language + "-small.png"));
  window->tile_size_changed("large");
  shoot(*window, out / ("window-" + language + "-large.png"));
  window->tile_size_changed("medium");
  window->toggle_view_mode();
  shoot(*window, out / ("window-" + language + "-domain.png"));
  window->toggle_view_mode();
  window->set_language(language == "de" ? "en" : "de");
  shoot(*window, out / ("window-" + window->language() + "-medium.png"));
  window->set_search_text("rocket");
  shoot(*window, out / ("window-" + window->language() + "-search.png"));
  window->set_search_text("");
  // The boxes of restoring, the tab logger set-up and the help, in both languages.
  for (int round = 0; round < 2; ++round) {
    std::string shown = window->language();
    dialogs->shots = {out / ("box-confirm-" + shown + ".png"),
                      out / ("box-windows-" + shown + ".png")};
    dialogs->answers = {true, false};
    window->apply_selected();
    // Restoring as it was: only its question (answered No, nothing starts).
    dialogs->shots = {out / ("box-restore-" + shown + ".png")};
    dialogs->answers = {false};
    window->restore_selected();
    dialogs->shots = {out / ("box-logger-" + shown + ".png")};
    window->open_logger_setup();
    dialogs->shots = {out / ("box-help-" + shown + ".png")};
    window->show_help();
    window->set_language(shown == "de" ? "en" : "de");
  }
  dialogs->shots.clear();
  window->set_language(language);
  window->close();
  tabfinch::shutdown_capture_engine();
  return 0;
}
