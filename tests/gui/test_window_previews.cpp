// The window's previews: which captures it queues, in what order, how many
// at once, and what it never loads; partly with the real capture engine and
// Debian's chromium (pages served on 127.0.0.1).
#include <QLabel>

#include <fstream>
#include <mutex>

#include "gui_test_base.h"
#include "previews/capture_engine_internal.h"
#include "scan/scan.h"
#include "scan/scan_internal.h"
#include "testing/page_server.h"

namespace tabfinch::test {
namespace {

const std::filesystem::path CHROMIUM = "/usr/bin/chromium";

class WindowPreviewTest : public GuiTest {
 protected:
  TabfinchApp& open_with(std::vector<TabRecord> records) {
    write_settings(R"({"language": "en"})");
    scan_result_ = std::move(records);
    return open_window();
  }

  static QColor colour_at(const QLabel* label, int x, int y) {
    return label->pixmap().toImage().pixelColor(x, y);
  }

  // The captures asked for, in the order they were.
  std::vector<std::string> captured() {
    std::lock_guard<std::mutex> lock(captured_mutex_);
    return captured_;
  }
  void note(const std::string& url) {
    std::lock_guard<std::mutex> lock(captured_mutex_);
    captured_.push_back(url);
  }

 private:
  std::mutex captured_mutex_;
  std::vector<std::string> captured_;
};

std::string page_url(int i) { return "https://page" + std::to_string(i) + ".example/"; }

// The tiles on screen first in reading order, then the next page's; turning
// the page withdraws what the page left behind had still queued.
TEST_F(WindowPreviewTest, TilesOnScreenComeFirstThenTheNextPageAndAPageLeftIsDropped) {
  Gate gate;
  capture_hook_ = [&](const std::string& url) -> std::optional<std::filesystem::path> {
    note(url);
    if (url == page_url(0)) gate.wait();
    return std::nullopt;
  };
  open_with(numbered_records(100));
  ASSERT_TRUE(wait_until([&] { return captured().size() == 1; }));
  // Page 1 and page 2 are wanted: 80 pending, the first running.
  EXPECT_EQ(window_->preview_pending().size(), 80u);
  window_->next_page();
  // Now page 2 and page 3; page 1's queued captures are gone, its running
  // one goes on.
  EXPECT_EQ(window_->preview_pending().size(), 61u);
  EXPECT_EQ(window_->preview_futures(), 61u);
  gate.open();
  ASSERT_TRUE(wait_until([&] { return window_->preview_pending().empty(); }));
  std::vector<std::string> expected{page_url(0)};
  for (int i = 40; i < 100; ++i) expected.push_back(page_url(i));
  EXPECT_EQ(captured(), expected);
}

// Several captures at once, each on a worker of its own, never more than
// the window's number.
TEST_F(WindowPreviewTest, CapturesRunSideBySideOnWebPreviewThreads) {
  capture_slots_ = 3;
  std::mutex mutex;
  std::set<std::string> names;
  int running = 0;
  int most = 0;
  Gate gate;
  capture_hook_ = [&](const std::string&) -> std::optional<std::filesystem::path> {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    {
      std::lock_guard<std::mutex> lock(mutex);
      names.insert(name);
      most = std::max(most, ++running);
    }
    gate.wait();
    std::lock_guard<std::mutex> lock(mutex);
    --running;
    return std::nullopt;
  };
  open_with(numbered_records(8));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return running == 3;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  gate.open();
  ASSERT_TRUE(wait_until([&] { return window_->preview_pending().empty(); }));
  EXPECT_EQ(captures_.load(), 8);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(most, 3);
  EXPECT_EQ(names, (std::set<std::string>{"WebPreview_0", "WebPreview_1", "WebPreview_2"}));
}

// A page that gave no preview is not asked for again at every click or page
// turn, only at the next scan.
TEST_F(WindowPreviewTest, FailedCaptureIsTriedAgainAtTheNextScanOnly) {
  capture_hook_ = [&](const std::string&) { return std::optional<std::filesystem::path>(); };
  open_with(numbered_records(1));
  ASSERT_TRUE(wait_until([&] { return captures_.load() == 1 && window_->preview_pending().empty(); }));
  window_->select_none();
  window_->select_all();
  QApplication::processEvents();
  EXPECT_EQ(captures_.load(), 1);
  EXPECT_TRUE(window_->preview_pending().empty());
  window_->scan();
  ASSERT_TRUE(wait_until([&] { return captures_.load() == 2; }));
}

// An address that only a window title names is one a page chose: the
// preview browser never loads it, while the History page beside it is
// captured by the real engine as usual.
TEST_F(WindowPreviewTest, AddressFromAWindowTitleIsNeverLoaded) {
  if (!std::filesystem::exists(CHROMIUM)) {
    GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh browser installs it)";
  }
  TempFolder bin;
  const std::filesystem::path wrapper = bin / "chrome.exe";
  std::ofstream(wrapper) << "#!/bin/sh\nexec " << CHROMIUM.string()
                         << " --no-sandbox --disable-dev-shm-usage \"$@\"\n";
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  PageServer server;
  CaptureEngineOptions options;
  options.find_browser = [&] { return std::optional<std::filesystem::path>(wrapper); };
  CaptureEngine engine(options);
  capture_hook_ = [&](const std::string& url) {
    return engine.capture(url, std::nullopt, 90.0);
  };
  // The tab's title is the bare address, as a browser shows a page without
  // a title of its own; nothing in History matches it.
  const std::string shown = server.url("/reboot").substr(std::string("http://").size());
  Instant now = make_record("x", "x", 0).visited_at();
  std::vector<TabRecord> records = match_current_tabs({shown}, {}, now);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_TRUE(from_window_title(records[0]));
  const std::string history = server.url("/page/history");
  records.push_back(TabRecord(history, *canonicalize_url(history), "History page",
                              make_record("x", "x", 5).visited_at(), "Default"));
  ASSERT_FALSE(from_window_title(records[1]));
  open_with(records);
  ASSERT_EQ(cells().size(), 2u);
  ASSERT_TRUE(wait_until([&] { return window_->preview_pending().empty(); }, 120000));
  ASSERT_TRUE(cached_preview(history).has_value());
  std::vector<std::string> paths;
  for (const PageServer::Request& request : server.requests()) paths.push_back(request.path);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/reboot"), 0);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/page/history"), 1);
  EXPECT_EQ(captures_.load(), 1);
  // The title's tile keeps its placeholder.
  EXPECT_EQ(colour_at(cells()[0]->picture_label(), 1, 1),
            placeholder_image(266, 150, true).pixelColor(1, 1));
  engine.shutdown();
}

}  // namespace
}  // namespace tabfinch::test
