// Systems without the Windows API: there are no Chrome windows to read or
// close, the single-instance guard is a lock on a file in the program's data
// folder, and processes start through posix_spawn.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "chrome/chrome_windows_internal.h"
#include "support/errors.h"
#include "support/paths.h"

extern char** environ;

namespace tabfinch {

std::vector<BrowserClassWindow> browser_class_windows() { return {}; }

std::optional<std::string> process_executable(std::int64_t) { return std::nullopt; }

std::vector<std::optional<std::string>> browser_tabs(std::int64_t, bool) { return {}; }

std::int64_t foreground_window() { return 0; }

void post_close_message(std::int64_t) {}

bool acquire_single_instance_mutex() {
  std::filesystem::path lock;
  try {
    lock = data_dir() / "instance.lock";
  } catch (const std::exception&) {
    return true;  // no folder for the lock: like a mutex that cannot be made, the guard is granted
  }
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  // flock belongs to the open file description, so a second call in this
  // process is refused too, as a second CreateMutexW would be. The descriptor
  // stays open for the life of the process: that is the guard.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  int error = errno;
  ::close(fd);
  return error != EWOULDBLOCK;
}

void start_process(const std::vector<std::string>& argv) {
  if (argv.empty()) throw ValueError("no program to start");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // The child inherits no descriptor: the standard ones come from /dev/null
  // and every other one is closed.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    throw OsError("[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": '" +
                  argv[0] + "'");
  }
  // Nobody waits for the browser; a detached thread collects its exit status
  // so that it leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace tabfinch
