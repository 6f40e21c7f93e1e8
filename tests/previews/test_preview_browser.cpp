// Which headless browser the previews use: the table's install places on
// Windows, the browsers' programs on the search path elsewhere; and a real
// preview taken by Debian's chromium found the way the window finds it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>

#include "previews/previews.h"
#include "support/files.h"
#include "testing/helpers.h"
#include "testing/page_server.h"

namespace tabfinch {
namespace {

using test::PageServer;
using test::ScopedEnv;
using test::TempFolder;

fs::path program(const fs::path& file, bool executable = true) {
  fs::create_directories(file.parent_path());
  write_file(file, "#!/bin/sh\n");
  fs::permissions(file, executable ? fs::perms::owner_all : fs::perms::owner_read);
  return file;
}

TEST(PreviewBrowserSearch, ProgramsOnTheSearchPathInTheirOrder) {
  TempFolder a, b;
  test::NoBrowserInstalled no_browser("relative:" + a.path().string() + ":" + b.path().string());
  EXPECT_EQ(find_preview_browser(), std::nullopt);
  program(b / "chromium", false);  // not executable
  EXPECT_EQ(find_preview_browser(), std::nullopt);
  // Added from the last to the first: each new one wins, whatever its folder.
  const fs::path order[] = {b / "brave-browser", a / "chromium-browser", b / "chromium",
                            b / "google-chrome", a / "microsoft-edge"};
  for (const fs::path& expected : order) {
    program(expected);
    EXPECT_EQ(find_preview_browser(), expected);
  }
  // msedge.exe or chrome.exe on the search path (the Windows names) come first.
  program(b / "chrome.exe");
  EXPECT_EQ(find_preview_browser(), b / "chrome.exe");
}

// An empty or relative entry of the search path names the current folder,
// where anyone may have left a program: neither the Windows names nor the
// other systems' programs are taken from there.
TEST(PreviewBrowserSearch, RelativeSearchPathFoldersAreNeverChosen) {
  TempFolder cwd, bin;
  ScopedEnv e1("ProgramFiles(x86)", std::nullopt), e2("ProgramFiles", std::nullopt),
      e3("LOCALAPPDATA", std::nullopt);
  for (const char* name : {"msedge.exe", "chrome.exe", "brave.exe", "chromium", "google-chrome"}) {
    program(cwd / "rel" / name);
    program(cwd / name);
  }
  const fs::path old_cwd = fs::current_path();
  fs::current_path(cwd.path());
  struct Case {
    std::string path;
  };
  const Case cases[] = {{"rel"}, {"rel:" + bin.path().string()}, {":" + bin.path().string()},
                        {bin.path().string() + "::./rel"}, {"./rel:."}};
  for (const Case& c : cases) {
    ScopedEnv path("PATH", c.path);
    EXPECT_EQ(find_preview_browser(), std::nullopt) << c.path;
  }
  // The same program in an absolute folder is found.
  program(bin / "chromium");
  for (const Case& c : cases) {
    ScopedEnv path("PATH", c.path);
    std::optional<fs::path> found = find_preview_browser();
    if (c.path.find(bin.path().string()) == std::string::npos) {
      EXPECT_EQ(found, std::nullopt) << c.path;
    } else {
      EXPECT_EQ(found, bin / "chromium") << c.path;
    }
  }
  fs::current_path(old_cwd);
}

TEST(PreviewBrowserSearch, NamesComeFromTheTableRowsOnce) {
  const std::vector<std::string> names = preview_browser_names();
  const std::vector<std::string> first(names.begin(), names.begin() + 3);
  EXPECT_EQ(first, (std::vector<std::string>{"msedge.exe", "chrome.exe", "brave.exe"}));
  for (const std::string& name : names) {
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  }
}

TEST(PreviewBrowserSearch, InstallPlacesOfTheOtherBrowsersAfterEdgeAndChrome) {
  TempFolder x86, programs, local, bin;
  ScopedEnv e1("ProgramFiles(x86)", x86.path().string());
  ScopedEnv e2("ProgramFiles", programs.path().string());
  ScopedEnv e3("LOCALAPPDATA", local.path().string());
  ScopedEnv path("PATH", bin.path().string());
  program(bin / "google-chrome");
  EXPECT_EQ(find_preview_browser(), bin / "google-chrome");
  const fs::path order[] = {programs / "BraveSoftware/Brave-Browser/Application/brave.exe",
                            local / "Chromium/Application/chrome.exe",
                            local / "Google/Chrome/Application/chrome.exe",
                            local / "Microsoft/Edge/Application/msedge.exe"};
  for (const fs::path& expected : order) {
    program(expected);
    EXPECT_EQ(find_preview_browser(), fs::path(expected).make_preferred());
  }
  // Vivaldi's and Opera's headless modes are not used.
  fs::remove_all(local / "Microsoft");
  fs::remove_all(local / "Google");
  fs::remove_all(local / "Chromium");
  fs::remove_all(programs / "BraveSoftware");
  program(local / "Vivaldi/Application/vivaldi.exe");
  program(local / "Programs/Opera/launcher.exe");
  EXPECT_EQ(find_preview_browser(), bin / "google-chrome");
}

// Debian's chromium, found on the search path as the window finds it, takes
// a real preview. Chromium refuses to run as root with its sandbox, so a root
// test runs the capture as the unprivileged user "nobody" in a child process.
TEST(PreviewBrowserSearch, DebiansChromiumTakesARealPreview) {
  const fs::path chromium = "/usr/bin/chromium";
  ASSERT_TRUE(fs::exists(chromium)) << "chromium is missing (scripts/install-deps.sh browser)";
  TempFolder temp;
  const fs::path home = temp / "home";
  const fs::path cache = temp / "cache";
  fs::create_directories(home);
  fs::create_directories(cache);
  const bool root = ::geteuid() == 0;
  constexpr uid_t NOBODY = 65534;
  if (root) {
    for (const fs::path& folder : {temp.path(), home, cache}) {
      ASSERT_EQ(::chown(folder.c_str(), NOBODY, NOBODY), 0) << folder;
    }
  }
  PageServer server;  // its pages: left half yellow, right half blue
  const std::string page = server.url("/page/debian-chromium");
  test::NoBrowserInstalled no_browser((temp / "empty").string() + ":/usr/bin:/bin");
  ScopedEnv home_env("HOME", home.string());
  ASSERT_EQ(find_preview_browser(), chromium);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (root && (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) ::_exit(3);
    std::optional<fs::path> shot;
    try {
      shot = capture_preview(page, cache, 90.0);  // generous: a loaded machine is slow
    } catch (...) {
      ::_exit(4);
    }
    ::_exit(shot && *shot == preview_cache_path(page, cache) ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "no preview (3: no user nobody, 4: an error)";
  QImage screenshot(QString::fromStdString(preview_cache_path(page, cache).string()));
  ASSERT_FALSE(screenshot.isNull());
  EXPECT_EQ(screenshot.size(), QSize(VIEWPORT_WIDTH, VIEWPORT_HEIGHT));
  EXPECT_FALSE(server.requests().empty());
}

}  // namespace
}  // namespace tabfinch
