// Windows: the raw calls behind window and tab discovery, the single-instance
// mutex, WM_CLOSE and starting Chrome. Only the Windows headers and the
// standard library are used here; the rules applied to the results are in
// chrome_windows.cpp.
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <oleauto.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chrome/chrome_windows_internal.h"
#include "chrome/uia_client_win32.h"
#include "model/browsers.h"
#include "support/errors.h"
#include "support/win32_text.h"

namespace tabfinch {

static_assert(WM_CLOSE == WM_CLOSE_MESSAGE);
static_assert(ERROR_ALREADY_EXISTS == ERROR_ALREADY_EXISTS_CODE);
static_assert(PROCESS_QUERY_LIMITED_INFORMATION == PROCESS_QUERY_LIMITED_INFORMATION_RIGHT);

namespace {

constexpr int CLASS_NAME_BUFFER = 256;
constexpr DWORD IMAGE_PATH_BUFFER = 32768;

// "[WinError N] <the system's description>: '<path>'", as the program reports OS failures.
OsError windows_error(DWORD code, std::string_view path) {
  return OsError(windows_error_text(code) + ": '" + std::string(path) + "'");
}

HWND to_hwnd(std::int64_t handle) {
  return reinterpret_cast<HWND>(static_cast<std::intptr_t>(handle));
}
std::int64_t from_hwnd(HWND hwnd) {
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(hwnd));
}

using namespace uia;

constexpr const wchar_t* TAB_CLASS_NAME = L"Tab";
constexpr const wchar_t* TAB_AUTOMATION_ID = L"view_20";

// Reads a text property; absent when it cannot be read, empty when it is not text.
std::optional<std::wstring> text_property(IUIAutomationElement* element, int property) {
  Variant value;
  if (FAILED(element->GetCurrentPropertyValueEx(property, FALSE, value.out()))) return std::nullopt;
  if (value.get().vt != VT_BSTR || value.get().bstrVal == nullptr) return std::wstring();
  return std::wstring(value.get().bstrVal, SysStringLen(value.get().bstrVal));
}

// The tab elements of a window, or absent on any failure.
std::optional<std::vector<Com<IUIAutomationElement>>> find_tab_elements(IUIAutomation* automation,
                                                                        HWND hwnd) {
  Com<IUIAutomationElement> window;
  if (FAILED(automation->ElementFromHandle(hwnd, window.out())) || window.get() == nullptr)
    return std::nullopt;

  // Where the control-type condition is not supported, search everything and
  // test each element's type instead; the order stays the same.
  Com<IUIAutomationCondition> condition;
  VARIANT tab_item;
  VariantInit(&tab_item);
  tab_item.vt = VT_I4;
  tab_item.lVal = UIA_TAB_ITEM_CONTROL_TYPE;
  bool check_type = false;
  if (FAILED(automation->CreatePropertyCondition(UIA_CONTROL_TYPE_PROPERTY, tab_item,
                                                 condition.out())) ||
      condition.get() == nullptr) {
    if (FAILED(automation->CreateTrueCondition(condition.out())) || condition.get() == nullptr)
      return std::nullopt;
    check_type = true;
  }

  Com<IUIAutomationElementArray> found;
  if (FAILED(window->FindAll(TREE_SCOPE_DESCENDANTS, condition.get(), found.out())))
    return std::nullopt;
  std::vector<Com<IUIAutomationElement>> tabs;
  if (found.get() == nullptr) return tabs;
  int length = 0;
  if (FAILED(found->get_Length(&length))) return std::nullopt;
  for (int i = 0; i < length; ++i) {
    Com<IUIAutomationElement> element;
    if (FAILED(found->GetElement(i, element.out())) || element.get() == nullptr)
      return std::nullopt;
    if (check_type) {
      int type = 0;
      if (FAILED(element->get_CurrentControlType(&type))) return std::nullopt;
      if (type != UIA_TAB_ITEM_CONTROL_TYPE) continue;
    }
    std::optional<std::wstring> class_name = text_property(element.get(), UIA_CLASS_NAME_PROPERTY);
    std::optional<std::wstring> automation_id =
        text_property(element.get(), UIA_AUTOMATION_ID_PROPERTY);
    if (!class_name || !automation_id) return std::nullopt;
    if (*class_name != TAB_CLASS_NAME || *automation_id != TAB_AUTOMATION_ID) continue;
    Variant offscreen;
    if (FAILED(element->GetCurrentPropertyValueEx(UIA_IS_OFFSCREEN_PROPERTY, FALSE,
                                                  offscreen.out()))) {
      return std::nullopt;
    }
    if (offscreen.get().vt == VT_BOOL && offscreen.get().boolVal != VARIANT_FALSE) continue;
    tabs.push_back(std::move(element));
  }
  return tabs;
}

BOOL CALLBACK collect_window(HWND hwnd, LPARAM param) {
  auto* windows = reinterpret_cast<std::vector<BrowserClassWindow>*>(param);
  try {
    if (!IsWindowVisible(hwnd)) return TRUE;
    wchar_t class_name[CLASS_NAME_BUFFER] = {};
    int class_length = GetClassNameW(hwnd, class_name, CLASS_NAME_BUFFER);
    if (class_length <= 0) return TRUE;
    // The class of some browser's windows, as the table gives it.
    const std::string name = narrow(std::wstring(class_name, static_cast<std::size_t>(class_length)));
    const std::span<const Browser> rows = browsers();
    if (std::none_of(rows.begin(), rows.end(),
                     [&](const Browser& row) { return row.window_class == name; })) {
      return TRUE;
    }
    int length = GetWindowTextLengthW(hwnd);
    std::wstring title(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
    int copied = GetWindowTextW(hwnd, title.data(), static_cast<int>(title.size()));
    title.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    DWORD process_id = 0;
    GetWindowThreadProcessId(hwnd, &process_id);
    windows->push_back({from_hwnd(hwnd), static_cast<std::int64_t>(process_id), narrow(title)});
  } catch (...) {
    // Nothing may unwind through the system's callback; the list so far stands.
    return FALSE;
  }
  return TRUE;
}

}  // namespace

std::vector<BrowserClassWindow> browser_class_windows() {
  std::vector<BrowserClassWindow> windows;
  EnumWindows(collect_window, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

std::optional<std::string> process_executable(std::int64_t process_id) {
  if (process_id < 0 || process_id > static_cast<std::int64_t>(MAXDWORD)) return std::nullopt;
  HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process_id));
  if (process == nullptr) return std::nullopt;
  std::wstring path(IMAGE_PATH_BUFFER, L'\0');
  DWORD size = IMAGE_PATH_BUFFER;
  BOOL ok = QueryFullProcessImageNameW(process, 0, path.data(), &size);
  CloseHandle(process);
  if (!ok) return std::nullopt;
  path.resize(size);
  return narrow(path);
}

std::vector<std::optional<std::string>> browser_tabs(std::int64_t handle, bool read_names) {
  std::vector<std::optional<std::string>> tabs;
  try {
    ComThread com;
    if (!com.usable()) return tabs;
    Com<IUIAutomation> automation;
    if (FAILED(CoCreateInstance(CLSID_CUIAutomation_, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IUIAutomation_, reinterpret_cast<void**>(automation.out()))) ||
        automation.get() == nullptr) {
      return tabs;
    }
    std::optional<std::vector<Com<IUIAutomationElement>>> elements =
        find_tab_elements(automation.get(), to_hwnd(handle));
    if (!elements) return tabs;
    for (const Com<IUIAutomationElement>& element : *elements) {
      if (!read_names) {
        tabs.emplace_back();
        continue;
      }
      Variant name;
      if (SUCCEEDED(element->GetCurrentPropertyValueEx(UIA_NAME_PROPERTY, FALSE, name.out())) &&
          name.get().vt == VT_BSTR) {
        const BSTR text = name.get().bstrVal;
        tabs.emplace_back(text == nullptr ? std::string()
                                          : narrow(std::wstring_view(text, SysStringLen(text))));
      } else {
        tabs.emplace_back(std::nullopt);  // this tab only
      }
    }
  } catch (const std::exception&) {
    return {};
  }
  return tabs;
}

std::int64_t foreground_window() { return from_hwnd(GetForegroundWindow()); }

void post_close_message(std::int64_t handle) { PostMessageW(to_hwnd(handle), WM_CLOSE, 0, 0); }

bool acquire_single_instance_mutex() {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\Tabfinch");
  DWORD error = GetLastError();
  if (mutex == nullptr) return true;
  // The handle stays open for the life of the process: that is the guard.
  return error != ERROR_ALREADY_EXISTS;
}

std::vector<std::string> file_manager_command(const std::string& folder) {
  // The system's own Windows folder, shared by all sessions; the SystemRoot
  // variable would be whatever the starting process put there.
  std::wstring windows(MAX_PATH, L'\0');
  UINT length = GetSystemWindowsDirectoryW(windows.data(), static_cast<UINT>(windows.size()));
  if (length >= windows.size()) {
    windows.resize(length);
    length = GetSystemWindowsDirectoryW(windows.data(), static_cast<UINT>(windows.size()));
  }
  if (length == 0 || length >= windows.size()) throw windows_error(GetLastError(), "explorer.exe");
  windows.resize(length);
  if (windows.back() != L'\\') windows += L'\\';
  return {narrow(windows + L"explorer.exe"), folder};
}

void start_process(const std::vector<std::string>& argv) {
  if (argv.empty()) throw ValueError("no program to start");
  std::wstring application = widen(argv[0]);
  std::wstring command_line = widen(windows_command_line(argv));
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  // No inherited handles and no console: whatever the process writes goes nowhere.
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS, nullptr, nullptr, &startup, &info)) {
    throw windows_error(GetLastError(), argv[0]);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

// ---------------------------------------------------------------- process trees

namespace {

// Owns a handle; null and INVALID_HANDLE_VALUE mean none.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// The C runtime's block of inherited descriptors, read by the started
// program's runtime from the startup information: the count, one flag byte
// per descriptor, then one handle per descriptor, without padding. Only 3 (the
// program reads) and 4 (it writes) are open; 0 to 2 stay the standard ones.
constexpr unsigned char CRT_DESCRIPTOR_OPEN = 0x01;
constexpr unsigned char CRT_DESCRIPTOR_PIPE = 0x08;
constexpr int CRT_DESCRIPTOR_COUNT = 5;

std::vector<BYTE> crt_descriptor_block(HANDLE program_reads, HANDLE program_writes) {
  std::vector<BYTE> block(sizeof(int) + CRT_DESCRIPTOR_COUNT +
                          CRT_DESCRIPTOR_COUNT * sizeof(HANDLE));
  const int count = CRT_DESCRIPTOR_COUNT;
  std::memcpy(block.data(), &count, sizeof(count));
  BYTE* flags = block.data() + sizeof(int);
  flags[3] = flags[4] = CRT_DESCRIPTOR_OPEN | CRT_DESCRIPTOR_PIPE;
  const HANDLE handles[CRT_DESCRIPTOR_COUNT] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE,
                                                INVALID_HANDLE_VALUE, program_reads,
                                                program_writes};
  std::memcpy(flags + CRT_DESCRIPTOR_COUNT, handles, sizeof(handles));
  return block;
}

DWORD active_processes(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                 sizeof(accounting), nullptr)) {
    return 0;
  }
  return accounting.ActiveProcesses;
}

}  // namespace

struct ProcessTree::Handles {
  OwnedHandle process;
  OwnedHandle job;         // ends the tree also when this program ends first
  OwnedHandle pipe_read;   // the program's descriptor 4
  OwnedHandle pipe_write;  // the program's descriptor 3
  DWORD process_id = 0;
  std::mutex mutex;
  bool ended = false;
};

ProcessTree::ProcessTree(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

ProcessTree::~ProcessTree() { end(); }

std::int64_t ProcessTree::process_id() const { return handles_->process_id; }

bool ProcessTree::running() const {
  std::lock_guard<std::mutex> lock(handles_->mutex);
  return !handles_->ended && active_processes(handles_->job.get()) > 0;
}

void ProcessTree::end(std::chrono::milliseconds wait) {
  std::lock_guard<std::mutex> lock(handles_->mutex);
  if (handles_->ended) return;
  handles_->ended = true;
  TerminateJobObject(handles_->job.get(), 1);
  // The program's pipe ends close with it, which ends a blocked read; the
  // cancellation covers a read that would still wait.
  if (handles_->pipe_read.get() != nullptr) CancelIoEx(handles_->pipe_read.get(), nullptr);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (active_processes(handles_->job.get()) > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::size_t ProcessTree::read_pipe(char* buffer, std::size_t capacity) {
  HANDLE pipe = handles_->pipe_read.get();
  if (pipe == nullptr || capacity == 0) return 0;
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 20));
  if (!ReadFile(pipe, buffer, wanted, &got, nullptr)) return 0;
  return got;
}

bool ProcessTree::write_pipe(std::string_view bytes) {
  HANDLE pipe = handles_->pipe_write.get();
  if (pipe == nullptr) return false;
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!WriteFile(pipe, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

std::unique_ptr<ProcessTree> start_process_tree(const std::vector<std::string>& argv,
                                                bool debugging_pipe) {
  if (argv.empty()) throw ValueError("no program to start");
  std::wstring application = widen(argv[0]);
  std::wstring command_line = widen(windows_command_line(argv));
  auto handles = std::make_unique<ProcessTree::Handles>();

  // The program's ends are made inheritable, ours not; only the program's
  // two are passed on (the handle list), whatever else this process holds.
  OwnedHandle program_reads, program_writes;
  SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (debugging_pipe) {
    if (!CreatePipe(program_reads.out(), handles->pipe_write.out(), &inheritable, 0) ||
        !CreatePipe(handles->pipe_read.out(), program_writes.out(), &inheritable, 0) ||
        !SetHandleInformation(handles->pipe_write.get(), HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(handles->pipe_read.get(), HANDLE_FLAG_INHERIT, 0)) {
      throw windows_error(GetLastError(), argv[0]);
    }
  }
  std::vector<BYTE> block;
  std::vector<BYTE> attribute_storage;
  HANDLE inherited[2] = {program_reads.get(), program_writes.get()};
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof(startup);
  if (debugging_pipe) {
    block = crt_descriptor_block(program_reads.get(), program_writes.get());
    startup.StartupInfo.cbReserved2 = static_cast<WORD>(block.size());
    startup.StartupInfo.lpReserved2 = block.data();
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attribute_storage.resize(size);
    startup.lpAttributeList =
        reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) ||
        !UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited, sizeof(inherited), nullptr, nullptr)) {
      throw windows_error(GetLastError(), argv[0]);
    }
  }
  struct AttributeListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttributeListGuard() {
      if (list != nullptr) DeleteProcThreadAttributeList(list);
    }
  } attribute_guard{startup.lpAttributeList};

  *handles->job.out() = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (handles->job.get() == nullptr ||
      !SetInformationJobObject(handles->job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof(limits))) {
    throw windows_error(GetLastError(), argv[0]);
  }

  // Started suspended, so that it cannot start anything outside the job.
  PROCESS_INFORMATION info = {};
  DWORD flags =
      CREATE_SUSPENDED | DETACHED_PROCESS | (debugging_pipe ? EXTENDED_STARTUPINFO_PRESENT : 0);
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr,
                      debugging_pipe ? TRUE : FALSE, flags, nullptr, nullptr, &startup.StartupInfo,
                      &info)) {
    throw windows_error(GetLastError(), argv[0]);
  }
  OwnedHandle thread(info.hThread);
  *handles->process.out() = info.hProcess;
  handles->process_id = info.dwProcessId;
  if (!AssignProcessToJobObject(handles->job.get(), info.hProcess)) {
    DWORD error = GetLastError();
    TerminateProcess(info.hProcess, 1);
    throw windows_error(error, argv[0]);
  }
  ResumeThread(thread.get());
  return std::make_unique<ProcessTree>(std::move(handles));
}

}  // namespace tabfinch
