// The Windows-only unit against real windows and processes: the named mutex
// from two processes, window enumeration against stand-in browser windows,
// the window choice with the real foreground window, WM_CLOSE with the
// polling wait, starting a process that records its arguments, the file
// manager's full path, and process trees with the debugging pipe.
// Ends with the line "N passed, M failed".
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chrome/chrome_windows_internal.h"
#include "chrome/restore_command_line.h"
#include "model/browsers.h"
#include "support/digest.h"
#include "support/errors.h"

using namespace tabfinch;

namespace {

int passed = 0;
int failed = 0;
int skipped = 0;
bool require_uia = false;  // --require-uia: UI Automation must be there
std::string current_test;

void check(bool ok, const char* expression, const char* file, int line,
           const std::string& detail = {}) {
  if (ok) {
    ++passed;
    return;
  }
  ++failed;
  std::printf("FAILED %s: %s:%d: %s %s\n", current_test.c_str(), file, line, expression,
              detail.c_str());
  std::fflush(stdout);
}

#define CHECK(expr) check(static_cast<bool>(expr), #expr, __FILE__, __LINE__)
#define CHECK_EQ(a, b) \
  check((a) == (b), #a " == " #b, __FILE__, __LINE__, "[" + show(a) + "] vs [" + show(b) + "]")

std::string show(const std::string& s) { return s.size() > 200 ? s.substr(0, 200) + "..." : s; }
template <typename Number>
std::string show(Number v) {
  return std::to_string(v);
}
std::string show(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) out += "<" + show(s) + ">";
  return out;
}

std::wstring widen(const std::string& text) {
  int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

std::string narrow(const std::wstring& text) {
  int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                      nullptr, nullptr);
  return out;
}

std::wstring own_folder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  return folder.substr(0, folder.find_last_of(L'\\'));
}

bool wait_until(const std::function<bool()>& condition, double seconds = 20.0) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    Sleep(50);
  }
  return condition();
}

// A helper process the test started and ends itself.
struct Helper {
  PROCESS_INFORMATION info = {};
  bool started = false;

  Helper(const std::wstring& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {narrow(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::wstring line = widen(windows_command_line(argv));
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &info);
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() {
    if (!started) return;
    end();
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  std::int64_t pid() const { return static_cast<std::int64_t>(info.dwProcessId); }
  bool running() const { return started && WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT; }
  void end() {
    if (running()) TerminateProcess(info.hProcess, 1);
    if (started) WaitForSingleObject(info.hProcess, 10000);
  }
  bool wait_exit(DWORD ms) {
    return started && WaitForSingleObject(info.hProcess, ms) == WAIT_OBJECT_0;
  }
  DWORD exit_code() {
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    return code;
  }
};

// The accepted window of a process, if enumerated.
std::optional<WindowEntry> window_of(std::int64_t pid) {
  for (const WindowEntry& entry : window_handles()) {
    if (entry.process_id == pid) return entry;
  }
  return std::nullopt;
}

bool raw_window_of(std::int64_t pid) {
  for (const BrowserClassWindow& w : browser_class_windows()) {
    if (w.process_id == pid) return true;
  }
  return false;
}

std::wstring folder;
std::wstring environment(const wchar_t* name);
bool install_copy(const std::wstring& source, const std::wstring& target);
// The stand-in window program as built, in no browser's install folder.
std::wstring built_chrome() { return folder + L"\\bin\\chrome.exe"; }
// The stand-in at Chrome's per-user install place, where a window's image
// must lie to count as Chrome's (wmain puts it there).
std::wstring chrome_exe() {
  return environment(L"LOCALAPPDATA") + L"\\Google\\Chrome\\Application\\chrome.exe";
}

int probe_mutex() {
  Helper probe(folder + L"\\bin\\mutex_probe.exe", {"probe"});
  if (!probe.wait_exit(30000)) return -1;
  return static_cast<int>(probe.exit_code());
}

void test_mutex_between_processes() {
  CHECK_EQ(probe_mutex(), 10);  // nobody holds it yet
  {
    Helper holder(folder + L"\\bin\\mutex_probe.exe", {"hold"});
    CHECK(holder.started);
    CHECK(wait_until([] { return probe_mutex() == 11; }));  // a second start is refused
    holder.end();
  }
  CHECK_EQ(probe_mutex(), 10);  // the first instance ended: granted again
  CHECK(acquire_single_instance_mutex());
  CHECK_EQ(probe_mutex(), 11);
  CHECK(!acquire_single_instance_mutex());
}

void test_window_enumeration() {
  Helper alpha(chrome_exe(), {"--title", "  \xC3\x84lpha \xF0\x9F\x9A\x80 window\xE3\x80\x80"});
  Helper other(folder + L"\\other\\notchrome.exe", {"--title", "Beta"});
  // Chrome's install folder and its name in capital letters.
  const std::wstring upper_exe =
      environment(L"ProgramFiles") + L"\\GOOGLE\\CHROME\\APPLICATION\\CHROME.EXE";
  CHECK(install_copy(built_chrome(), upper_exe));
  Helper upper(upper_exe, {"--title", "Gamma"});
  Helper blank(chrome_exe(), {"--title", " \t "});
  Helper hidden(chrome_exe(), {"--title", "Hidden", "--hidden"});
  // A chrome.exe in no install folder, as one in Downloads: no browser's.
  Helper loose(built_chrome(), {"--title", "Downloaded"});
  CHECK(alpha.started && other.started && upper.started && blank.started && hidden.started &&
        loose.started);
  CHECK(wait_until([&] {
    return raw_window_of(alpha.pid()) && raw_window_of(other.pid()) && raw_window_of(upper.pid()) &&
           raw_window_of(blank.pid()) && raw_window_of(loose.pid());
  }));
  // Give the hidden one the same time to appear if it wrongly would.
  CHECK(wait_until([&] { return window_of(alpha.pid()) && window_of(upper.pid()); }));

  std::optional<WindowEntry> a = window_of(alpha.pid());
  CHECK(a.has_value());
  if (a) CHECK_EQ(a->title, std::string("\xC3\x84lpha \xF0\x9F\x9A\x80 window"));
  std::optional<WindowEntry> g = window_of(upper.pid());
  CHECK(g.has_value());
  if (g) CHECK_EQ(g->title, std::string("Gamma"));
  CHECK(!window_of(other.pid()));
  CHECK(!window_of(loose.pid()));
  CHECK(!window_of(blank.pid()));
  CHECK(!window_of(hidden.pid()));
  CHECK(!raw_window_of(hidden.pid()));

  // Accepted windows keep the system's enumeration order.
  std::vector<std::int64_t> raw_order;
  for (const BrowserClassWindow& w : browser_class_windows()) {
    if (w.process_id == alpha.pid() || w.process_id == upper.pid()) raw_order.push_back(w.handle);
  }
  std::vector<std::int64_t> accepted_order;
  for (const WindowEntry& e : window_handles()) accepted_order.push_back(e.handle);
  CHECK_EQ(raw_order.size(), 2ull);
  CHECK(accepted_order == raw_order);

  // Process images.
  std::optional<std::string> image = process_executable(alpha.pid());
  CHECK(image.has_value());
  if (image) CHECK(image->size() > 11 && image->substr(image->size() - 11) == "\\chrome.exe");
  std::optional<std::string> upper_image = process_executable(upper.pid());
  if (upper_image) CHECK(upper_image->substr(upper_image->size() - 11) == "\\CHROME.EXE");
  CHECK(upper_image.has_value());
  CHECK(!process_executable(-1));
  CHECK(!process_executable(0x7ffffff0));

  // The stand-ins have no tab strip: no count and no titles.
  std::vector<BrowserWindow> windows = enumerate_chrome_windows();
  bool seen = false;
  for (const BrowserWindow& w : windows) {
    if (w.process_id == alpha.pid()) {
      seen = true;
      CHECK(!w.tab_count.has_value());
      CHECK_EQ(w.title, a ? a->title : std::string());
    }
  }
  CHECK(seen);
  CHECK(enumerate_current_tab_titles().empty());
  CHECK(browser_tabs(0, true).empty());
  for (const BrowserWindow& w : enumerate_browser_windows()) CHECK(w.process_id != loose.pid());
  upper.end();
  DeleteFileW(upper_exe.c_str());
}

LRESULT CALLBACK plain_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void test_foreground_choice() {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = plain_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"TabfinchTestWindow";
  RegisterClassW(&window_class);
  HWND own = CreateWindowExW(0, L"TabfinchTestWindow", L"Test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                             0, 200, 100, nullptr, nullptr, window_class.hInstance, nullptr);
  CHECK(own != nullptr);
  SetForegroundWindow(own);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  std::int64_t own_handle = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(own));
  CHECK_EQ(foreground_window(), own_handle);

  std::int64_t other = own_handle + 2;  // a handle that is not in the foreground
  auto chosen = [](const std::vector<BrowserWindow>& list) {
    std::optional<BrowserWindow> w = recommended_window(list);
    return w ? w->handle : 0;
  };
  CHECK_EQ(chosen({{other, 1, "a", 3}, {own_handle, 1, "b", 3}}), own_handle);
  CHECK_EQ(chosen({{own_handle, 1, "a", 3}, {other, 1, "b", 5}}), other);
  CHECK_EQ(chosen({{other, 1, "a", std::nullopt}, {own_handle, 1, "b", std::nullopt}}), own_handle);
  CHECK_EQ(chosen({{other, 1, "a", 2}, {other + 2, 1, "b", 2}}), other);
  CHECK(!recommended_window({}));
  DestroyWindow(own);
}

std::vector<BrowserWindow> windows_of(const std::vector<const Helper*>& helpers) {
  std::vector<BrowserWindow> found;
  for (const BrowserWindow& w : enumerate_chrome_windows()) {
    for (const Helper* h : helpers) {
      if (w.process_id == h->pid()) found.push_back(w);
    }
  }
  return found;
}

void test_close_other_windows() {
  Helper keep(chrome_exe(), {"--title", "Keep me"});
  Helper first(chrome_exe(), {"--title", "Close one"});
  Helper second(chrome_exe(), {"--title", "Close two"});
  CHECK(wait_until([&] { return windows_of({&keep, &first, &second}).size() == 3; }));
  std::vector<BrowserWindow> listed = windows_of({&keep, &first, &second});
  std::optional<BrowserWindow> kept;
  for (const BrowserWindow& w : listed) {
    if (w.process_id == keep.pid()) kept = w;
  }
  CHECK(kept.has_value());
  if (!kept) return;
  CHECK(close_other_windows(*kept, listed));
  CHECK(first.wait_exit(10000));
  CHECK(second.wait_exit(10000));
  CHECK(keep.running());  // the kept window got no message
  CHECK(IsWindow(reinterpret_cast<HWND>(static_cast<std::intptr_t>(kept->handle))));

  // A window that ignores WM_CLOSE keeps the result false until the deadline.
  Helper stubborn(chrome_exe(), {"--title", "Stubborn", "--ignore-close"});
  CHECK(wait_until([&] { return windows_of({&stubborn}).size() == 1; }));
  listed = windows_of({&keep, &stubborn});
  auto started = std::chrono::steady_clock::now();
  CHECK(!close_other_windows(*kept, listed, 1.5));
  CHECK(std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(1500));
  CHECK(stubborn.running());

  // All gone, the kept one included: success.
  stubborn.end();
  keep.end();
  CHECK(wait_until([&] { return windows_of({&keep, &stubborn}).empty(); }));
  CHECK(close_other_windows(*kept, listed, 5.0));
}

std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> read_records(
    const std::wstring& dir);

std::wstring environment(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

// Copies `source` to `target`, making its folders.
bool install_copy(const std::wstring& source, const std::wstring& target) {
  for (std::size_t slash = target.find(L'\\', 3); slash != std::wstring::npos;
       slash = target.find(L'\\', slash + 1)) {
    CreateDirectoryW(target.substr(0, slash).c_str(), nullptr);
  }
  return CopyFileW(source.c_str(), target.c_str(), FALSE) != 0;
}

// Stand-in browsers at their real install paths (a copy of the stand-in
// window program each): every browser's windows are told apart by the full
// image path, an Electron program of the same window class is left out, and
// closing the extra windows of one browser leaves the others' alone.
void test_browsers_at_install_paths() {
  const std::wstring x86 = environment(L"ProgramFiles(x86)");
  const std::wstring local = environment(L"LOCALAPPDATA");
  CHECK(!x86.empty() && !local.empty());
  if (x86.empty() || local.empty()) return;
  const std::wstring edge = x86 + L"\\Microsoft\\Edge\\Application\\msedge.exe";
  const std::wstring chromium = local + L"\\Chromium\\Application\\chrome.exe";
  const std::wstring gx = local + L"\\Programs\\Opera GX\\114.0.5282.222\\opera.exe";
  const std::wstring code = local + L"\\Programs\\Microsoft VS Code\\Code.exe";
  const std::wstring vivaldi = local + L"\\Vivaldi\\Application\\vivaldi.exe";
  for (const std::wstring& target : {edge, chromium, gx, code}) {
    CHECK(install_copy(built_chrome(), target));
  }
  CHECK(install_copy(folder + L"\\bin\\record_args.exe", vivaldi));
  {
    Helper edge_small(edge, {"--title", "Edge small"});
    Helper edge_big(edge, {"--title", "Edge big"});
    Helper chromium_window(chromium, {"--title", "Chromium"});
    Helper gx_window(gx, {"--title", "Opera GX"});
    Helper code_window(code, {"--title", "main.cpp - Visual Studio Code"});
    auto browser_of = [](const Helper& helper) -> std::optional<BrowserId> {
      for (const BrowserWindow& w : enumerate_browser_windows()) {
        if (w.process_id == helper.pid()) return w.browser;
      }
      return std::nullopt;
    };
    CHECK(wait_until([&] {
      return browser_of(edge_small) && browser_of(edge_big) && browser_of(chromium_window) &&
             browser_of(gx_window) && raw_window_of(code_window.pid());
    }));
    CHECK(browser_of(edge_small) == BrowserId::edge);
    CHECK(browser_of(chromium_window) == BrowserId::chromium);
    CHECK(browser_of(gx_window) == BrowserId::opera_gx);
    CHECK(!browser_of(code_window));  // the same window class, not a browser
    CHECK(enumerate_browser_windows(BrowserId::edge).size() == 2);
    for (const BrowserWindow& w : enumerate_chrome_windows()) {
      CHECK(w.process_id != chromium_window.pid());  // Chromium's chrome.exe is not Chrome's
    }

    std::vector<BrowserWindow> edges = enumerate_browser_windows(BrowserId::edge);
    std::optional<BrowserWindow> kept;
    for (const BrowserWindow& w : edges) {
      if (w.process_id == edge_big.pid()) kept = w;
    }
    CHECK(kept.has_value());
    if (kept) {
      CHECK(close_other_windows(*kept, edges, 10.0));  // the other browsers' windows stay
      CHECK(edge_small.wait_exit(10000));
      CHECK(edge_big.running());
      CHECK(chromium_window.running() && gx_window.running() && code_window.running());
    }
  }

  // Each browser's executable at its install place; the others get their
  // addresses after "--".
  CHECK_EQ(find_browser_executable(BrowserId::edge), narrow(edge));
  // Opera GX's addresses go through its launcher, beside the version folders.
  const std::wstring gx_launcher = local + L"\\Programs\\Opera GX\\launcher.exe";
  CHECK(install_copy(folder + L"\\bin\\record_args.exe", gx_launcher));
  CHECK_EQ(find_browser_executable(BrowserId::opera_gx), narrow(gx_launcher));
  CHECK_EQ(installed_executables(BrowserId::chromium), std::vector<std::string>{narrow(chromium)});
  std::wstring dir = folder + L"\\records-browsers";
  CreateDirectoryW(dir.c_str(), nullptr);
  SetEnvironmentVariableW(L"TABFINCH_RECORD_DIR", dir.c_str());
  open_browser_tabs(BrowserId::vivaldi, {"https://a.example/1", "https://a.example/2 x"});
  std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> records;
  CHECK(wait_until([&] { return !(records = read_records(dir)).empty(); }));
  std::vector<std::string> expected = {narrow(vivaldi), "--", "https://a.example/1",
                                       "https://a.example/2 x"};
  CHECK(records.size() == 1 && records[0].first == expected && records[0].second == expected);
  for (const std::wstring& target : {edge, chromium, gx, code, vivaldi, gx_launcher}) {
    DeleteFileW(target.c_str());
  }
}

// Reads every args-*.txt in `dir`: each is (C runtime argv, CommandLineToArgvW argv).
std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> read_records(
    const std::wstring& dir) {
  std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> records;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((dir + L"\\args-*.txt").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return records;
  do {
    HANDLE file = CreateFileW((dir + L"\\" + data.cFileName).c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    std::string content(static_cast<std::size_t>(GetFileSize(file, nullptr)), '\0');
    DWORD read = 0;
    ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &read, nullptr);
    CloseHandle(file);
    std::size_t split = content.find("--\n");
    auto parse = [](const std::string& part) {
      std::vector<std::string> args;
      std::size_t start = 0;
      for (std::size_t nul; (nul = part.find('\0', start)) != std::string::npos; start = nul + 1) {
        args.push_back(part.substr(start, nul - start));
      }
      return args;
    };
    if (split != std::string::npos)
      records.emplace_back(parse(content.substr(0, split)), parse(content.substr(split + 3)));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return a.first.size() > 2 && b.first.size() > 2 && a.first[2] < b.first[2];
  });
  return records;
}

void test_open_tabs_arguments() {
  std::wstring dir = folder + L"\\records";
  CreateDirectoryW(dir.c_str(), nullptr);
  SetEnvironmentVariableW(L"TABFINCH_RECORD_DIR", dir.c_str());
  std::string recorder = narrow(folder + L"\\bin\\record_args.exe");

  std::string long_url = "https://c.example/" + std::string(20000 - 18, 'x');
  std::vector<std::string> first = {
      "https://a.example/1 with spaces",
      "https://a.example/2 \"quoted\" and \\\"escaped\\\"",
      "https://a.example/3\\back\\slashes\\",
      "https://a.example/4\\\\",
      "https://a.example/5 \xC3\xA9\xE5\x8C\x97\xE4\xBA\xAC\xF0\x9F\x9A\x80",
      "https://a.example/6\t& | < > ^ %PATH% !x!",
      "https://a.example/7\"",
  };
  std::vector<std::string> urls = first;
  urls.push_back(long_url);  // 20000 characters: alone in its batch
  urls.push_back("https://d.example/after");
  std::vector<std::vector<std::string>> expected_batches = {
      first, {long_url}, {"https://d.example/after"}};
  CHECK(tab_batches(urls) == expected_batches);

  open_tabs(urls, recorder);
  std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> records;
  CHECK(wait_until([&] {
    records = read_records(dir);
    return records.size() >= 3;
  }));
  CHECK_EQ(records.size(), 3ull);
  if (records.size() != 3) return;
  for (std::size_t i = 0; i < 3; ++i) {
    std::vector<std::string> expected = {recorder, "--new-tab"};
    expected.insert(expected.end(), expected_batches[i].begin(), expected_batches[i].end());
    CHECK_EQ(records[i].first, expected);   // as the C runtime parses it
    CHECK_EQ(records[i].second, expected);  // as CommandLineToArgvW parses it
  }
  CHECK_EQ(records[1].first.size() == 3 ? records[1].first[2].size() : 0ull, 20000ull);

  // A program that does not exist: an OS error naming it.
  bool thrown = false;
  try {
    open_tabs({"https://a.example/"}, narrow(folder + L"\\bin\\missing.exe"));
  } catch (const OsError& error) {
    thrown = std::string(error.what()).rfind("[WinError 2] ", 0) == 0;
  }
  CHECK(thrown);
}

// The file manager is explorer.exe of the system's Windows folder by its full
// path: neither an explorer.exe in the current folder nor a SystemRoot
// variable that the starting process changed is taken.
void test_file_manager_command() {
  std::wstring bin = folder + L"\\bin";
  std::wstring planted = bin + L"\\explorer.exe";
  CopyFileW((bin + L"\\record_args.exe").c_str(), planted.c_str(), FALSE);
  wchar_t old_directory[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, old_directory);
  wchar_t old_root[MAX_PATH] = {};
  GetEnvironmentVariableW(L"SystemRoot", old_root, MAX_PATH);
  SetCurrentDirectoryW(bin.c_str());
  SetEnvironmentVariableW(L"SystemRoot", bin.c_str());

  std::vector<std::string> command = file_manager_command("C:\\some folder");
  CHECK_EQ(command.size(), 2ull);
  if (command.size() == 2) {
    std::wstring program = widen(command[0]);
    CHECK(program.size() > 3 && program[1] == L':' && program[2] == L'\\');
    CHECK(lstrcmpiW(program.c_str(), planted.c_str()) != 0);
    std::string lower = command[0];
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    CHECK(lower.size() > 13 && lower.substr(lower.size() - 13) == "\\explorer.exe");
    DWORD attributes = GetFileAttributesW(program.c_str());
    CHECK(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0);
    CHECK_EQ(command[1], std::string("C:\\some folder"));
  }

  SetCurrentDirectoryW(old_directory);
  SetEnvironmentVariableW(L"SystemRoot", old_root[0] ? old_root : nullptr);
  DeleteFileW(planted.c_str());
}

// Reads one NUL-ended message from the tree's pipe; empty at its end.
std::string read_message(ProcessTree& tree) {
  std::string got;
  char c = 0;
  while (tree.read_pipe(&c, 1) == 1) {
    if (c == '\0') return got;
    got.push_back(c);
  }
  return {};
}

bool process_ended(DWORD pid, DWORD wait_ms) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;  // gone already
  bool ended = WaitForSingleObject(process, wait_ms) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

void test_process_tree() {
  std::string program = narrow(folder + L"\\bin\\pipe_browser.exe");
  {
    // The pipe on C runtime descriptors 3 and 4, both ways, and the program's
    // own child ended with it through the job object.
    std::unique_ptr<ProcessTree> tree = start_process_tree({program, "--spawn-child"}, true);
    std::string first = read_message(*tree);
    CHECK(first.rfind("{\"child\":", 0) == 0);
    DWORD child = static_cast<DWORD>(std::strtoul(first.c_str() + 9, nullptr, 10));
    CHECK(child != 0);
    CHECK(tree->write_pipe(std::string("{\"id\":7,\"method\":\"Browser.getVersion\"}") + '\0'));
    // CHECK_EQ evaluates its arguments twice: the pipe is read once, before.
    const std::string reply = read_message(*tree);
    CHECK_EQ(reply, std::string("{\"id\":7,\"result\":{}}"));
    CHECK(tree->running());
    CHECK(!process_ended(child, 0));
    tree->end();
    CHECK(!tree->running());
    CHECK(process_ended(child, 10000));
    CHECK(process_ended(static_cast<DWORD>(tree->process_id()), 10000));
    char c = 0;
    CHECK(tree->read_pipe(&c, 1) == 0);
    CHECK(!tree->write_pipe("x"));
  }
  {
    // Without the pipe; the tree also ends when it is destroyed.
    std::unique_ptr<ProcessTree> tree = start_process_tree({program, "--sleep"});
    DWORD pid = static_cast<DWORD>(tree->process_id());
    CHECK(tree->running());
    char c = 0;
    CHECK(tree->read_pipe(&c, 1) == 0);  // no pipe
    tree.reset();
    CHECK(process_ended(pid, 10000));
  }
  bool thrown = false;
  try {
    start_process_tree({narrow(folder + L"\\bin\\missing.exe")}, true);
  } catch (const OsError& error) {
    thrown = std::string(error.what()).rfind("[WinError 2] ", 0) == 0;
  }
  CHECK(thrown);
}

bool ui_automation_available() {
  const CLSID automation = {
      0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
  HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IUnknown* object = nullptr;
  HRESULT created = CoCreateInstance(automation, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     reinterpret_cast<void**>(&object));
  if (object != nullptr) object->Release();
  if (SUCCEEDED(init)) CoUninitialize();
  return SUCCEEDED(created);
}

void test_tab_discovery() {
  if (!ui_automation_available()) {
    if (require_uia) {
      check(false, "UI Automation is available", __FILE__, __LINE__);
    } else {
      ++skipped;
      std::printf("skip tab_discovery: UI Automation is not available here\n");
    }
    return;
  }
  Helper strip(
      chrome_exe(),
      {"--title", "Tabs", "--tabs",
       " First tab |Second|~Off screen|!Wrong class|?Wrong id|#Button| \xE3\x80\x80 |Second"});
  Helper bare(chrome_exe(), {"--title", "No tab strip"});
  CHECK(wait_until([&] { return window_of(strip.pid()) && window_of(bare.pid()); }));
  std::optional<WindowEntry> strip_window = window_of(strip.pid());
  if (!strip_window) return;
  // Visible, class "Tab", automation id "view_20", of type TabItem: four
  // tabs, one of them with a blank name.
  CHECK_EQ(window_tab_count(strip_window->handle).value_or(-1), 4);
  std::optional<WindowEntry> bare_window = window_of(bare.pid());
  if (bare_window) CHECK(!window_tab_count(bare_window->handle));
  std::vector<std::string> expected = {"First tab", "Second", "Second"};
  // Cross-process UI Automation calls can time out on a loaded machine, so a
  // walk that comes back empty is tried again for a while.
  std::vector<std::string> titles;
  wait_until([&] { return (titles = enumerate_current_tab_titles()) == expected; });
  CHECK_EQ(titles, expected);
  // COM is set up on every thread that walks the tabs.
  std::vector<std::string> from_thread;
  wait_until([&] {
    std::thread([&from_thread] { from_thread = enumerate_current_tab_titles(); }).join();
    return from_thread == expected;
  });
  CHECK_EQ(from_thread, expected);
  for (const BrowserWindow& w : enumerate_chrome_windows()) {
    if (w.process_id == strip.pid()) CHECK_EQ(w.tab_count.value_or(-1), 4);
    if (w.process_id == bare.pid()) CHECK(!w.tab_count);
  }
  // A window that is gone has no tabs.
  std::int64_t gone = strip_window->handle;
  strip.end();
  CHECK(wait_until([&] { return !window_of(strip.pid()); }));
  CHECK(!window_tab_count(gone));
}

// Restoring as it was by the command line: one start of the browser's own
// executable per window, with the profile's folder and a new window, the
// window's addresses in their order; a window whose addresses one command
// line cannot carry continues without a second new window. Both parsers of
// the started program read the same arguments.
void test_window_command_lines() {
  const std::wstring x86 = environment(L"ProgramFiles(x86)");
  CHECK(!x86.empty());
  if (x86.empty()) return;
  const std::wstring edge = x86 + L"\\Microsoft\\Edge\\Application\\msedge.exe";
  CHECK(install_copy(folder + L"\\bin\\record_args.exe", edge));
  std::wstring dir = folder + L"\\records-windows";
  CreateDirectoryW(dir.c_str(), nullptr);
  SetEnvironmentVariableW(L"TABFINCH_RECORD_DIR", dir.c_str());
  const std::string program = find_browser_executable(BrowserId::edge);
  CHECK_EQ(program, narrow(edge));
  const std::string long_url = "https://l.example/" + std::string(15000, 'x');
  const std::vector<std::string> first = {"https://a.example/1", "https://a.example/2 \"q\" \\"};
  const std::vector<std::string> second = {"https://b.example/", long_url, long_url + "y"};
  open_window_by_command_line(program, browser(BrowserId::edge), "Profile 2", first);
  open_window_by_command_line(program, browser(BrowserId::edge), "Default", second);
  std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> records;
  CHECK(wait_until([&] { return (records = read_records(dir)).size() >= 3; }));
  std::vector<std::vector<std::string>> seen;
  for (const auto& [crt, shell] : records) {
    CHECK(crt == shell);
    seen.push_back(crt);
  }
  std::sort(seen.begin(), seen.end());
  std::vector<std::vector<std::string>> expected = {
      {program, "--profile-directory=Default", "--", long_url + "y"},
      {program, "--profile-directory=Default", "--new-window", "--", "https://b.example/", long_url},
      {program, "--profile-directory=Profile 2", "--new-window", "--", "https://a.example/1",
       "https://a.example/2 \"q\" \\"}};
  std::sort(expected.begin(), expected.end());
  CHECK(seen == expected);
  DeleteFileW(edge.c_str());
}

// The CNG back end gives the values the OpenSSL one gives on Linux.
void test_digests() {
  CHECK_EQ(sha256_hex(""), std::string("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  CHECK_EQ(sha256_hex("abc"), std::string("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  // RFC 4231 test case 2, and an empty key.
  const Sha256 mac = hmac_sha256("Jefe", "what do ya want for nothing?");
  CHECK_EQ(hex_text(mac.data(), mac.size()),
           std::string("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
  const Sha256 empty_key = hmac_sha256("", "");
  CHECK_EQ(hex_text(empty_key.data(), empty_key.size()),
           std::string("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
  unsigned char first[16] = {}, second[16] = {};
  random_bytes(first, sizeof first);
  random_bytes(second, sizeof second);
  CHECK(std::string(reinterpret_cast<char*>(first), 16) != std::string(reinterpret_cast<char*>(second), 16));
}

// The search path's own rules: only absolute folders, quoted or not; an empty,
// relative or root-relative entry would name the current folder or drive.
void test_search_path() {
  const std::wstring old_path = environment(L"PATH");
  wchar_t old_directory[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, old_directory);
  CHECK(SetCurrentDirectoryW(folder.c_str()));
  const std::wstring bin = folder + L"\\bin";
  const std::wstring rooted = bin.substr(2);  // "\\...\\bin" without its drive
  const std::pair<std::wstring, bool> cases[] = {
      {L"bin", false},
      {L";bin;.\\bin;" + rooted, false},
      {L"\"bin\"", false},
      {bin, true},
      {L"bin;\"" + bin + L"\"", true},
      {L"C:\\missing;;" + bin + L"\\", true},
  };
  for (const auto& [path, found] : cases) {
    _wputenv_s(L"PATH", path.c_str());
    std::optional<std::string> program = find_on_search_path("chrome.exe");
    CHECK(program.has_value() == found);
    if (program && found) CHECK(*program == narrow(bin) + "\\chrome.exe");
    CHECK(!find_on_search_path("missing.exe"));
  }
  _wputenv_s(L"PATH", old_path.c_str());
  SetCurrentDirectoryW(old_directory);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::wstring(argv[i]) == L"--require-uia") require_uia = true;
  }
  folder = own_folder();
  if (!install_copy(built_chrome(), chrome_exe())) {
    std::printf("FAIL the stand-in cannot be put at Chrome's install place\n");
    return 1;
  }
  const std::vector<std::pair<const char*, void (*)()>> tests = {
      {"mutex_between_processes", test_mutex_between_processes},
      {"window_enumeration", test_window_enumeration},
      {"foreground_choice", test_foreground_choice},
      {"close_other_windows", test_close_other_windows},
      {"open_tabs_arguments", test_open_tabs_arguments},
      {"browsers_at_install_paths", test_browsers_at_install_paths},
      {"window_command_lines", test_window_command_lines},
      {"file_manager_command", test_file_manager_command},
      {"process_tree", test_process_tree},
      {"tab_discovery", test_tab_discovery},
      {"digests", test_digests},
      {"search_path", test_search_path},
  };
  for (const auto& [name, run] : tests) {
    current_test = name;
    int failed_before = failed;
    try {
      run();
    } catch (const std::exception& error) {
      check(false, "unexpected exception", __FILE__, __LINE__, error.what());
    }
    std::printf("%s %s\n", failed == failed_before ? "ok  " : "FAIL", name);
    std::fflush(stdout);
  }
  DeleteFileW(chrome_exe().c_str());
  std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
  return failed == 0 ? 0 : 1;
}
