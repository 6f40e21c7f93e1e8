#pragma once
// The visible windows of the browsers of the table (model/browsers.h) and
// the titles of their tabs; the window to keep and closing the others.
//
// The platform units (chrome_windows_win32.cpp, chrome_windows_other.cpp)
// make the raw system calls declared in chrome_windows_internal.h; the rules
// applied to their results live in chrome_windows.cpp, which uses no platform
// API. None of these units include the program's heavier libraries, so the
// Windows test program can build them on their own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include "model/models.h"

namespace tabfinch {

inline constexpr std::uint32_t PROCESS_QUERY_LIMITED_INFORMATION_RIGHT = 0x1000;
inline constexpr std::uint32_t WM_CLOSE_MESSAGE = 16;
inline constexpr double DEFAULT_CLOSE_TIMEOUT_SECONDS = 8.0;
inline constexpr double CLOSE_POLL_INTERVAL_SECONDS = 0.25;

// The visible windows of every browser of the table, each with its browser,
// in window enumeration order.
std::vector<BrowserWindow> enumerate_browser_windows();
// The visible windows of one browser, in window enumeration order.
std::vector<BrowserWindow> enumerate_browser_windows(BrowserId browser);
// The visible Chrome windows, in window enumeration order.
std::vector<BrowserWindow> enumerate_chrome_windows();
// Titles of all tabs of all visible browser windows, window by window and tab
// by tab, trimmed and not empty; repeated titles stay.
std::vector<std::string> enumerate_current_tab_titles();
// The same titles of one browser's windows, for each browser that has a
// window with tabs, in the table's order.
std::vector<BrowserTabTitles> enumerate_tab_titles_by_browser();
// The window to keep: most tabs, then the foreground window, then the first.
[[nodiscard]] std::optional<BrowserWindow> recommended_window(
    const std::vector<BrowserWindow>& windows);

// Asks every window of `windows` but `keep` to close and waits up to
// `timeout_seconds` until no window of keep's browser other than `keep`
// remains.
[[nodiscard]] bool close_other_windows(const BrowserWindow& keep,
                                       const std::vector<BrowserWindow>& windows,
                                       double timeout_seconds = DEFAULT_CLOSE_TIMEOUT_SECONDS);

}  // namespace tabfinch
