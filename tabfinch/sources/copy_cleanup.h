#pragma once
// Removal of the History copy folders in use when the process is interrupted
// (SIGINT/SIGTERM, or a console control event on Windows): a copy must not
// outlive a scan that Ctrl+C ended.
#include <filesystem>

namespace tabfinch {

// The names a copy folder can hold: the copy and its companions.
inline constexpr const char* COPY_FILE_NAMES[] = {"History", "History-journal", "History-wal",
                                                  "History-shm"};

// Registers `folder` (holding only COPY_FILE_NAMES) for removal on
// interruption, installing the handlers the first time; the registration ends
// with the object. A handler is installed only where none was set.
class CopyCleanup {
 public:
  explicit CopyCleanup(const std::filesystem::path& folder);
  CopyCleanup(const CopyCleanup&) = delete;
  CopyCleanup& operator=(const CopyCleanup&) = delete;
  ~CopyCleanup();

 private:
  int slot_;  // -1 when every slot is taken
};

}  // namespace tabfinch
