// The built program without a command: the window in a process of its own,
// a second start while it is open, and closing it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/process_list.h"
#include "previews/previews.h"
#include "testing/child_process.h"
#include "testing/helpers.h"
#include "testing/page_server.h"

namespace tabfinch::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path VALGRIND = "/usr/bin/valgrind";

// A started program, killed if a test leaves it running; `wrapper`, a
// program and its arguments, runs it.
class Child {
 public:
  explicit Child(const std::map<std::string, std::string>& env,
                 const std::vector<std::string>& wrapper = {}) {
    std::vector<std::string> words = wrapper;
    words.push_back(TABFINCH_EXE);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The exit status, or nothing if the program still runs after `limit`.
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!status_ && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else {
        std::this_thread::sleep_for(20ms);
      }
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

bool lock_is_held(const fs::path& lock) {
  int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}

TEST(WindowProcess, SecondStartEndsAtOnceAndClosingEndsWithSuccess) {
  TempFolder temp;
  fs::path local = temp.path() / "local";
  fs::create_directories(local / "Tabfinch");
  {
    std::ofstream settings(local / "Tabfinch" / "settings.json");
    settings << R"({"language": "en", "hours": 24})";
  }
  std::map<std::string, std::string> env = {{"LOCALAPPDATA", local.string()},
                                            {"HOME", temp.path().string()},
                                            {"QT_QPA_PLATFORM", "offscreen"}};
  Child first(env);
  // The first scan stores the hours: by then the window is up.
  fs::path lock = local / "Tabfinch" / "instance.lock";
  auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end &&
         !(lock_is_held(lock) && fs::exists(local / "Tabfinch" / "settings.json") &&
           read_text(local / "Tabfinch" / "settings.json").find("\"profile\"") != std::string::npos)) {
    ASSERT_FALSE(first.wait_for(0ms)) << "the first window ended early";
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(lock_is_held(lock));

  Child second(env);
  EXPECT_EQ(second.wait_for(20s), std::optional<int>(0));

  ASSERT_EQ(kill(first.pid(), SIGTERM), 0);  // what a desktop session sends
  EXPECT_EQ(first.wait_for(30s), std::optional<int>(0));
  EXPECT_FALSE(lock_is_held(lock));
}

// The exit status of a program that memcheck saw use freed or unset memory.
constexpr int MEMORY_ERROR_STATUS = 99;

// Ended by the session while a box of the window is open: the box goes with
// the window and the program ends with status 0. A window destroyed under the
// code that opened the box would go on running on freed memory, which a plain
// build does not notice: memcheck runs the program there (the sanitizer
// build notices by itself).
TEST(WindowProcess, EndingWhileABoxIsOpenEndsWithSuccess) {
  std::vector<std::string> checker;
  if (!built_with_sanitizers()) {
    ASSERT_TRUE(fs::exists(VALGRIND)) << VALGRIND << " is missing (scripts/install-deps.sh)";
    checker = {VALGRIND, "-q", "--error-exitcode=" + std::to_string(MEMORY_ERROR_STATUS),
               "--leak-check=no"};
  }
  TempFolder temp;
  fs::path local = temp.path() / "local";
  fs::create_directories(local / "Tabfinch");
  // Settings it cannot use: the window says so in a box as soon as it shows.
  {
    std::ofstream settings(local / "Tabfinch" / "settings.json");
    settings << "[48]";
  }
  std::map<std::string, std::string> env = {{"LOCALAPPDATA", local.string()},
                                            {"HOME", temp.path().string()},
                                            {"QT_QPA_PLATFORM", "offscreen"}};
  Child window(env, checker);
  // The first scan, which runs while the box is open, stores the hours.
  fs::path file = local / "Tabfinch" / "settings.json";
  auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end &&
         read_text(file).find("\"profile\"") == std::string::npos) {
    ASSERT_FALSE(window.wait_for(0ms)) << "the window ended early";
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(read_text(file).find("\"profile\""), std::string::npos);
  ASSERT_EQ(kill(window.pid(), SIGTERM), 0);
  EXPECT_EQ(window.wait_for(60s), std::optional<int>(0))
      << MEMORY_ERROR_STATUS << ": memcheck saw freed or unset memory used";
}

// Closing the window while previews are being taken, by the preview
// browser's contexts or by a browser per page when that browser cannot
// start: the program ends within two seconds with status 0, leaving no
// browser process, no temporary profile and no half-written picture.
TEST(WindowProcess, ClosingDuringCapturesEndsWithinTwoSecondsAndLeavesNothing) {
  const fs::path chromium = "/usr/bin/chromium";
  if (!fs::exists(chromium)) {
    GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh browser installs it)";
  }
  struct Case {
    const char* name;
    // Shell lines before chromium is started: the fallback case refuses
    // the engine's debugging pipe, as a browser that cannot serve it.
    const char* before;
  };
  const Case cases[] = {
      {"engine", ""},
      {"fallback", "for a; do [ \"$a\" = --remote-debugging-pipe ] && exit 1; done\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    fs::path local = temp.path() / "local";
    fs::path bin = temp.path() / "bin";
    fs::create_directories(local / "Tabfinch");
    fs::create_directories(bin);
    std::ofstream(local / "Tabfinch" / "settings.json") << R"({"language": "en", "hours": 24})";
    std::ofstream(bin / "chrome.exe") << "#!/bin/sh\n"
                                      << c.before << "exec " << chromium.string()
                                      << " --no-sandbox --disable-dev-shm-usage \"$@\"\n";
    fs::permissions(bin / "chrome.exe", fs::perms::owner_all);
    // Pages that answer only after half a minute: their captures are in
    // flight when the window closes.
    PageServer server;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count() +
        11644473600LL * 1000000LL;
    std::vector<Visit> visits;
    for (int i = 0; i < 6; ++i) {
      visits.push_back({server.url("/web/30000/slow-" + std::to_string(i)),
                        std::string("Slow ") + std::to_string(i), now - (i + 1) * 60000000LL});
    }
    make_profile(local / "Google" / "Chrome" / "User Data", "Default", visits);
    const char* system_path = std::getenv("PATH");
    std::map<std::string, std::string> env = {
        {"LOCALAPPDATA", local.string()},
        {"HOME", temp.path().string()},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"PATH", bin.string() + ":" + (system_path ? system_path : "/usr/bin:/bin")}};
    Child window(env);
    auto in_flight = [&] {
      int pages = 0;
      for (const PageServer::Request& request : server.requests()) {
        pages += request.path.rfind("/web/", 0) == 0 ? 1 : 0;
      }
      return pages;
    };
    // Generous: a loaded machine starts the window and its browsers slowly.
    const auto end = std::chrono::steady_clock::now() + 90s;
    const int wanted =
        c.before[0] == '\0' ? std::min(6, engine_capture_slots()) : fallback_capture_slots();
    while (std::chrono::steady_clock::now() < end && in_flight() < wanted) {
      ASSERT_FALSE(window.wait_for(0ms)) << "the window ended early";
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_GE(in_flight(), wanted);
    ASSERT_GT(live_processes_mentioning(local.string()), 0);

    const auto closed = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(window.pid(), SIGTERM), 0);  // what a desktop session sends
    const std::optional<int> status = window.wait_for(30s);
    const auto took = std::chrono::steady_clock::now() - closed;
    EXPECT_EQ(status, std::optional<int>(0));
    EXPECT_LE(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms";
    EXPECT_EQ(live_processes_mentioning(local.string()), 0);
    const fs::path previews = local / "Tabfinch" / "previews";
    std::error_code ec;
    for (fs::recursive_directory_iterator it(previews, ec), stop; !ec && it != stop;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      EXPECT_FALSE(name.rfind("engine-", 0) == 0 || name.rfind("browser-", 0) == 0 ||
                   name.find(".new.png") != std::string::npos)
          << "left behind: " << it->path();
      if (it->is_directory() && name != "work") it.disable_recursion_pending();
    }
  }
}

}  // namespace
}  // namespace tabfinch::test
