#pragma once
// Chrome's windows and the titles of their tabs, the single-instance guard,
// closing extra windows and handing addresses to Chrome.
//
// The platform units (chrome_windows_win32.cpp, chrome_windows_other.cpp)
// make the raw system calls; the rules applied to their results live in
// chrome_windows.cpp, which uses no platform API. None of these units
// include the program's heavier libraries, so the Windows test program can
// build them on their own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/models.h"

namespace tabfinch {

inline constexpr const char* BROWSER_WINDOW_CLASS = "Chrome_WidgetWin_1";
inline constexpr std::string_view BROWSER_EXECUTABLE = "chrome.exe";
inline constexpr std::uint32_t PROCESS_QUERY_LIMITED_INFORMATION_RIGHT = 0x1000;
inline constexpr std::uint32_t ERROR_ALREADY_EXISTS_CODE = 183;
inline constexpr std::uint32_t WM_CLOSE_MESSAGE = 16;
inline constexpr double DEFAULT_CLOSE_TIMEOUT_SECONDS = 8.0;
inline constexpr double CLOSE_POLL_INTERVAL_SECONDS = 0.25;
inline constexpr const char* NEW_TAB_ARGUMENT = "--new-tab";
inline constexpr std::size_t MAX_BATCH_CHARACTERS = 20000;
inline constexpr std::size_t BATCH_CHARACTERS_PER_ADDRESS = 3;

// ---------------------------------------------------------------- discovery

// The visible Chrome windows, in window enumeration order.
std::vector<ChromeWindow> enumerate_chrome_windows();
// Titles of all tabs of all visible Chrome windows, window by window and tab
// by tab, trimmed and not empty; repeated titles stay.
std::vector<std::string> enumerate_current_tab_titles();
// The window to keep: most tabs, then the foreground window, then the first.
std::optional<ChromeWindow> recommended_window(const std::vector<ChromeWindow>& windows);
// True when this process may run the desktop window; false when another
// instance in this logon session already holds the guard.
bool acquire_single_instance_mutex();

// An accepted window: handle, process id and trimmed title.
struct WindowEntry {
  std::int64_t handle = 0;
  std::int64_t process_id = 0;
  std::string title;
  bool operator==(const WindowEntry&) const = default;
};

// The accepted windows in enumeration order.
std::vector<WindowEntry> window_handles();
// The number of tabs of a window, absent when none is found (never 0).
std::optional<int> window_tab_count(std::int64_t handle);

// `windows` with the given foreground handle (0: none); pure, for tests.
std::optional<ChromeWindow> recommended_window_given(const std::vector<ChromeWindow>& windows,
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
// Whether the last component of an image path is chrome.exe after full case folding.
bool is_browser_image(std::string_view image_path);
// The titles of one window's tabs: trimmed, unreadable and empty ones left out.
std::vector<std::string> tab_titles_from(const std::vector<std::optional<std::string>>& names);

// ---------------------------------------------------------------- platform calls

// Visible top-level windows whose class is exactly "Chrome_WidgetWin_1".
std::vector<BrowserClassWindow> browser_class_windows();
// The path of a process's image, or absent.
std::optional<std::string> process_executable(std::int64_t process_id);
// The tab elements of a window found through UI Automation: one entry per
// tab, with its name when `read_names` is set (absent when it cannot be
// read). Any failure of the search itself gives an empty list.
std::vector<std::optional<std::string>> browser_tabs(std::int64_t handle, bool read_names);
// The foreground window's handle, 0 when there is none.
std::int64_t foreground_window();
// Posts WM_CLOSE without waiting; the result is not examined.
void post_close_message(std::int64_t handle);
// Starts `argv[0]` with the arguments `argv` (no shell, no inherited handles,
// output discarded) and does not wait for it. OsError when it cannot start.
void start_process(const std::vector<std::string>& argv);

// ---------------------------------------------------------------- restoring

// Asks every window of `windows` but `keep` to close and waits up to
// `timeout_seconds` until no Chrome window other than `keep` remains.
bool close_other_windows(const ChromeWindow& keep, const std::vector<ChromeWindow>& windows,
                         double timeout_seconds = DEFAULT_CLOSE_TIMEOUT_SECONDS);
// The same with the platform calls given, for tests.
bool close_other_windows_with(const ChromeWindow& keep, const std::vector<ChromeWindow>& windows,
                          double timeout_seconds,
                          const std::function<void(std::int64_t)>& post_close,
                          const std::function<std::vector<ChromeWindow>()>& enumerate,
                          double poll_interval_seconds = CLOSE_POLL_INTERVAL_SECONDS);

// The first existing PROGRAMFILES, PROGRAMFILES(X86) or LOCALAPPDATA
// \Google\Chrome\Application\chrome.exe; OsError "chrome.exe was not found".
std::string find_chrome_executable();
// Opens `urls` as new tabs of the running Chrome, in batches.
void open_tabs(const std::vector<std::string>& urls,
               const std::optional<std::string>& executable = std::nullopt);
// The batches `open_tabs` starts one process for each.
std::vector<std::vector<std::string>> tab_batches(const std::vector<std::string>& urls);

// The command line of `argv` by the standard Windows rules, parsed back into
// the same arguments by CommandLineToArgvW and the C runtime: the program in
// quotes, then each argument in quotes with its quotes and the backslashes
// before them escaped. ValueError for a program path holding a quote or an
// argument holding a NUL character, which no command line can carry.
std::string windows_command_line(const std::vector<std::string>& argv);

}  // namespace tabfinch
