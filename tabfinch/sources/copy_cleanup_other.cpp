#include "sources/copy_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace tabfinch {
namespace {

constexpr int SLOT_COUNT = 32;
constexpr std::size_t PATH_BYTES = 4096;

enum SlotState : int { kFree, kWriting, kInUse };

// Read by the signal handler: fixed storage, no allocation.
struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_BYTES];
};
Slot slots[SLOT_COUNT];

// Async-signal-safe: only unlink, rmdir, signal and raise.
void remove_copies(int signal_number) {
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) != kInUse) continue;
    char file[PATH_BYTES + 32];
    std::size_t length = std::strlen(slot.path);
    for (const char* name : COPY_FILE_NAMES) {
      std::size_t name_length = std::strlen(name);
      std::memcpy(file, slot.path, length);
      file[length] = '/';
      std::memcpy(file + length + 1, name, name_length + 1);
      ::unlink(file);
    }
    ::rmdir(slot.path);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void install_handlers() {
  for (int signal_number : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    if (::sigaction(signal_number, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;  // someone else's
    struct sigaction action {};
    action.sa_handler = remove_copies;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

CopyCleanup::CopyCleanup(const std::filesystem::path& folder) : slot_(-1) {
  static std::once_flag installed;
  std::call_once(installed, install_handlers);
  const std::string& text = folder.native();
  if (text.size() >= PATH_BYTES) return;
  for (int i = 0; i < SLOT_COUNT; ++i) {
    int expected = kFree;
    if (slots[i].state.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel)) {
      std::memcpy(slots[i].path, text.c_str(), text.size() + 1);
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
