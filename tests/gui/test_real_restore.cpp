// Restoring from the window into a real Chromium running under Xvfb: the
// chosen pages, served on 127.0.0.1, open in it through the executable found
// on the search path. Window discovery finds no windows here, so the test
// supplies the window list. Skipped without chromium or Xvfb
// (scripts/install-deps.sh browser installs both).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "chrome/browser_programs.h"
#include "chrome/tab_addresses.h"
#include "gui_test_base.h"
#include "testing/page_server.h"

namespace tabfinch::test {
namespace {

namespace fs = std::filesystem;

const fs::path CHROMIUM = "/usr/bin/chromium";
const fs::path XVFB = "/usr/bin/Xvfb";

// A program in a process group of its own, ended with its whole group.
class Background {
 public:
  explicit Background(std::vector<std::string> argv, int* display_pipe = nullptr) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (display_pipe != nullptr) close(display_pipe[0]);
      std::vector<char*> args;
      for (std::string& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    setpgid(pid_, pid_);
  }
  ~Background() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// Xvfb on a free display, which it names itself.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    server_ = std::make_unique<Background>(
        std::vector<std::string>{XVFB.string(), "-displayfd", std::to_string(fds[1]), "-screen",
                                 "0", "1280x800x24", "-nolisten", "tcp"},
        fds);
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  const std::string& name() const { return name_; }

 private:
  std::unique_ptr<Background> server_;
  std::string name_;
};

class RealRestoreTest : public GuiTest {};

TEST_F(RealRestoreTest, ChosenPagesOpenInTheRunningChromium) {
  if (!fs::exists(CHROMIUM) || !fs::exists(XVFB)) {
    GTEST_SKIP() << "chromium and Xvfb are needed (scripts/install-deps.sh browser)";
  }
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  PageServer server;

  // What the program finds on the search path is the user's Chromium: its
  // profile folder, on the virtual display. Root needs --no-sandbox.
  fs::path profile = temp_ / "chromium-profile";
  fs::path bin = temp_ / "bin";
  fs::create_directories(bin);
  fs::path chrome = bin / "google-chrome";
  std::ofstream(chrome) << "#!/bin/sh\nDISPLAY=" << display.name() << " exec " << CHROMIUM.string()
                        << " --user-data-dir=" << profile.string()
                        << " --no-sandbox --disable-dev-shm-usage --no-first-run"
                           " --disable-background-networking --disable-component-update"
                           " --password-store=basic \"$@\"\n";
  fs::permissions(chrome, fs::perms::owner_all);
  const char* system_path = std::getenv("PATH");
  ScopedEnv path("PATH", bin.string() + ":" + (system_path ? system_path : "/usr/bin:/bin"));
  ASSERT_EQ(find_chrome_executable(), chrome.string());

  Background running({chrome.string(), "about:blank"});
  // The browser takes further starts over once its singleton socket exists.
  ASSERT_TRUE(wait_until([&] { return fs::exists(profile / "SingletonSocket"); }, 60000))
      << "Chromium did not start";

  write_settings(R"({"language": "en"})");
  // A page that made its own address longer than any command line holds is
  // chosen too: it is left out, and the others still open.
  const std::string too_long = server.url("/page/too-long/" + std::string(40000, 'a'));
  scan_result_ = {make_record(server.url("/page/chosen-1"), "One", 1),
                  make_record(server.url("/page/left-out"), "Left out", 2),
                  make_record(server.url("/page/already-open"), "Open", 3, "Default", true),
                  make_record(too_long, "Too long", 4),
                  make_record(server.url("/page/chosen-2"), "Two", 5)};
  auto dialogs = std::make_unique<FakeDialogs>();
  dialogs->default_answer = true;
  dialogs_ = dialogs.get();
  GuiOperations ops = fake_operations();
  std::vector<std::vector<std::string>> handed;
  ops.hand_to_browser = [&handed](BrowserId browser, const std::vector<std::string>& urls) {
    EXPECT_EQ(browser, BrowserId::chrome);
    handed.push_back(urls);
    open_browser_tabs(browser, urls);
  };
  window_ = std::make_unique<TabfinchApp>(ops, std::move(dialogs));
  ASSERT_TRUE(wait_until([&] { return window_->records().size() == 5 && !loading(); }));
  window_->toggle(window_->records()[1].key());
  window_->apply_selected();
  ASSERT_FALSE(dialogs_->shown.empty());
  EXPECT_EQ(dialogs_->shown.back().text,
            "2 tabs were handed to Chrome.\n\n1 tabs were left out: their addresses are longer "
            "than the 32000 characters that a command line can hand to Chrome.");
  EXPECT_EQ(handed, (std::vector<std::vector<std::string>>{
                        {server.url("/page/chosen-1"), server.url("/page/chosen-2")}}));

  auto asked = [&](const std::string& page) {
    for (const PageServer::Request& request : server.requests()) {
      if (request.path == page) return true;
    }
    return false;
  };
  auto asked_with_prefix = [&](const std::string& prefix) {
    for (const PageServer::Request& request : server.requests()) {
      if (request.path.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(wait_until([&] { return asked("/page/chosen-1") && asked("/page/chosen-2"); },
                         60000))
      << "the running Chromium did not load the restored pages";
  // A wrong page would have come with the same command line as the chosen
  // ones; it is watched for well past the time they took to be asked for.
  EXPECT_FALSE(wait_until(
      [&] {
        return asked("/page/left-out") || asked("/page/already-open") ||
               asked_with_prefix("/page/too-long/");
      },
      10000));
}

}  // namespace
}  // namespace tabfinch::test
