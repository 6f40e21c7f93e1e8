#pragma once
// The window rules and the platform calls beneath them, for the chrome units
// themselves and their tests (the Windows test program included).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chrome/browser_programs.h"
#include "chrome/browser_windows.h"
#include "chrome/instance_guard.h"
#include "chrome/process_tree.h"
#include "chrome/processes.h"
#include "chrome/tab_addresses.h"

namespace tabfinch {

// An accepted window: handle, process id, trimmed title and its browser.
struct WindowEntry {
  std::int64_t handle = 0;
  std::int64_t process_id = 0;
  std::string title;
  BrowserId browser{};
  bool operator==(const WindowEntry&) const = default;
};

// The accepted windows in enumeration order.
std::vector<WindowEntry> window_handles();
// The number of tabs of a window, absent when none is found (never 0).
[[nodiscard]] std::optional<int> window_tab_count(std::int64_t handle);

// `windows` with the given foreground handle (0: none); pure, for tests.
[[nodiscard]] std::optional<BrowserWindow> recommended_window_given(const std::vector<BrowserWindow>& windows,
                                                std::int64_t foreground);

// A visible window of the browser class, as the system reports it.
struct BrowserClassWindow {
  std::int64_t handle = 0;
  std::int64_t process_id = 0;
  std::string title;  // untrimmed
};

// Applies the process-image and title rules to the visible windows of the
// browser class; `image_of` gives a process's image path or absent.
std::vector<WindowEntry> accept_windows(
    const std::vector<BrowserClassWindow>& windows,
    const std::function<std::optional<std::string>(std::int64_t)>& image_of);
// A variable of the environment, absent when unset or empty.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view)>;
// The browser whose process runs from `image_path`: a row whose executable is
// the path's last component and one of whose install folders (the folder of
// an install place, below its variable's value) holds the path, compared
// folder by folder from the start as Windows compares names ("/" read as
// "\\"); of folders inside one another, the deepest. Absent for any image
// in no install folder: a chrome.exe in Downloads, another channel's
// (Canary, Beta, Dev, Chrome for Testing), a program under a folder merely
// named like a browser's, and the Electron programs that share the window
// class are no browser, so their windows are neither listed nor closed.
[[nodiscard]] std::optional<BrowserId> browser_of_image(std::string_view image_path,
                                                        const EnvironmentLookup& variable);
// The same with the variables of this process (windows_environment).
[[nodiscard]] std::optional<BrowserId> browser_of_image(std::string_view image_path);
// Whether an image path belongs to a browser of the table.
[[nodiscard]] bool is_browser_image(std::string_view image_path);
// A variable of the environment by Windows' rules: its name in any letter
// case; empty counts as unset.
[[nodiscard]] std::optional<std::string> windows_environment(std::string_view name);
// The titles of one window's tabs: trimmed, unreadable and empty ones left out.
std::vector<std::string> tab_titles_from(const std::vector<std::optional<std::string>>& names);

// ---------------------------------------------------------------- platform calls

// Visible top-level windows whose class is exactly a table row's window class.
std::vector<BrowserClassWindow> browser_class_windows();
// The path of a process's image, or absent.
[[nodiscard]] std::optional<std::string> process_executable(std::int64_t process_id);
// The tab elements of a window found through UI Automation: one entry per
// tab, with its name when `read_names` is set (absent when it cannot be
// read). Any failure of the search itself gives an empty list.
std::vector<std::optional<std::string>> browser_tabs(std::int64_t handle, bool read_names);
// The foreground window's handle, 0 when there is none.
std::int64_t foreground_window();
// Posts WM_CLOSE without waiting; the result is not examined.
void post_close_message(std::int64_t handle);
// ---------------------------------------------------------------- restoring

// The same with the platform calls given, for tests.
[[nodiscard]] bool close_other_windows_with(const BrowserWindow& keep, const std::vector<BrowserWindow>& windows,
                          double timeout_seconds,
                          const std::function<void(std::int64_t)>& post_close,
                          const std::function<std::vector<BrowserWindow>()>& enumerate,
                          double poll_interval_seconds = CLOSE_POLL_INTERVAL_SECONDS);

// The batches `open_tabs` starts one process for each.
std::vector<std::vector<std::string>> tab_batches(const std::vector<std::string>& urls);

// The command line of `argv` by the standard Windows rules, parsed back into
// the same arguments by CommandLineToArgvW and the C runtime: the program in
// quotes, then each argument in quotes with its quotes and the backslashes
// before them escaped. ValueError for a program path holding a quote or an
// argument holding a NUL character, which no command line can carry.
std::string windows_command_line(const std::vector<std::string>& argv);

}  // namespace tabfinch
