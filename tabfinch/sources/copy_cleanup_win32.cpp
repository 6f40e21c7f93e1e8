#include "sources/copy_cleanup.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

namespace tabfinch {
namespace {

constexpr int SLOT_COUNT = 32;
constexpr std::size_t PATH_CHARS = 32768;

enum SlotState : int { kFree, kWriting, kInUse };

struct Slot {
  std::atomic<int> state{kFree};
  wchar_t path[PATH_CHARS];
};
Slot slots[SLOT_COUNT];

// Runs on a thread of its own; returning FALSE lets the default handler end the process.
BOOL WINAPI remove_copies(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) != kInUse) continue;
    for (const char* name : COPY_FILE_NAMES) {
      std::wstring file = std::wstring(slot.path) + L"\\";
      for (const char* c = name; *c != '\0'; ++c) file.push_back(static_cast<wchar_t>(*c));
      DeleteFileW(file.c_str());
    }
    RemoveDirectoryW(slot.path);
  }
  return FALSE;
}

}  // namespace

CopyCleanup::CopyCleanup(const std::filesystem::path& folder) : slot_(-1) {
  static std::once_flag installed;
  std::call_once(installed, [] { SetConsoleCtrlHandler(remove_copies, TRUE); });
  const std::wstring& text = folder.native();
  if (text.size() >= PATH_CHARS) return;
  for (int i = 0; i < SLOT_COUNT; ++i) {
    int expected = kFree;
    if (slots[i].state.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel)) {
      text.copy(slots[i].path, text.size());
      slots[i].path[text.size()] = L'\0';
      slots[i].state.store(kInUse, std::memory_order_release);
      slot_ = i;
      return;
    }
  }
}

CopyCleanup::~CopyCleanup() {
  if (slot_ >= 0) slots[slot_].state.store(kFree, std::memory_order_release);
}

}  // namespace tabfinch
