// Systems without the Windows API: there are no Chrome windows to read or
// close, the single-instance guard is a lock on a file in the program's data
// folder, and processes start through posix_spawn; a process tree is a
// process group.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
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

namespace {

OsError spawn_error(int error, const std::string& program) {
  return OsError("[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": '" + program +
                 "'");
}

// Whether a process of group `group` is still alive (zombies, which hold
// nothing open, do not count). Linux lists processes in /proc; elsewhere a
// signal 0 to the group answers, zombies included.
bool group_has_live_process(pid_t group) {
#ifdef __linux__
  DIR* proc = ::opendir("/proc");
  if (proc != nullptr) {
    bool found = false;
    while (dirent* entry = ::readdir(proc)) {
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
      std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // "pid (name) state ppid pgrp ...": the name may hold anything but ends
      // at the last parenthesis.
      std::size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      long parent = 0;
      long process_group = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &parent, &process_group) !=
          3) {
        continue;
      }
      if (process_group == group && state != 'Z' && state != 'X') {
        found = true;
        break;
      }
    }
    ::closedir(proc);
    return found;
  }
#endif
  return ::kill(-group, 0) == 0;
}

}  // namespace

struct ProcessTree::Handles {
  pid_t pid = 0;
  int pipe = -1;  // our end of the socket pair the program has as descriptors 3 and 4
  mutable std::mutex mutex;
  mutable bool reaped = false;
  bool ended = false;
};

ProcessTree::ProcessTree(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

ProcessTree::~ProcessTree() {
  end();
  if (handles_->pipe >= 0) ::close(handles_->pipe);
}

std::int64_t ProcessTree::process_id() const { return handles_->pid; }

bool ProcessTree::running() const {
  std::lock_guard<std::mutex> lock(handles_->mutex);
  if (handles_->ended) return false;
  if (!handles_->reaped) {
    int status = 0;
    pid_t done = ::waitpid(handles_->pid, &status, WNOHANG);
    if (done == handles_->pid || (done < 0 && errno == ECHILD)) handles_->reaped = true;
  }
  return !handles_->reaped || group_has_live_process(handles_->pid);
}

void ProcessTree::end(std::chrono::milliseconds wait) {
  std::lock_guard<std::mutex> lock(handles_->mutex);
  if (handles_->pipe >= 0) ::shutdown(handles_->pipe, SHUT_RDWR);  // wakes a blocked read
  if (handles_->ended) return;
  handles_->ended = true;
  // The group is signalled before its first process is reaped, so that its id
  // cannot have passed to another process meanwhile.
  ::kill(-handles_->pid, SIGKILL);
  if (!handles_->reaped) {
    int status = 0;
    while (::waitpid(handles_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    handles_->reaped = true;
  }
  // The other processes of the group die of the same signal; wait until they
  // are gone, so that none writes to files the caller removes next.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (group_has_live_process(handles_->pid) && std::chrono::steady_clock::now() < deadline) {
    ::kill(-handles_->pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::size_t ProcessTree::read_pipe(char* buffer, std::size_t capacity) {
  if (handles_->pipe < 0 || capacity == 0) return 0;
  for (;;) {
    ssize_t got = ::recv(handles_->pipe, buffer, capacity, 0);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got < 0 && errno == EINTR) continue;
    return 0;
  }
}

bool ProcessTree::write_pipe(std::string_view bytes) {
  if (handles_->pipe < 0) return false;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a closed pipe is an error result, not SIGPIPE.
    ssize_t sent = ::send(handles_->pipe, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::unique_ptr<ProcessTree> start_process_tree(const std::vector<std::string>& argv,
                                                bool debugging_pipe) {
  return start_process_tree(argv, debugging_pipe, {});
}

std::unique_ptr<ProcessTree> start_process_tree(
    const std::vector<std::string>& argv, bool debugging_pipe,
    const std::vector<std::pair<std::string, std::string>>& environment) {
  if (argv.empty()) throw ValueError("no program to start");
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [set_name, value] : environment) replaced = replaced || name == set_name;
    if (!replaced) variables.emplace_back(text);
  }
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  envp.reserve(variables.size() + 1);
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // One stream socket stands for both pipe descriptors: the program reads its
  // messages from 3 and writes its answers to 4. Our end is created above 4,
  // so that the moves to 3 and 4 below never overwrite it.
  int ours = -1;
  int theirs = -1;
  if (debugging_pipe) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      throw spawn_error(errno, argv[0]);
    }
    ours = ::fcntl(pair[0], F_DUPFD_CLOEXEC, 5);
    theirs = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 5);
    int error = errno;
    ::close(pair[0]);
    ::close(pair[1]);
    if (ours < 0 || theirs < 0) {
      if (ours >= 0) ::close(ours);
      if (theirs >= 0) ::close(theirs);
      throw spawn_error(error, argv[0]);
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (debugging_pipe) {
    posix_spawn_file_actions_adddup2(&actions, theirs, 3);
    posix_spawn_file_actions_adddup2(&actions, theirs, 4);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, debugging_pipe ? 5 : 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own (id = the new process's id); default signal handling
  // and no blocked signals, whatever the starting thread had.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int error = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (theirs >= 0) ::close(theirs);
  if (error != 0) {
    if (ours >= 0) ::close(ours);
    throw spawn_error(error, argv[0]);
  }
  auto handles = std::make_unique<ProcessTree::Handles>();
  handles->pid = pid;
  handles->pipe = ours;
  return std::make_unique<ProcessTree>(std::move(handles));
}

std::vector<std::string> file_manager_command(const std::string& folder) {
  // The desktop's handler for folders, whichever file manager that is.
  std::optional<std::string> opener = find_on_search_path("xdg-open");
  if (!opener) throw OsError("xdg-open was not found");
  return {*opener, folder};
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
  if (error != 0) throw spawn_error(error, argv[0]);
  // Nobody waits for the browser; a detached thread collects its exit status
  // so that it leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace tabfinch
