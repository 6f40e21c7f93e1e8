// A real headless capture: Debian's chromium, reached through a small wrapper
// named like the browser the program looks for, takes a screenshot of a page
// served from 127.0.0.1. Skipped when chromium is not installed
// (scripts/install-deps.sh browser installs it).
#include <gtest/gtest.h>


#include <QImage>

#include <atomic>
#include <fstream>
#include <future>

#include "previews/png.h"
#include "previews/previews_internal.h"
#include "support/files.h"
#include "testing/helpers.h"
#include "testing/page_server.h"
#include "testing/process_list.h"

namespace tabfinch {
namespace {

using test::PageServer;
using test::ScopedEnv;
using test::TempFolder;

const fs::path CHROMIUM = "/usr/bin/chromium";

bool near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

std::string search_path_with(const fs::path& folder) {
  const char* system_path = std::getenv("PATH");
  return folder.string() + ":" + (system_path ? system_path : "/usr/bin:/bin");
}

// Debian's chromium behind a wrapper named like the browser the program looks
// for, found through PATH. The wrapper adds what chromium needs here (no
// sandbox as root, no network of its own, which is closed) and logs each
// start with its last argument, the address; the capture command stays as
// built. Chromium's crash reports and caches go below the configuration and
// cache homes whatever profile it is given: the user's home is a temporary
// one, which must stay empty.
class RealBrowserCapture : public ::testing::Test {
 protected:
  TempFolder bin, local, cache, home;
  fs::path wrapper = bin / "chrome.exe";
  fs::path starts = bin / "starts.log";
  ScopedEnv home_env{"HOME", home.path().string()}, config_env{"XDG_CONFIG_HOME", std::nullopt},
      cache_env{"XDG_CACHE_HOME", std::nullopt};
  test::NoBrowserInstalled no_browser{search_path_with(bin.path()), local.path().string()};

  void SetUp() override {
    if (!fs::exists(CHROMIUM)) {
      GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh browser installs it)";
    }
    std::ofstream(wrapper) << "#!/bin/sh\nfor last; do :; done\nprintf '%s\\n' \"$last\" >> "
                           << starts.string() << "\nexec " << CHROMIUM.string()
                           << " --no-sandbox --disable-dev-shm-usage --disable-background-networking"
                              " --disable-component-update --no-first-run \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    ASSERT_EQ(find_preview_browser(), wrapper);
  }
};

TEST_F(RealBrowserCapture, ScreenshotOfALocalPageIsCachedAndTiled) {
  PageServer server;  // its pages: left half yellow, right half blue
  const std::string page = server.url("/page/preview");
  // A generous time-out: a loaded machine starts chromium slowly.
  std::optional<fs::path> shot = capture_preview(page, cache.path(), 90.0);
  ASSERT_TRUE(shot.has_value()) << "no screenshot of " << page;
  EXPECT_EQ(*shot, preview_cache_path(page, cache.path()));
  EXPECT_FALSE(server.requests().empty());
  // No check of "work" here: chromium goes on writing to its profile for a
  // moment after the screenshot, and the next capture sweeps what it left.
  EXPECT_EQ(cached_preview(page, cache.path()), shot);
  EXPECT_TRUE(fs::is_empty(home.path())) << "the preview browser wrote below the user's home";

  QImage screenshot(QString::fromStdString(shot->string()));
  ASSERT_FALSE(screenshot.isNull());
  EXPECT_EQ(screenshot.size(), QSize(VIEWPORT_WIDTH, VIEWPORT_HEIGHT));
  // The browser's own PNG is of the form the fast decoder takes.
  EXPECT_TRUE(decode_png_fast(read_file(*shot)));

  const fs::path out = fs::current_path() / "preview-pictures";
  fs::create_directories(out);
  screenshot.save(QString::fromStdString((out / "chromium-960x600.png").string()), "PNG");
  for (bool selected : {true, false}) {
    QImage tile = tile_image(*shot, 266, 150, selected);
    ASSERT_EQ(tile.size(), QSize(266, 150));
    tile.save(QString::fromStdString((out / (std::string("chromium-266x150-") +
                                             (selected ? "chosen" : "excluded") + ".png"))
                                         .string()),
              "PNG");
    if (selected) {
      EXPECT_TRUE(near(tile.pixel(40, 20), qRgb(0xf4, 0xb4, 0x00), 6));
      EXPECT_TRUE(near(tile.pixel(226, 130), qRgb(0x1a, 0x73, 0xe8), 6));
    }
  }
}

// A page's title or a History row can name a local file; the preview
// browser is never started for it, while the served page beside it is
// captured as usual.
TEST_F(RealBrowserCapture, LocalFilePageIsNeverLoadedButTheServedPageIs) {
  TempFolder files;
  // A page a browser would render at once: the same colours as the served one.
  fs::path secret = files / "secret.html";
  write_file(secret,
             "<!doctype html><title>secret</title><body style=\"margin:0;background:#1a73e8\">"
             "<div style=\"width:480px;height:2000px;background:#f4b400\"></div>");
  const std::string local_page = "file://" + secret.string();
  for (const std::string& address : {local_page, "FILE://localhost" + secret.string()}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(capture_preview(address, cache.path(), 90.0), std::nullopt);
    EXPECT_FALSE(fs::exists(preview_cache_path(address, cache.path())));
    EXPECT_FALSE(fs::exists(starts)) << "the browser was started for " << test::read_text(starts);
  }

  PageServer server;
  const std::string page = server.url("/page/beside");
  std::optional<fs::path> shot = capture_preview(page, cache.path(), 90.0);
  ASSERT_EQ(shot, preview_cache_path(page, cache.path())) << "no screenshot of " << page;
  EXPECT_TRUE(verify_image_file(*shot));
  EXPECT_EQ(test::read_text(starts), page + "\n");
}

// Closing the window cancels a one-process capture at once: its browser's
// whole tree ends, its profile and temporary picture go, nothing is cached.
TEST_F(RealBrowserCapture, CancelledCaptureEndsItsBrowserAndLeavesNothing) {
  PageServer server;
  const std::string page = server.url("/blank-hang");
  std::atomic<bool> cancelled{false};
  auto running = std::async(std::launch::async, [&] {
    return capture_with_browser(wrapper, page, cache.path(), 90.0, &cancelled);
  });
  auto requested = [&] {
    for (const PageServer::Request& request : server.requests()) {
      if (request.path == "/never") return true;
    }
    return false;
  };
  ASSERT_TRUE(test::eventually(requested, std::chrono::seconds(60)));
  ASSERT_GT(test::live_processes_mentioning(cache.path().string()), 0);
  cancelled = true;
  // A generous bound: ending the tree is a signal and a wait.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(running.get(), std::nullopt);
  // On a busy machine a process of the ended tree can still be listed for a
  // moment after the capture returns; it must be gone soon after.
  EXPECT_TRUE(test::eventually(
      [&] { return test::live_processes_mentioning(cache.path().string()) == 0; },
      std::chrono::seconds(10)))
      << test::live_processes_mentioning(cache.path().string()) << " processes still run";
  EXPECT_TRUE(fs::is_empty(cache / "work"));
  EXPECT_FALSE(fs::exists(preview_cache_path(page, cache.path())));
  EXPECT_FALSE(fs::exists(cache / (preview_digest(page) + ".new.png")));
}

}  // namespace
}  // namespace tabfinch
