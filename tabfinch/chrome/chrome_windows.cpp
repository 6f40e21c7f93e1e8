// The rules of window and tab discovery, the window choice, closing extra
// windows and handing addresses to Chrome. No platform calls here: those are
// in chrome_windows_win32.cpp and chrome_windows_other.cpp.
#include "chrome/chrome_windows_internal.h"

#include "model/browsers.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#ifndef _WIN32
#include <unistd.h>

extern char** environ;
#endif

#include "support/errors.h"
#include "support/files.h"
#include "support/text.h"
#include "support/windows_case.h"

namespace tabfinch {

// ---------------------------------------------------------------- discovery

namespace {

// The folders and file name of a Windows path, "/" read as "\\"; empty
// parts (doubled or trailing separators) are no folders.
std::vector<std::string_view> path_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// The parts of `folder` begin `path`'s, compared one by one as Windows
// compares names.
bool lies_in(const std::vector<std::string_view>& path,
             const std::vector<std::string_view>& folder) {
  if (folder.empty() || folder.size() >= path.size()) return false;
  for (std::size_t i = 0; i < folder.size(); ++i) {
    if (!same_windows_name(path[i], folder[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<BrowserId> browser_of_image(std::string_view image_path,
                                          const EnvironmentLookup& variable) {
  const std::vector<std::string_view> parts = path_parts(image_path);
  if (parts.empty()) return std::nullopt;
  // Only an absolute path names an install folder.
  const bool absolute = image_path.size() >= 3 && image_path[1] == ':' &&
                        (image_path[2] == '\\' || image_path[2] == '/');
  const bool share = image_path.rfind("\\\\", 0) == 0 || image_path.rfind("//", 0) == 0;
  if (!absolute && !share) return std::nullopt;
  // The system names images in full; "." or ".." could climb out of a folder.
  for (std::string_view part : parts) {
    if (part == "." || part == "..") return std::nullopt;
  }
  std::optional<BrowserId> found;
  std::size_t found_depth = 0;
  for (const Browser& row : browsers()) {
    if (!same_windows_name(parts.back(), row.executable)) continue;
    for (const InstallPlace& place : row.install_places) {
      std::optional<std::string> base = variable(place.variable);
      if (!base) continue;
      // The install folder: the variable's folder and the place's folders,
      // without the file that reopens pages (Opera's launcher lies beside
      // the folders of its versions).
      std::vector<std::string_view> folder = path_parts(*base);
      std::vector<std::string_view> below = path_parts(place.path);
      if (folder.empty() || below.empty()) continue;
      folder.insert(folder.end(), below.begin(), below.end() - 1);
      // Of folders inside one another, the deepest is the browser's.
      if (lies_in(parts, folder) && (!found || folder.size() > found_depth)) {
        found = row.id;
        found_depth = folder.size();
      }
    }
  }
  return found;
}

std::optional<BrowserId> browser_of_image(std::string_view image_path) {
  return browser_of_image(image_path, windows_environment);
}

bool is_browser_image(std::string_view image_path) {
  return browser_of_image(image_path).has_value();
}

std::vector<WindowEntry> accept_windows(
    const std::vector<BrowserClassWindow>& windows,
    const std::function<std::optional<std::string>(std::int64_t)>& image_of) {
  std::vector<WindowEntry> accepted;
  for (const BrowserClassWindow& window : windows) {
    std::optional<std::string> image = image_of(window.process_id);
    if (!image) continue;
    std::optional<BrowserId> browser = browser_of_image(*image);
    if (!browser) continue;
    std::string title = trim(window.title);
    if (title.empty()) continue;
    accepted.push_back({window.handle, window.process_id, std::move(title), *browser});
  }
  return accepted;
}

std::vector<std::string> tab_titles_from(const std::vector<std::optional<std::string>>& names) {
  std::vector<std::string> titles;
  for (const std::optional<std::string>& name : names) {
    if (!name) continue;
    std::string title = trim(*name);
    if (!title.empty()) titles.push_back(std::move(title));
  }
  return titles;
}

std::vector<WindowEntry> window_handles() {
  return accept_windows(browser_class_windows(), process_executable);
}

std::optional<int> window_tab_count(std::int64_t handle) {
  std::size_t count = browser_tabs(handle, false).size();
  if (count == 0) return std::nullopt;
  return static_cast<int>(count);
}

namespace {

std::vector<BrowserWindow> windows_of(const std::optional<BrowserId>& only) {
  std::vector<BrowserWindow> windows;
  for (WindowEntry& entry : window_handles()) {
    if (only && entry.browser != *only) continue;
    std::optional<int> tabs = window_tab_count(entry.handle);
    windows.push_back(
        {entry.handle, entry.process_id, std::move(entry.title), tabs, entry.browser});
  }
  return windows;
}

}  // namespace

std::vector<BrowserWindow> enumerate_browser_windows() { return windows_of(std::nullopt); }

std::vector<BrowserWindow> enumerate_browser_windows(BrowserId browser) {
  return windows_of(browser);
}

std::vector<BrowserWindow> enumerate_chrome_windows() {
  return enumerate_browser_windows(BrowserId::chrome);
}

std::vector<std::string> enumerate_current_tab_titles() {
  std::vector<std::string> titles;
  for (const WindowEntry& entry : window_handles()) {
    for (std::string& title : tab_titles_from(browser_tabs(entry.handle, true))) {
      titles.push_back(std::move(title));
    }
  }
  return titles;
}

std::vector<BrowserTabTitles> enumerate_tab_titles_by_browser() {
  std::vector<BrowserTabTitles> by_browser;
  for (const Browser& row : browsers()) by_browser.push_back({row.id, {}});
  for (const WindowEntry& entry : window_handles()) {
    std::vector<std::string>& titles = by_browser[static_cast<std::size_t>(entry.browser)].titles;
    for (std::string& title : tab_titles_from(browser_tabs(entry.handle, true))) {
      titles.push_back(std::move(title));
    }
  }
  std::erase_if(by_browser, [](const BrowserTabTitles& entry) { return entry.titles.empty(); });
  return by_browser;
}

std::optional<BrowserWindow> recommended_window_given(const std::vector<BrowserWindow>& windows,
                                                std::int64_t foreground) {
  if (windows.empty()) return std::nullopt;
  auto key = [foreground](const BrowserWindow& window) {
    // A handle of 0 is never a window, so "no foreground" matches nothing.
    return std::pair<int, bool>(window.tab_count ? *window.tab_count : -1,
                                foreground != 0 && window.handle == foreground);
  };
  std::size_t best = 0;
  for (std::size_t i = 1; i < windows.size(); ++i) {
    if (key(windows[i]) > key(windows[best])) best = i;
  }
  return windows[best];
}

std::optional<BrowserWindow> recommended_window(const std::vector<BrowserWindow>& windows) {
  if (windows.empty()) return std::nullopt;
  return recommended_window_given(windows, foreground_window());
}

// ---------------------------------------------------------------- closing windows

bool close_other_windows_with(const BrowserWindow& keep, const std::vector<BrowserWindow>& windows,
                          double timeout_seconds,
                          const std::function<void(std::int64_t)>& post_close,
                          const std::function<std::vector<BrowserWindow>()>& enumerate,
                          double poll_interval_seconds) {
  for (const BrowserWindow& window : windows) {
    if (window.handle != keep.handle) post_close(window.handle);
  }
  using Clock = std::chrono::steady_clock;
  auto seconds = [](double value) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
  };
  Clock::time_point deadline = Clock::now() + seconds(timeout_seconds);
  while (Clock::now() < deadline) {
    bool only_kept = true;
    for (const BrowserWindow& window : enumerate()) {
      if (window.handle != keep.handle) {
        only_kept = false;
        break;
      }
    }
    if (only_kept) return true;
    std::this_thread::sleep_for(seconds(poll_interval_seconds));
  }
  return false;
}

bool close_other_windows(const BrowserWindow& keep, const std::vector<BrowserWindow>& windows,
                         double timeout_seconds) {
  return close_other_windows_with(
      keep, windows, timeout_seconds, post_close_message,
      [browser = keep.browser] { return enumerate_browser_windows(browser); });
}

// ---------------------------------------------------------------- handing addresses to Chrome

std::optional<std::string> windows_environment(std::string_view name) {
  const std::string exact(name);
#ifndef _WIN32
  // Windows looks variables up in any letter case; elsewhere the exact
  // spelling wins, then the first other one.
  if (std::getenv(exact.c_str()) == nullptr) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      std::string_view text = *entry;
      std::size_t equals = text.find('=');
      if (equals == std::string_view::npos || equals != name.size()) continue;
      if (ascii_lower(text.substr(0, equals)) != ascii_lower(name)) continue;
      if (equals + 1 == text.size()) return std::nullopt;
      return std::string(text.substr(equals + 1));
    }
    return std::nullopt;
  }
#endif
  return env_nonempty(exact.c_str());
}

std::vector<std::string> installed_executables(BrowserId id) {
  std::vector<std::string> found;
  for (const InstallPlace& place : browser(id).install_places) {
    std::optional<std::string> base = windows_environment(place.variable);
    if (!base) continue;
    fs::path candidate = below(path_from_utf8(*base), place.path);
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) found.push_back(path_to_utf8(candidate));
  }
  return found;
}

std::optional<std::string> find_on_search_path(std::string_view name) {
#ifdef _WIN32
  constexpr char SEPARATOR = ';';
#else
  constexpr char SEPARATOR = ':';
#endif
  std::optional<std::string> search = env_nonempty("PATH");
  if (!search) return std::nullopt;
  std::string_view rest = *search;
  while (true) {
    std::size_t end = rest.find(SEPARATOR);
    std::string_view entry = rest.substr(0, end);
#ifdef _WIN32
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') {
      entry = entry.substr(1, entry.size() - 2);
    }
#endif
    fs::path folder = path_from_utf8(entry);
    if (!entry.empty() && folder.is_absolute()) {
      fs::path candidate = folder / path_from_utf8(name);
      std::error_code ec;
#ifdef _WIN32
      if (fs::is_regular_file(candidate, ec)) return path_to_utf8(candidate);
#else
      if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
        return path_to_utf8(candidate);
      }
#endif
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

std::string find_browser_executable(BrowserId id) {
  const Browser& browser = tabfinch::browser(id);
  std::vector<std::string> installed = installed_executables(id);
  if (!installed.empty()) return installed.front();
#ifndef _WIN32
  // Without a Windows installation a browser is a program on the search path.
  for (std::string_view name : browser.path_programs) {
    if (std::optional<std::string> program = find_on_search_path(name)) return *program;
  }
#endif
  if (!browser.not_found_message.empty()) throw OsError(std::string(browser.not_found_message));
  std::string_view file = browser.install_places.empty()
                              ? browser.executable
                              : std::string_view(browser.install_places.front().path);
  file = file.substr(file.rfind('/') + 1);  // npos + 1 is 0
  throw OsError(std::string(browser.name) + " (" + std::string(file) + ") was not found");
}

std::string find_chrome_executable() { return find_browser_executable(BrowserId::chrome); }

std::optional<BrowserId> first_installed_browser() {
  for (const Browser& row : browsers()) {
    try {
      find_browser_executable(row.id);
      return row.id;
    } catch (const OsError&) {
      // Not installed: the next one.
    }
  }
  return std::nullopt;
}

namespace {

// UTF-16 code units of UTF-8 text, as Windows counts a command line.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (char byte : text) {
    auto c = static_cast<unsigned char>(byte);
    if (c < 0x80 || c >= 0xC0) ++units;  // each character starts once
    if (c >= 0xF0) ++units;              // beyond the BMP: a surrogate pair
  }
  return units;
}

// UTF-16 units of an address as the command line carries it: escaped, without
// the quotes around it.
std::size_t quoted_units(const std::string& url) {
  return utf16_units(windows_command_line({"", url})) - 5;  // `"" "` and `"`
}

}  // namespace

AddressFault tab_address_fault(const std::string& url) {
  if (url.find('\0') != std::string::npos) return AddressFault::NUL_CHARACTER;
  if (quoted_units(url) > MAX_ADDRESS_UNITS) return AddressFault::TOO_LONG;
  return AddressFault::NONE;
}

void check_tab_addresses(const std::vector<std::string>& urls) {
  for (const std::string& url : urls) {
    switch (tab_address_fault(url)) {
      case AddressFault::NONE:
        break;
      case AddressFault::NUL_CHARACTER:
        throw ValueError("An address contains a NUL character; no tabs were opened");
      case AddressFault::TOO_LONG:
        throw ValueError("An address is longer than " + std::to_string(MAX_ADDRESS_UNITS) +
                         " characters; no tabs were opened");
    }
  }
}

std::vector<std::vector<std::string>> tab_batches(const std::vector<std::string>& urls) {
  check_tab_addresses(urls);
  std::vector<std::vector<std::string>> batches;
  std::vector<std::string> batch;
  std::size_t count = 0;
  for (const std::string& url : urls) {
    std::size_t length = quoted_units(url);
    if (!batch.empty() && count + length > MAX_BATCH_CHARACTERS) {
      batches.push_back(std::move(batch));
      batch.clear();
      count = 0;
    }
    batch.push_back(url);
    count += length + BATCH_CHARACTERS_PER_ADDRESS;
  }
  if (!batch.empty()) batches.push_back(std::move(batch));
  return batches;
}

std::string_view tab_arguments_switch(BrowserId browser) {
  return tabfinch::browser(browser).tab_switch;
}

void open_tabs(const std::vector<std::string>& urls, const std::optional<std::string>& executable) {
  open_browser_tabs(BrowserId::chrome, urls, executable);
}

void check_plain_addresses(const std::vector<std::string>& urls) {
  for (const std::string& url : urls) {
    std::size_t first = url.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && (url[first] == '-' || url[first] == '/')) {
      throw ValueError("An address begins like a switch; no tabs were opened");
    }
  }
}

void open_browser_tabs(BrowserId browser, const std::vector<std::string>& urls,
                       const std::optional<std::string>& executable) {
  if (urls.empty()) return;
  if (tab_arguments_switch(browser).empty()) check_plain_addresses(urls);
  std::string program = executable ? *executable : find_browser_executable(browser);
  for (const std::vector<std::string>& batch : tab_batches(urls)) {
    std::vector<std::string> argv;
    argv.reserve(batch.size() + 2);
    argv.push_back(program);
    // No switch for a browser without an end of switches: the addresses,
    // each beginning with its scheme, are read as addresses.
    if (!tab_arguments_switch(browser).empty()) argv.emplace_back(tab_arguments_switch(browser));
    argv.insert(argv.end(), batch.begin(), batch.end());
    start_process(argv);
  }
}

std::string windows_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg.find('\0') != std::string::npos)
      throw ValueError("a process argument contains a NUL character");
    if (i > 0) line += ' ';
    if (i == 0) {
      // The program name ends at the next quote; no escapes exist in it.
      if (arg.find('"') != std::string::npos) throw ValueError("a program path contains a quote");
      line += '"';
      line += arg;
      line += '"';
      continue;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        // Backslashes before a quote are escaped, and so is the quote.
        line.append(backslashes * 2 + 1, '\\');
      } else {
        line.append(backslashes, '\\');
      }
      backslashes = 0;
      line += c;
    }
    // Backslashes before the closing quote are escaped too.
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

}  // namespace tabfinch
