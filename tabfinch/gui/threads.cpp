#include "gui/threads.h"

#include <atomic>
#include <thread>

#include <QMetaObject>
#include <QObject>

#ifdef _WIN32
#include <windows.h>

#include "support/text.h"
#else
#include <pthread.h>
#endif

namespace tabfinch {

namespace {

std::atomic<int> running_threads{0};
std::atomic<int> finishing_threads{0};

void name_this_thread(const std::string& name) {
#ifdef _WIN32
  // Looked up, not imported: Windows 10 before 1607 (and older Wine) lacks it,
  // and a missing import would stop the whole program from loading.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void (*)(void)>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description == nullptr) return;
  std::u16string wide = to_utf16(name);
  set_description(GetCurrentThread(), reinterpret_cast<const wchar_t*>(wide.c_str()));
#elif defined(__APPLE__)
  pthread_setname_np(name.substr(0, 63).c_str());
#else
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
}

}  // namespace

void start_named_thread(std::string name, std::function<void()> work, bool finish_before_exit) {
  running_threads.fetch_add(1);
  if (finish_before_exit) finishing_threads.fetch_add(1);
  std::thread([name = std::move(name), work = std::move(work), finish_before_exit] {
    name_this_thread(name);
    try {
      work();
    } catch (...) {
      // Workers report their own failures; nothing may leave a thread.
    }
    if (finish_before_exit) finishing_threads.fetch_sub(1);
    running_threads.fetch_sub(1);
  }).detach();
}

int running_background_threads() { return running_threads.load(); }

bool wait_for_finishing_threads(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (finishing_threads.load() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool GuiPort::post(std::function<void()> call) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (target_ == nullptr) return false;
  // A queued call whose target is destroyed before it runs is dropped by Qt.
  return QMetaObject::invokeMethod(target_, std::move(call), Qt::QueuedConnection);
}

void GuiPort::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  target_ = nullptr;
}

}  // namespace tabfinch
