#pragma once
// What the window does outside itself: scans, captures, the update check and
// handing addresses to programs. The defaults call the real functions; tests
// replace single operations.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/updates.h"
#include "chrome/browser_windows.h"
#include "chrome/restore_windows.h"
#include "model/models.h"
#include "scan/scan.h"

namespace tabfinch {

struct GuiOperations {
  // Scan thread: the open tabs' titles of each browser, then the scan itself.
  std::function<std::vector<BrowserTabTitles>()> current_titles;
  std::function<ScanResult(const ScanOptions&)> scan;
  // GUI thread: the profiles for the chooser.
  std::function<std::vector<BrowserProfile>()> profiles;
  // Preview worker: one screenshot into the cache.
  std::function<std::optional<std::filesystem::path>(const std::string& url)> capture;
  // GUI thread: how many captures run at once.
  std::function<int()> capture_slots;
  // Update thread: the whole check (identity, state file, network).
  std::function<UpdateStatus()> check_update;
  // The system's default handler for an http(s) address, or a file URI;
  // false when the system could not hand it over.
  std::function<bool(const std::string& url)> open_external;
  // The browser that takes the previews, or absent.
  std::function<std::optional<std::filesystem::path>()> preview_browser;
  // The browser data folders looked in when none of them exists, else none.
  std::function<std::vector<std::filesystem::path>()> missing_data_folders;
  // Restoring: addresses handed to a browser of the table as new tabs, the
  // windows of every browser and closing the others of one browser.
  std::function<void(BrowserId browser, const std::vector<std::string>& urls)> hand_to_browser;
  std::function<std::vector<BrowserWindow>()> browser_windows;
  std::function<bool(const BrowserWindow& keep, const std::vector<BrowserWindow>& windows)>
      close_other_windows;
  // Restoring as it was (a background thread: waiting for the extension's
  // report takes up to a minute).
  std::function<AsItWasOutcome(const WindowsPlan& plan)> restore_as_it_was;
  // The companion extension's folder as shipped (it may be missing).
  std::function<std::filesystem::path()> extension_folder;
  // The first browser of the table whose executable is installed.
  std::function<std::optional<BrowserId>()> installed_browser;
  // Starting a program by its path with arguments, never awaited (the file
  // manager, chrome.exe).
  std::function<void(const std::string& program, const std::vector<std::string>& args)>
      start_program;
};

// Every operation set to the real one.
GuiOperations default_gui_operations();

// `given` with its empty operations filled from the defaults.
GuiOperations complete_operations(GuiOperations given);

}  // namespace tabfinch
