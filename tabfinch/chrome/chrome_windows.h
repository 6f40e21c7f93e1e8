#pragma once
// The windows of the browsers of the table (model/browsers.h) and the titles
// of their tabs, the single-instance guard, closing extra windows and handing
// addresses to a browser.
//
// The platform units (chrome_windows_win32.cpp, chrome_windows_other.cpp)
// make the raw system calls declared in chrome_windows_internal.h; the rules
// applied to their results live in chrome_windows.cpp, which uses no platform
// API. None of these units include the program's heavier libraries, so the
// Windows test program can build them on their own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/models.h"

namespace tabfinch {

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
[[nodiscard]] std::optional<BrowserWindow> recommended_window(const std::vector<BrowserWindow>& windows);
// True when this process may run the desktop window; false when another
// instance in this logon session already holds the guard.
[[nodiscard]] bool acquire_single_instance_mutex();

// Starts `argv[0]` with the arguments `argv` (no shell, no inherited handles,
// output discarded) and does not wait for it. OsError when it cannot start.
void start_process(const std::vector<std::string>& argv);

// The program and argument that show `folder` in the desktop's file manager:
// explorer.exe from the Windows folder by its full path (a bare name would be
// looked for in the current folder first), elsewhere xdg-open from the search
// path. OsError when there is none.
std::vector<std::string> file_manager_command(const std::string& folder);

// A started program together with every process it starts in turn: its own
// process group, or a job object on Windows that also ends the tree when this
// program ends. Optionally a debugging pipe: the program reads messages on its
// descriptor 3 and writes on its descriptor 4 (C runtime descriptors handed
// over in the startup information on Windows).
class ProcessTree {
 public:
  struct Handles;
  explicit ProcessTree(std::unique_ptr<Handles> handles);
  // Ends the tree (if still running) and closes the pipe.
  ~ProcessTree();
  ProcessTree(const ProcessTree&) = delete;
  ProcessTree& operator=(const ProcessTree&) = delete;

  // The first process's id; elsewhere also the id of the tree's process group.
  [[nodiscard]] std::int64_t process_id() const;
  // Ends every process of the tree and waits up to `wait` until none runs
  // any more; a blocked read_pipe then returns 0. Safe from any thread and
  // more than once.
  void end(std::chrono::milliseconds wait = std::chrono::seconds(3));
  // True while a process of the tree may still run.
  [[nodiscard]] bool running() const;
  // Blocks until the program writes; the bytes read, 0 once the pipe is
  // closed (or failed, or there is none). One reader at a time.
  std::size_t read_pipe(char* buffer, std::size_t capacity);
  // Writes all of `bytes`; false when the pipe is closed. One writer at a time.
  [[nodiscard]] bool write_pipe(std::string_view bytes);

 private:
  std::unique_ptr<Handles> handles_;
};

// Starts `argv[0]` with the arguments `argv` as a new process tree (no shell,
// output discarded, no handles inherited but the pipe's). OsError when it
// cannot start.
std::unique_ptr<ProcessTree> start_process_tree(const std::vector<std::string>& argv,
                                                bool debugging_pipe = false);
#ifndef _WIN32
// The same, with the variables of `environment` set in the program's
// environment over this process's own (a Linux browser's XDG folders; a
// Windows browser takes its folders from the system, not the environment).
std::unique_ptr<ProcessTree> start_process_tree(
    const std::vector<std::string>& argv, bool debugging_pipe,
    const std::vector<std::pair<std::string, std::string>>& environment);
#endif

// ---------------------------------------------------------------- restoring

// Asks every window of `windows` but `keep` to close and waits up to
// `timeout_seconds` until no window of keep's browser other than `keep`
// remains.
[[nodiscard]] bool close_other_windows(const BrowserWindow& keep,
                                       const std::vector<BrowserWindow>& windows,
                                       double timeout_seconds = DEFAULT_CLOSE_TIMEOUT_SECONDS);
// The executable that hands addresses to a running `browser`: the first of
// its install places that exists (the variables looked up in any letter
// case, as Windows does); elsewhere than Windows then its programs on the
// search path, by full path (Chrome's followed by Chromium's, whose folder
// Chrome's stands in for). OsError "chrome.exe was not found" for Chrome,
// "<name> (<file>) was not found" for the others.
std::string find_browser_executable(BrowserId browser);
// The first browser of the table, Chrome first, whose executable
// find_browser_executable finds; absent when none is installed.
[[nodiscard]] std::optional<BrowserId> first_installed_browser();
// Chrome's: the first existing PROGRAMFILES, PROGRAMFILES(X86) or
// LOCALAPPDATA \Google\Chrome\Application\chrome.exe.
std::string find_chrome_executable();
// Why an address cannot travel on a command line, if it cannot.
enum class AddressFault {
  NONE,
  NUL_CHARACTER,  // a command line ends its arguments there
  TOO_LONG,       // more than MAX_ADDRESS_UNITS after quoting
};
AddressFault tab_address_fault(const std::string& url);
// ValueError unless every address can travel on a command line (no NUL
// character, at most MAX_ADDRESS_UNITS), so that nothing is opened or closed
// for a list that would fail halfway.
void check_tab_addresses(const std::vector<std::string>& urls);
// Opens `urls` as new tabs of the running Chrome, in batches of at most
// MAX_BATCH_CHARACTERS UTF-16 units after quoting; every address is checked
// before the first batch starts.
void open_tabs(const std::vector<std::string>& urls,
               const std::optional<std::string>& executable = std::nullopt);
// The same for any browser of the table, by its own executable (found by
// find_browser_executable unless given). Chrome gets NEW_TAB_ARGUMENT before
// the addresses; the others open plain address arguments as tabs and get
// the switch terminator "--" instead, so that no address is read as a switch.
void open_browser_tabs(BrowserId browser, const std::vector<std::string>& urls,
                       const std::optional<std::string>& executable = std::nullopt);
// The argument that precedes the addresses on `browser`'s command line.
std::string_view tab_arguments_switch(BrowserId browser);
}  // namespace tabfinch
