#pragma once
// Running a piece of a test in a forked child under limits, so that a test of
// a runaway case fails instead of taking the machine down: the address space
// may grow by a budget, and the child is ended after a number of seconds.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <exception>
#include <fstream>
#include <functional>
#include <new>

namespace tabfinch::test {

inline constexpr int CHILD_OK = 0;
inline constexpr int CHILD_OUT_OF_MEMORY = 3;
inline constexpr int CHILD_FAILED = 4;  // an exception or a failed check
inline constexpr int CHILD_TIMED_OUT = 1000;

inline bool built_with_sanitizers() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// Whether address-space limits can be used (sanitizers reserve terabytes of shadow).
inline bool memory_limits_work() { return !built_with_sanitizers(); }

// Runs `body` in a child; its address space may grow by `budget_bytes` over
// what this process maps now (0: no limit), and it is killed after `seconds`.
// Returns CHILD_OK when `body` returned true, CHILD_OUT_OF_MEMORY on
// std::bad_alloc, CHILD_FAILED when it returned false or threw, CHILD_TIMED_OUT,
// or 128 + the signal that ended it.
inline int run_in_child(std::size_t budget_bytes, unsigned seconds, const std::function<bool()>& body) {
  std::size_t mapped = 0;
  {
    std::ifstream statm("/proc/self/statm");
    statm >> mapped;
    mapped *= static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (budget_bytes > 0) {
      rlimit limit{mapped + budget_bytes, mapped + budget_bytes};
      setrlimit(RLIMIT_AS, &limit);
    }
    alarm(seconds);
    int status = CHILD_FAILED;
    try {
      status = body() ? CHILD_OK : CHILD_FAILED;
    } catch (const std::bad_alloc&) {
      status = CHILD_OUT_OF_MEMORY;
    } catch (...) {
      status = CHILD_FAILED;
    }
    _exit(status);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGALRM ? CHILD_TIMED_OUT : 128 + WTERMSIG(status);
  return CHILD_FAILED;
}

}  // namespace tabfinch::test
