#include "gui/gui.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QCoreApplication>
#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>
#include <QPalette>
#include <QtGui/qtguiglobal.h>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#ifndef _WIN32
#include <csignal>

#include <QSocketNotifier>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "app/i18n.h"
#include "gui/main_window.h"
#include "gui/style.h"
#include "gui/threads.h"
#include "previews/previews.h"
#include "support/text.h"

namespace tabfinch {

namespace {

// How long the captures running at close may take to clean up once their
// browsers have been ended (a signal and a folder removal each).
constexpr std::chrono::milliseconds PREVIEW_CLEAN_UP_TIME{1500};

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

#ifndef _WIN32
// A desktop session ends its programs with SIGTERM (Ctrl+C in a terminal sends
// SIGINT): both close the window as its close button would, so settings are
// kept and queued captures are cancelled. The handler only writes a byte.
int signal_pipe[2] = {-1, -1};

void on_close_signal(int) {
  char byte = 1;
  [[maybe_unused]] ssize_t written = ::write(signal_pipe[1], &byte, 1);
}

void close_window_on_signals(QWidget* window) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, window);
  QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
    char byte = 0;
    [[maybe_unused]] ssize_t got = ::read(signal_pipe[0], &byte, 1);
    window->close();
  });
  struct sigaction action {};
  action.sa_handler = on_close_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}
#endif

}  // namespace

std::filesystem::path resource_path(const std::filesystem::path& relative) {
  std::error_code error;
  std::filesystem::path installed = executable_folder();
  if (!installed.empty() && std::filesystem::is_directory(installed / "assets", error)) {
    return installed / relative;
  }
  return std::filesystem::path(TABFINCH_RESOURCE_SOURCE_DIR) / relative;
}

void use_toolkit_language(const std::string& language) {
  // The toolkit's own words (Yes, No, OK, Cancel, the file dialog) in the
  // window's language: a "translations" folder beside the program (as Qt's
  // deployment tool lays it out on Windows), else Qt's installed ones.
  static QTranslator* translator = nullptr;
  if (translator != nullptr) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
    translator = nullptr;
  }
  if (language == "en") return;
  auto* loaded = new QTranslator;
  QString name = QString::fromStdString("qtbase_" + language);
  QString beside = QString::fromStdU16String(executable_folder().u16string()) + "/translations";
  if (loaded->load(name, beside) ||
      loaded->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(loaded);
    translator = loaded;
  } else {
    delete loaded;
  }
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
  QFont font = style::window_font();
  QApplication::setFont(font);
  window->setFont(font);
  window->setStyleSheet(style::window_style_sheet());
}

QString style::font_family() {
  static const QString family = [] {
    // A face serves when the system has it and its glyphs fit its own lines.
    // A missing face left to the toolkit came out under Wine as a
    // mathematical face with glyph boxes four times its line height, and
    // line edits centred their text out of sight.
    const QStringList installed = QFontDatabase::families();
    auto usable = [&](const QString& name) {
      if (name.isEmpty() || !installed.contains(name, Qt::CaseInsensitive)) return false;
      QFontMetrics metrics(QFont(name, 9));
      return metrics.boundingRect(QStringLiteral("Hg24")).height() <= metrics.height() + 1;
    };
    QStringList candidates{QString(FONT_FAMILY),
                           QFontDatabase::systemFont(QFontDatabase::GeneralFont).family(),
                           QStringLiteral("Tahoma"), QStringLiteral("Arial"),
                           QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"),
                           QStringLiteral("Liberation Sans")};
    for (const QString& name : candidates) {
      if (usable(name)) return name;
    }
    return QString(FONT_FAMILY);
  }();
  return family;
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
  // Wayland compositors match the window to its desktop entry (icon, name)
  // by this id; X11 uses the class name, which argv[0] gives.
  QGuiApplication::setDesktopFileName(QStringLiteral("com.veskaro.tabfinch"));
  TabfinchApp* window = nullptr;
  try {
    window = new TabfinchApp;
  } catch (const std::exception& error) {
    // Nothing of the window can run; the user still hears why.
    std::string language = system_language();
    QMessageBox::critical(nullptr, QString::fromStdString(translate(language, "app_title")),
                          QString::fromStdString(translate(
                              language, "unexpected_error", {{"error", sanitize_utf8(error.what())}})));
    return 1;
  }
  QObject::connect(window, &QObject::destroyed, &application, &QCoreApplication::quit);
#if QT_CONFIG(sessionmanager)
  // Logoff or shutdown: the window closes as by its button, boxes included,
  // before the session ends the process.
  QObject::connect(&application, &QGuiApplication::commitDataRequest, window,
                   [window](QSessionManager&) { window->close(); });
#endif
#ifndef _WIN32
  close_window_on_signals(window);
#endif
  window->show();
  QApplication::exec();
  // The window is closed: its preview browser goes with it, and so do the
  // browsers of one-process captures. The captures then end at once,
  // removing their profiles and temporary pictures; they are waited for
  // only that long, so that the process (and with it the single-instance
  // guard) is gone within two seconds of the close. Scans and the update
  // check are not waited for.
  shutdown_capture_engine();
  wait_for_finishing_threads(PREVIEW_CLEAN_UP_TIME);
#ifdef _WIN32
  // Everything the window keeps was saved when it changed. Ending here skips
  // the DLLs' detach code, which can wait for ever on a lock that a thread
  // ended by the exit still held (a scan, say; seen under Wine).
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), 0);
#endif
  if (running_background_threads() > 0) {
    // A scan still runs on its own thread; the process ends now without
    // waiting for it, before static data goes away under it.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace tabfinch
