// The rules of window and tab discovery, the window choice, closing extra
// windows and handing addresses to Chrome. No platform calls here: those are
// in chrome_windows_win32.cpp and chrome_windows_other.cpp.
#include "chrome/chrome_windows_internal.h"

#include <chrono>
#include <string_view>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "support/errors.h"
#include "support/files.h"
#include "support/text.h"

namespace tabfinch {

// ---------------------------------------------------------------- discovery

bool is_browser_image(std::string_view image_path) {
  std::size_t slash = image_path.find_last_of("\\/");
  std::string_view name =
      slash == std::string_view::npos ? image_path : image_path.substr(slash + 1);
  return case_fold(name) == BROWSER_EXECUTABLE;
}

std::vector<WindowEntry> accept_windows(
    const std::vector<BrowserClassWindow>& windows,
    const std::function<std::optional<std::string>(std::int64_t)>& image_of) {
  std::vector<WindowEntry> accepted;
  for (const BrowserClassWindow& window : windows) {
    std::optional<std::string> image = image_of(window.process_id);
    if (!image || !is_browser_image(*image)) continue;
    std::string title = trim(window.title);
    if (title.empty()) continue;
    accepted.push_back({window.handle, window.process_id, std::move(title)});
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

std::vector<ChromeWindow> enumerate_chrome_windows() {
  std::vector<ChromeWindow> windows;
  for (WindowEntry& entry : window_handles()) {
    std::optional<int> tabs = window_tab_count(entry.handle);
    windows.push_back({entry.handle, entry.process_id, std::move(entry.title), tabs});
  }
  return windows;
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

std::optional<ChromeWindow> recommended_window_given(const std::vector<ChromeWindow>& windows,
                                                std::int64_t foreground) {
  if (windows.empty()) return std::nullopt;
  auto key = [foreground](const ChromeWindow& window) {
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

std::optional<ChromeWindow> recommended_window(const std::vector<ChromeWindow>& windows) {
  if (windows.empty()) return std::nullopt;
  return recommended_window_given(windows, foreground_window());
}

// ---------------------------------------------------------------- closing windows

bool close_other_windows_with(const ChromeWindow& keep, const std::vector<ChromeWindow>& windows,
                          double timeout_seconds,
                          const std::function<void(std::int64_t)>& post_close,
                          const std::function<std::vector<ChromeWindow>()>& enumerate,
                          double poll_interval_seconds) {
  for (const ChromeWindow& window : windows) {
    if (window.handle != keep.handle) post_close(window.handle);
  }
  using Clock = std::chrono::steady_clock;
  auto seconds = [](double value) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
  };
  Clock::time_point deadline = Clock::now() + seconds(timeout_seconds);
  while (Clock::now() < deadline) {
    bool only_kept = true;
    for (const ChromeWindow& window : enumerate()) {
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

bool close_other_windows(const ChromeWindow& keep, const std::vector<ChromeWindow>& windows,
                         double timeout_seconds) {
  return close_other_windows_with(keep, windows, timeout_seconds, post_close_message,
                              enumerate_chrome_windows);
}

// ---------------------------------------------------------------- handing addresses to Chrome

#ifndef _WIN32
std::optional<std::string> find_on_search_path(std::string_view name) {
  std::optional<std::string> search = env_nonempty("PATH");
  if (!search) return std::nullopt;
  std::string_view rest = *search;
  while (true) {
    std::size_t colon = rest.find(':');
    fs::path folder(std::string(rest.substr(0, colon)));
    if (folder.is_absolute()) {
      fs::path candidate = folder / name;
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
        return path_to_utf8(candidate);
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}
#endif

std::string find_chrome_executable() {
  for (const char* variable : {"PROGRAMFILES", "PROGRAMFILES(X86)", "LOCALAPPDATA"}) {
    std::optional<std::string> value = env_nonempty(variable);
    if (!value) continue;
    fs::path candidate =
        path_from_utf8(*value) / "Google" / "Chrome" / "Application" / "chrome.exe";
    std::error_code ec;
    if (fs::exists(candidate, ec)) return path_to_utf8(candidate);
  }
#ifndef _WIN32
  // Without a Windows installation Chrome is a program on the search path.
  for (const char* name : {"google-chrome", "chromium"}) {
    if (std::optional<std::string> found = find_on_search_path(name)) return *found;
  }
#endif
  throw OsError("chrome.exe was not found");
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

void open_tabs(const std::vector<std::string>& urls, const std::optional<std::string>& executable) {
  if (urls.empty()) return;
  std::string program = executable ? *executable : find_chrome_executable();
  for (const std::vector<std::string>& batch : tab_batches(urls)) {
    std::vector<std::string> argv;
    argv.reserve(batch.size() + 2);
    argv.push_back(program);
    argv.push_back(NEW_TAB_ARGUMENT);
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
