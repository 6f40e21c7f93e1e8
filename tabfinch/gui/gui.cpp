#include "gui/gui.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QCoreApplication>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include "cli/cli.h"
#include "gui/main_window.h"
#include "gui/threads.h"
#include "previews/previews.h"

namespace tabfinch {

namespace {

std::filesystem::path executable_folder() {
  if (QCoreApplication::instance() != nullptr) {
    return std::filesystem::path(QCoreApplication::applicationDirPath().toStdU16String());
  }
#ifndef _WIN32
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return self.parent_path();
#endif
  return {};
}

}  // namespace

std::filesystem::path resource_path(const std::filesystem::path& relative) {
  std::error_code error;
  std::filesystem::path installed = executable_folder();
  if (!installed.empty() && std::filesystem::is_directory(installed / "assets", error)) {
    return installed / relative;
  }
  return std::filesystem::path(TABFINCH_RESOURCE_SOURCE_DIR) / relative;
}

void configure_windows_style(QWidget* window) {
  static bool style_chosen = false;
  if (!style_chosen) {
    style_chosen = true;
    // The native Windows theme where the toolkit has it; otherwise the
    // default style stays.
    QStyle* style = QStyleFactory::create("windowsvista");
#ifdef _WIN32
    if (style == nullptr) style = QStyleFactory::create("Windows");
#endif
    if (style != nullptr) QApplication::setStyle(style);
  }
  QFont font("Segoe UI", 9);
  QApplication::setFont(font);
  window->setFont(font);
  window->setStyleSheet(
      "QPushButton { padding: 4px 7px; }"
      "QPushButton#apply_button { font-family: 'Segoe UI'; font-size: 17pt; font-weight: 600;"
      " padding: 11px 18px; }");
}

void set_colours(QWidget* widget, const char* background, const char* text) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, QColor(background));
  if (text != nullptr) palette.setColor(QPalette::WindowText, QColor(text));
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

int run_gui() {
  static int argc = 1;
  static char program[] = "tabfinch";
  static char* argv[] = {program, nullptr};
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  auto* window = new TabfinchApp;
  QObject::connect(window, &QObject::destroyed, &application, &QCoreApplication::quit);
  window->show();
  QApplication::exec();
  // The window is gone; a capture still running may finish (bounded by its
  // own time-out), scans and the update check are not waited for.
  wait_for_finishing_threads(std::chrono::milliseconds(
      static_cast<long long>((CAPTURE_TIMEOUT_SECONDS + 5.0) * 1000)));
  if (running_background_threads() > 0) {
    // A scan still runs on its own thread; the process ends now without
    // waiting for it, before static data goes away under it.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

void install_desktop_window() { set_desktop_window_launcher(run_gui); }

}  // namespace tabfinch
