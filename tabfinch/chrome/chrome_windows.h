#pragma once
// Chrome's windows and the titles of their tabs, the single-instance guard,
// closing extra windows and handing addresses to Chrome.
//
// The platform units (chrome_windows_win32.cpp, chrome_windows_other.cpp)
// make the raw system calls declared in chrome_windows_internal.h; the rules
// applied to their results live in chrome_windows.cpp, which uses no platform
// API. None of these units include the program's heavier libraries, so the
// Windows test program can build them on their own.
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
// The longest address handed to Chrome, in UTF-16 units after quoting: a
// command line holds 32767, and the program path and switch need the rest.
inline constexpr std::size_t MAX_ADDRESS_UNITS = 32000;

// ---------------------------------------------------------------- discovery

// The visible Chrome windows, in window enumeration order.
std::vector<ChromeWindow> enumerate_chrome_windows();
// Titles of all tabs of all visible Chrome windows, window by window and tab
// by tab, trimmed and not empty; repeated titles stay.
std::vector<std::string> enumerate_current_tab_titles();
// The window to keep: most tabs, then the foreground window, then the first.
[[nodiscard]] std::optional<ChromeWindow> recommended_window(const std::vector<ChromeWindow>& windows);
// True when this process may run the desktop window; false when another
// instance in this logon session already holds the guard.
[[nodiscard]] bool acquire_single_instance_mutex();

// Starts `argv[0]` with the arguments `argv` (no shell, no inherited handles,
// output discarded) and does not wait for it. OsError when it cannot start.
void start_process(const std::vector<std::string>& argv);

// ---------------------------------------------------------------- restoring

// Asks every window of `windows` but `keep` to close and waits up to
// `timeout_seconds` until no Chrome window other than `keep` remains.
[[nodiscard]] bool close_other_windows(const ChromeWindow& keep, const std::vector<ChromeWindow>& windows,
                         double timeout_seconds = DEFAULT_CLOSE_TIMEOUT_SECONDS);
// The first existing PROGRAMFILES, PROGRAMFILES(X86) or LOCALAPPDATA
// \Google\Chrome\Application\chrome.exe; OsError "chrome.exe was not found".
std::string find_chrome_executable();
// ValueError unless every address can travel on a command line (no NUL
// character, at most MAX_ADDRESS_UNITS), so that nothing is opened or closed
// for a list that would fail halfway.
void check_tab_addresses(const std::vector<std::string>& urls);
// Opens `urls` as new tabs of the running Chrome, in batches of at most
// MAX_BATCH_CHARACTERS UTF-16 units after quoting; every address is checked
// before the first batch starts.
void open_tabs(const std::vector<std::string>& urls,
               const std::optional<std::string>& executable = std::nullopt);
}  // namespace tabfinch
