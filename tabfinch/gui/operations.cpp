#include "gui/operations.h"

#include "chrome/browser_programs.h"
#include "chrome/processes.h"
#include "chrome/tab_addresses.h"
#include "model/browsers.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "app/identity.h"
#include "app/program.h"
#include "gui/gui.h"
#include "previews/previews.h"
#include "sources/history.h"

namespace tabfinch {

namespace {

UpdateStatus run_update_check() {
  try {
    std::string token = installation_token(ensure_installation_identity());
    return check_for_update(VERSION, token);
  } catch (const std::exception& error) {
    UpdateStatus status;
    status.state = UpdateState::UNAVAILABLE;
    status.error = error.what();
    return status;
  } catch (...) {
    UpdateStatus status;
    status.state = UpdateState::UNAVAILABLE;
    status.error = "unknown error";
    return status;
  }
}

// The "extension" folder beside the executable (links resolved), else the
// source tree's for development builds.
std::filesystem::path shipped_extension_folder() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::canonical(
      std::filesystem::path(QCoreApplication::applicationFilePath().toStdU16String()), error);
  std::filesystem::path beside = executable.parent_path() / "extension";
  if (!error && std::filesystem::is_directory(beside, error)) return beside;
  std::filesystem::path source = resource_path("extension");
  if (std::filesystem::is_directory(source, error)) return source;
  return beside;
}

}  // namespace

GuiOperations default_gui_operations() {
  GuiOperations ops;
  ops.current_titles = [] { return enumerate_tab_titles_by_browser(); };
  ops.scan = [](const ScanOptions& options) { return scan_tabs(options); };
  ops.profiles = [] { return detect_profiles(); };
  // One browser kept for the window's captures, ended when the window closes.
  ops.capture = [](const std::string& url) { return capture_preview_in_engine(url); };
  ops.capture_slots = [] { return engine_capture_slots(); };
  ops.check_update = run_update_check;
  ops.open_external = [](const std::string& url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::TolerantMode));
  };
  ops.preview_browser = [] { return find_preview_browser(); };
  ops.missing_data_folders = [] { return missing_data_roots(); };
  ops.hand_to_browser = [](BrowserId browser, const std::vector<std::string>& urls) {
    open_browser_tabs(browser, urls);
  };
  ops.browser_windows = [] { return enumerate_browser_windows(); };
  ops.installed_browser = first_installed_browser;
  ops.close_other_windows = [](const BrowserWindow& keep, const std::vector<BrowserWindow>& windows) {
    return tabfinch::close_other_windows(keep, windows);
  };
  ops.restore_as_it_was = [](const WindowsPlan& plan) {
    return restore_as_it_was_with(plan, default_as_it_was_operations());
  };
  ops.extension_folder = shipped_extension_folder;
  ops.start_program = [](const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    start_process(argv);
  };
  return ops;
}

GuiOperations complete_operations(GuiOperations given) {
  GuiOperations defaults = default_gui_operations();
  auto fill = [](auto& slot, auto& fallback) {
    if (!slot) slot = std::move(fallback);
  };
  fill(given.current_titles, defaults.current_titles);
  fill(given.scan, defaults.scan);
  fill(given.profiles, defaults.profiles);
  fill(given.capture, defaults.capture);
  fill(given.capture_slots, defaults.capture_slots);
  fill(given.check_update, defaults.check_update);
  fill(given.open_external, defaults.open_external);
  fill(given.preview_browser, defaults.preview_browser);
  fill(given.missing_data_folders, defaults.missing_data_folders);
  fill(given.hand_to_browser, defaults.hand_to_browser);
  fill(given.browser_windows, defaults.browser_windows);
  fill(given.installed_browser, defaults.installed_browser);
  fill(given.close_other_windows, defaults.close_other_windows);
  fill(given.restore_as_it_was, defaults.restore_as_it_was);
  fill(given.extension_folder, defaults.extension_folder);
  fill(given.start_program, defaults.start_program);
  return given;
}

}  // namespace tabfinch
