// The window's capture engine: the pipe's message framing, and the engine
// against Debian's real headless chromium (pages served on 127.0.0.1) and
// against stand-in browsers that break the pipe. The chromium cases are
// skipped when it is not installed (scripts/install-deps.sh browser).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QImage>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "chrome/process_tree.h"
#include "testing/process_list.h"
#include "previews/capture_engine_internal.h"
#include "testing/page_server.h"
#include "support/files.h"
#include "testing/helpers.h"

namespace tabfinch {
namespace {

using test::eventually;
using test::live_processes_in_group;
using test::PageServer;
using test::ScopedEnv;
using test::TempFolder;

const fs::path CHROMIUM = "/usr/bin/chromium";

// --- framing ---

TEST(PipeFramer, SplitsAtNulAcrossReads) {
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::string> messages;
    std::size_t pending;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {{"{\"id\":1}\0"s}, {"{\"id\":1}"}, 0},
      {{"{\"id\"", ":1}\0{\"id\":2}\0"s}, {"{\"id\":1}", "{\"id\":2}"}, 0},
      {{"a\0\0b"s}, {"a", ""}, 1},
      {{"abc", "de"}, {}, 5},
  };
  for (const Case& c : cases) {
    PipeFramer framer;
    std::vector<std::string> seen;
    for (const std::string& read : c.reads) {
      EXPECT_TRUE(framer.feed(read, [&](std::string&& m) { seen.push_back(std::move(m)); }));
    }
    EXPECT_EQ(seen, c.messages);
    EXPECT_EQ(framer.pending(), c.pending);
  }
}

TEST(PipeFramer, AMessageOverTheLimitEndsTheStream) {
  PipeFramer framer(8);
  std::vector<std::string> seen;
  auto keep = [&](std::string&& m) { seen.push_back(std::move(m)); };
  using namespace std::string_literals;
  EXPECT_TRUE(framer.feed("12345678\0"s, keep));  // exactly the limit
  EXPECT_TRUE(framer.feed("12345", keep));
  EXPECT_FALSE(framer.feed("6789", keep));
  EXPECT_FALSE(framer.feed("\0ok\0"s, keep));  // nothing after the fault
  EXPECT_EQ(seen, std::vector<std::string>{"12345678"});
  EXPECT_EQ(framer.pending(), 0u);
}

TEST(EngineCommand, CaptureSwitchesWithThePipeInsteadOfTheScreenshot) {
  std::vector<std::string> one =
      build_capture_command("/b/chrome.exe", "http://x/", "/t.png", "/w/p");
  std::vector<std::string> engine = build_engine_command("/b/chrome.exe", "/w/p");
  ASSERT_EQ(engine.size(), one.size() + 2);
  EXPECT_TRUE(std::equal(engine.begin(), engine.begin() + 13, one.begin()));
  EXPECT_EQ(engine[11], "--user-data-dir=/w/p");
  EXPECT_EQ(engine[12], "--window-size=960,600");
  // Pages side by side are none of them a background tab.
  EXPECT_EQ(std::vector<std::string>(engine.begin() + 13, engine.end() - 1),
            (std::vector<std::string>{"--disable-background-timer-throttling",
                                      "--disable-backgrounding-occluded-windows",
                                      "--disable-renderer-backgrounding",
                                      "--disable-features=SpareRendererForSitePerProcess"}));
  EXPECT_EQ(engine.back(), "--remote-debugging-pipe");
}

// --- processes ---

// --- the engine with stand-in browsers ---

// Answers the first `answers` messages with an empty result, then writes half
// of an answer and exits.
constexpr const char* CUTTING_BROWSER = R"(#!/usr/bin/python3
import json, os, sys
answers = int(os.environ.get("CUT_AFTER", "0"))
buffer = b""
while True:
    data = os.read(3, 65536)
    if not data:
        break
    buffer += data
    while b"\0" in buffer:
        text, buffer = buffer.split(b"\0", 1)
        message = json.loads(text)
        reply = json.dumps({"id": message["id"], "result": {"browserContextId": "C", "product": "fake"}}).encode()
        if answers == 0:
            os.write(4, reply[: len(reply) // 2])
            sys.exit(0)
        answers -= 1
        os.write(4, reply + b"\0")
)";

class StandInEngine : public ::testing::Test {
 protected:
  TempFolder home, cache;
  fs::path browser = home / "chrome.exe";
  std::vector<std::string> fallen_back;
  fs::path fallback_result = cache / "from-fallback.png";

  void SetUp() override {
    std::ofstream(browser) << CUTTING_BROWSER;
    fs::permissions(browser, fs::perms::owner_all);
  }

  CaptureEngineOptions options() {
    CaptureEngineOptions result;
    result.find_browser = [this] { return std::optional<fs::path>(browser); };
    result.fallback = [this](const fs::path& program, std::string_view url,
                             const std::optional<fs::path>&, double timeout,
                             const std::atomic<bool>&) {
      EXPECT_EQ(program, browser);
      EXPECT_GT(timeout, 0.0);
      fallen_back.emplace_back(url);
      return std::optional<fs::path>(fallback_result);
    };
    return result;
  }
};

TEST_F(StandInEngine, PipeClosedMidMessageFallsBackAndRestartsWithinTheLimit) {
  struct Case {
    int answers;  // before the cut: 0 cuts the first answer, 1 the context's
  };
  for (Case c : {Case{0}, Case{1}}) {
    test::ScopedEnv cut("CUT_AFTER", std::to_string(c.answers));
    fallen_back.clear();
    CaptureEngine engine(options());
    // Each capture finds the browser gone and starts another, up to three a
    // minute; after that pages go straight to the one-process capture.
    for (int i = 0; i < 5; ++i) {
      const std::string url = "http://127.0.0.1:9/" + std::to_string(i);
      EXPECT_EQ(engine.capture(url, cache.path(), 20.0), fallback_result) << c.answers << " " << i;
    }
    EXPECT_EQ(engine.browser_starts(), 3) << c.answers;
    EXPECT_EQ(engine.fallbacks(), 5) << c.answers;
    EXPECT_EQ(fallen_back.size(), 5u);
    EXPECT_EQ(engine.browser_process_id(), std::nullopt);
    // No profile is left behind.
    for (const fs::directory_entry& entry : fs::directory_iterator(cache / "work")) {
      ADD_FAILURE() << "left behind: " << entry.path();
    }
  }
}

TEST_F(StandInEngine, NoBrowserMeansNoPreviewAndNoFolders) {
  CaptureEngineOptions none = options();
  none.find_browser = [] { return std::optional<fs::path>(); };
  CaptureEngine engine(none);
  EXPECT_EQ(engine.capture("http://127.0.0.1:9/", cache / "sub", 5.0), std::nullopt);
  EXPECT_FALSE(fs::exists(cache / "sub"));
  EXPECT_TRUE(fallen_back.empty());
}

TEST_F(StandInEngine, ProgramThatCannotStartFallsBack) {
  browser = home / "missing" / "chrome.exe";
  CaptureEngine engine(options());
  EXPECT_EQ(engine.capture("http://127.0.0.1:9/", cache.path(), 5.0), fallback_result);
  EXPECT_EQ(fallen_back.size(), 1u);
}

// A browser per page costs far more than a context: no more than the limit
// run at once, and shutting the engine down ends them all at once.
TEST_F(StandInEngine, FallbacksRunSideBySideUpToTheirLimitAndEndAtShutdown) {
  browser = home / "missing" / "chrome.exe";  // the engine never starts: every page falls back
  CaptureEngineOptions limited = options();
  limited.fallback_slots = 2;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  limited.fallback = [&](const fs::path&, std::string_view, const std::optional<fs::path>&,
                         double, const std::atomic<bool>& cancelled) {
    const int now = ++running;
    most = std::max(most.load(), now);
    // Bounded, in case the cancellation never comes.
    for (int i = 0; i < 3000 && !cancelled; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    --running;
    return std::optional<fs::path>();
  };
  CaptureEngine engine(limited);
  std::vector<std::future<std::optional<fs::path>>> captures;
  for (int i = 0; i < 5; ++i) {
    captures.push_back(std::async(std::launch::async, [&engine, this, i] {
      return engine.capture("http://127.0.0.1:9/" + std::to_string(i), cache.path(), 60.0);
    }));
  }
  ASSERT_TRUE(eventually([&] { return running.load() == 2; }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(most.load(), 2);
  engine.shutdown();
  for (auto& capture : captures) {
    ASSERT_EQ(capture.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(capture.get(), std::nullopt);
  }
  EXPECT_EQ(engine.fallbacks(), 2);
}

TEST(CaptureSlots, FromCoresAndMemory) {
  struct Case {
    unsigned cores;
    std::uint64_t gib;
    int engine;
    int fallback;
  };
  const Case cases[] = {
      {1, 1, 2, 1},   {2, 4, 4, 1},     {4, 8, 8, 2},  {8, 8, 8, 2},  {2, 24, 10, 1},
      {1, 24, 5, 1},  {15, 23, 10, 3}, {64, 256, 10, 3}, {0, 0, 2, 1}, {16, 3, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cores) + " cores, " + std::to_string(c.gib) + " GiB");
    EXPECT_EQ(engine_capture_slots(c.cores, c.gib << 30), c.engine);
    EXPECT_EQ(fallback_capture_slots(c.cores, c.gib << 30), c.fallback);
  }
}

// A process confined to fewer processors than the machine has plans for
// those it may use.
TEST(CaptureSlots, CountTheProcessorsThisThreadMayUse) {
  cpu_set_t saved;
  CPU_ZERO(&saved);
  ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
  int first = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) first = cpu;
  }
  ASSERT_GE(first, 0);
  EXPECT_EQ(usable_processor_count(), static_cast<unsigned>(CPU_COUNT(&saved)));
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  const unsigned confined = usable_processor_count();
  ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
  EXPECT_EQ(confined, 1u);
}

// --- the engine with the real browser ---

class RealEngine : public ::testing::Test {
 protected:
  TempFolder bin, cache, other_cache, home;
  // Chromium's crash reports and caches go below the configuration and cache
  // homes whatever profile it is given: none of it may reach the user's.
  ScopedEnv home_env{"HOME", home.path().string()}, config_env{"XDG_CONFIG_HOME", std::nullopt},
      cache_env{"XDG_CACHE_HOME", std::nullopt};
  fs::path wrapper = bin / "chrome.exe";
  PageServer server;
  std::vector<std::string> fallen_back;

  void SetUp() override {
    if (!fs::exists(CHROMIUM)) {
      GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh browser installs it)";
    }
    // What chromium needs here (no sandbox as root, no network of its own);
    // exec keeps the descriptors and the process group.
    std::ofstream(wrapper) << "#!/bin/sh\nexec " << CHROMIUM.string()
                           << " --no-sandbox --disable-dev-shm-usage \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
  }

  CaptureEngineOptions options() {
    CaptureEngineOptions result;
    result.find_browser = [this] { return std::optional<fs::path>(wrapper); };
    result.fallback = [this](const fs::path&, std::string_view url, const std::optional<fs::path>&,
                             double, const std::atomic<bool>&) {
      fallen_back.emplace_back(url);
      return std::optional<fs::path>();
    };
    return result;
  }

  std::vector<std::string> cookies_of(const std::string& path) const {
    std::vector<std::string> cookies;
    for (const PageServer::Request& request : server.requests()) {
      if (request.path == path) cookies.push_back(request.cookie);
    }
    return cookies;
  }
};

bool near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Generous time-outs throughout: a loaded machine starts chromium slowly.
constexpr double SLOW_MACHINE_TIMEOUT = 90.0;

TEST_F(RealEngine, CaptureLooksLikeTheOneProcessCaptureAndPassesTheSameChecks) {
  CaptureEngine engine(options());
  const std::string url = server.url("/page/engine");
  std::optional<fs::path> shot = engine.capture(url, cache.path(), SLOW_MACHINE_TIMEOUT);
  ASSERT_EQ(shot, preview_cache_path(url, cache.path()));
  EXPECT_TRUE(verify_image_file(*shot));
  EXPECT_EQ(cached_preview(url, cache.path()), shot);
  EXPECT_FALSE(fs::exists(cache / (preview_digest(url) + ".new.png")));
  // While it runs, the engine's profile is the one folder in "work".
  std::optional<fs::path> profile = engine.browser_profile();
  ASSERT_TRUE(profile.has_value());
  EXPECT_EQ(profile->parent_path(), cache / "work");
  EXPECT_EQ(profile->filename().string().rfind("engine-", 0), 0u);

  std::optional<fs::path> reference =
      capture_with_browser(wrapper, url, other_cache.path(), SLOW_MACHINE_TIMEOUT);
  ASSERT_TRUE(reference.has_value());
  QImage ours(QString::fromStdString(shot->string()));
  QImage theirs(QString::fromStdString(reference->string()));
  ASSERT_EQ(ours.size(), QSize(VIEWPORT_WIDTH, VIEWPORT_HEIGHT));
  ASSERT_EQ(theirs.size(), ours.size());
  long equal = 0;
  for (int y = 0; y < ours.height(); ++y) {
    for (int x = 0; x < ours.width(); ++x) equal += near(ours.pixel(x, y), theirs.pixel(x, y), 8);
  }
  EXPECT_GT(equal, static_cast<long>(ours.width()) * ours.height() * 98 / 100);
  EXPECT_TRUE(near(ours.pixel(100, 300), qRgb(0xf4, 0xb4, 0x00), 6));
  EXPECT_TRUE(near(ours.pixel(860, 300), qRgb(0x1a, 0x73, 0xe8), 6));
  EXPECT_TRUE(fallen_back.empty());

  // The engine ends with its whole process tree and its profile.
  const std::int64_t group = *engine.browser_process_id();
  engine.shutdown();
  EXPECT_EQ(live_processes_in_group(group), 0);
  EXPECT_FALSE(fs::exists(*profile));
  EXPECT_TRUE(fs::is_empty(cache / "work"));
  EXPECT_EQ(engine.capture(server.url("/page/after"), cache.path(), 5.0), std::nullopt);
}

// A local file, named by a page's title or a History row, is never loaded
// by the engine's browser: no browser starts for it, none navigates to it
// once running, and no picture of it reaches the cache.
TEST_F(RealEngine, LocalFilePageIsNeverLoadedButTheServedPageIs) {
  TempFolder files;
  fs::path secret = files / "secret.html";
  std::ofstream(secret) << "<!doctype html><title>secret</title>"
                           "<body style=\"margin:0;background:#1a73e8\">";
  const std::string local_page = "file://" + secret.string();
  CaptureEngine engine(options());
  EXPECT_EQ(engine.capture(local_page, cache.path(), SLOW_MACHINE_TIMEOUT), std::nullopt);
  EXPECT_EQ(engine.browser_starts(), 0);
  EXPECT_FALSE(fs::exists(cache / "work"));

  const std::string page = server.url("/page/beside");
  ASSERT_EQ(engine.capture(page, cache.path(), SLOW_MACHINE_TIMEOUT),
            preview_cache_path(page, cache.path()));
  EXPECT_EQ(engine.browser_starts(), 1);
  // With the browser running, a local page is still refused.
  for (const std::string& address : {local_page, std::string("data:text/html,<title>x</title>"),
                                     std::string("chrome://version")}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(engine.capture(address, cache.path(), SLOW_MACHINE_TIMEOUT), std::nullopt);
    EXPECT_FALSE(fs::exists(preview_cache_path(address, cache.path())));
    EXPECT_FALSE(fs::exists(cache / (preview_digest(address) + ".new.png")));
  }
  EXPECT_EQ(engine.browser_starts(), 1);
  EXPECT_TRUE(fallen_back.empty());
}

TEST_F(RealEngine, TheBrowserWritesNothingBelowTheUsersHome) {
  {
    CaptureEngine engine(options());
    ASSERT_TRUE(engine.capture(server.url("/page/home"), cache.path(), SLOW_MACHINE_TIMEOUT));
    EXPECT_TRUE(engine.browser_profile().has_value());
  }
  EXPECT_TRUE(fs::is_empty(home.path())) << "the preview browser wrote below the user's home";
}

TEST_F(RealEngine, CookiesOfOneCaptureAreNotSentByTheNext) {
  CaptureEngine engine(options());
  ASSERT_TRUE(engine.capture(server.url("/cookie"), cache.path(), SLOW_MACHINE_TIMEOUT));
  const std::optional<std::int64_t> browser = engine.browser_process_id();
  ASSERT_TRUE(engine.capture(server.url("/page/next"), cache.path(), SLOW_MACHINE_TIMEOUT));
  ASSERT_TRUE(engine.capture(server.url("/cookie"), cache.path() / "again", SLOW_MACHINE_TIMEOUT));
  // Within a capture the cookie is kept (the image after the page carries
  // it); the next captures, in the same browser, start without it.
  EXPECT_EQ(cookies_of("/pixel"), (std::vector<std::string>{"visited=yes", "visited=yes"}));
  EXPECT_EQ(cookies_of("/cookie"), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(cookies_of("/page/next"), std::vector<std::string>{""});
  EXPECT_EQ(engine.browser_process_id(), browser);
  EXPECT_EQ(engine.browser_starts(), 1);
}

// A page whose last picture never arrives is taken as it is once it has
// painted and settled, well before the time-out; one that paints nothing
// keeps the placeholder. Either way the browser goes on serving.
TEST_F(RealEngine, PaintedPageThatNeverLoadsIsTakenAfterSettlingABlankOneIsNot) {
  CaptureEngine engine(options());
  ASSERT_TRUE(engine.capture(server.url("/page/first"), cache.path(), SLOW_MACHINE_TIMEOUT));
  const std::optional<std::int64_t> browser = engine.browser_process_id();

  const std::string painted = server.url("/web-hang/0/painted");
  std::optional<fs::path> shot = engine.capture(painted, cache.path(), SLOW_MACHINE_TIMEOUT);
  ASSERT_EQ(shot, preview_cache_path(painted, cache.path()));
  EXPECT_FALSE(cookies_of("/never").empty());  // it was still waiting for its image
  QImage picture(QString::fromStdString(shot->string()));
  EXPECT_TRUE(near(picture.pixel(100, 300), qRgb(0xf4, 0xb4, 0x00), 6));
  EXPECT_TRUE(near(picture.pixel(860, 300), qRgb(0x1a, 0x73, 0xe8), 6));

  const std::string blank = server.url("/blank-hang");
  // Long enough for a loaded machine to reach the image the page waits on.
  EXPECT_EQ(engine.capture(blank, cache.path(), 8.0), std::nullopt);
  EXPECT_FALSE(fs::exists(preview_cache_path(blank, cache.path())));
  EXPECT_FALSE(fs::exists(cache / (preview_digest(blank) + ".new.png")));
  ASSERT_TRUE(engine.capture(server.url("/page/second"), cache.path(), SLOW_MACHINE_TIMEOUT));
  EXPECT_EQ(engine.browser_process_id(), browser);
  EXPECT_EQ(engine.browser_starts(), 1);
  EXPECT_TRUE(fallen_back.empty());
}

// A main document that failed shows the browser's error page: nothing of it
// is cached, and the browser stays in use.
TEST_F(RealEngine, FailedMainDocumentStoresNothing) {
  CaptureEngine engine(options());
  ASSERT_TRUE(engine.capture(server.url("/page/first"), cache.path(), SLOW_MACHINE_TIMEOUT));
  // A port of 127.0.0.1 that nobody listens on.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  for (const std::string& url : {refused, server.url("/unsafe-redirect")}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(engine.capture(url, cache.path(), SLOW_MACHINE_TIMEOUT), std::nullopt);
    EXPECT_FALSE(fs::exists(preview_cache_path(url, cache.path())));
    EXPECT_FALSE(fs::exists(cache / (preview_digest(url) + ".new.png")));
  }
  EXPECT_EQ(engine.browser_starts(), 1);
  EXPECT_TRUE(fallen_back.empty());
}

// Several captures at once in the one browser: the same pictures as one at a
// time, a context each (a cookie set by one page is never sent by another),
// and a page that never loads holds up none of the others.
TEST_F(RealEngine, CapturesSideBySideAreAloneAndAlikeAndNotHeldUp) {
  CaptureEngine engine(options());
  const std::string reference_url = server.url("/page/reference");
  std::optional<fs::path> reference =
      engine.capture(reference_url, other_cache.path(), SLOW_MACHINE_TIMEOUT);
  ASSERT_TRUE(reference.has_value());
  QImage theirs(QString::fromStdString(reference->string()));

  // Started first and given a long time-out: it must not hold the others.
  auto hanging = std::async(std::launch::async, [&] {
    return engine.capture(server.url("/blank-hang"), cache.path(), 40.0);
  });
  ASSERT_TRUE(eventually([&] { return !cookies_of("/never").empty(); }, std::chrono::seconds(30)));
  std::vector<std::future<std::optional<fs::path>>> running;
  std::vector<std::string> pages;
  for (int i = 0; i < 6; ++i) {
    pages.push_back(server.url("/page/side-" + std::to_string(i)));
    const fs::path root = cache / ("c" + std::to_string(i));
    running.push_back(std::async(std::launch::async, [&, i, root] {
      return engine.capture(pages[static_cast<std::size_t>(i)], root, SLOW_MACHINE_TIMEOUT);
    }));
    running.push_back(std::async(std::launch::async, [&, root] {
      return engine.capture(server.url("/cookie"), root / "cookie", SLOW_MACHINE_TIMEOUT);
    }));
  }
  for (std::size_t i = 0; i < running.size(); ++i) {
    std::optional<fs::path> shot = running[i].get();
    ASSERT_TRUE(shot.has_value()) << i;
    if (i % 2 == 1) continue;
    QImage ours(QString::fromStdString(shot->string()));
    ASSERT_EQ(ours.size(), theirs.size());
    long equal = 0;
    for (int y = 0; y < ours.height(); ++y) {
      for (int x = 0; x < ours.width(); ++x) equal += near(ours.pixel(x, y), theirs.pixel(x, y), 8);
    }
    EXPECT_GT(equal, static_cast<long>(ours.width()) * ours.height() * 98 / 100) << i;
  }
  EXPECT_EQ(hanging.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the others waited for the page that never loads";
  EXPECT_EQ(cookies_of("/cookie"), std::vector<std::string>(6, ""));
  EXPECT_EQ(cookies_of("/pixel"), std::vector<std::string>(6, "visited=yes"));
  for (const std::string& page : pages) {
    EXPECT_EQ(cookies_of(page.substr(page.find("/page/"))), std::vector<std::string>{""});
  }
  EXPECT_EQ(engine.browser_starts(), 1);
  engine.shutdown();
  ASSERT_EQ(hanging.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(hanging.get(), std::nullopt);
  EXPECT_TRUE(fallen_back.empty());
}

// With one busy slot, a page whose server has not answered yet holds none:
// the next page is captured meanwhile.
TEST_F(RealEngine, PageWaitingForItsServerLeavesTheBrowserToOthers) {
  CaptureEngineOptions one_busy = options();
  one_busy.busy_slots = 1;
  CaptureEngine engine(one_busy);
  const std::string slow = server.url("/web/30000/slow");
  auto waiting = std::async(std::launch::async,
                            [&] { return engine.capture(slow, cache.path(), 40.0); });
  // Asked for, not answered for another half minute.
  ASSERT_TRUE(eventually([&] { return !cookies_of("/web/30000/slow").empty(); },
                         std::chrono::seconds(30)));
  std::optional<fs::path> quick =
      engine.capture(server.url("/page/quick"), other_cache.path(), SLOW_MACHINE_TIMEOUT);
  EXPECT_TRUE(quick.has_value());
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  engine.shutdown();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), std::nullopt);
  EXPECT_TRUE(fallen_back.empty());
}

TEST_F(RealEngine, DialogsOfAPageAreDismissed) {
  CaptureEngine engine(options());
  // Well inside the time-out: a dialog left open would hold the load event
  // until the deadline.
  std::optional<fs::path> shot = engine.capture(server.url("/alert"), cache.path(), 20.0);
  ASSERT_TRUE(shot.has_value());
  QImage picture(QString::fromStdString(shot->string()));
  EXPECT_TRUE(near(picture.pixel(100, 300), qRgb(0xf4, 0xb4, 0x00), 6));
  EXPECT_EQ(engine.browser_starts(), 1);
  EXPECT_TRUE(fallen_back.empty());
}

TEST_F(RealEngine, BrowserKilledBetweenCapturesIsStartedAgain) {
  CaptureEngine engine(options());
  ASSERT_TRUE(engine.capture(server.url("/page/first"), cache.path(), SLOW_MACHINE_TIMEOUT));
  const std::int64_t group = *engine.browser_process_id();
  const fs::path profile = *engine.browser_profile();
  ASSERT_EQ(::kill(-static_cast<pid_t>(group), SIGKILL), 0);
  ASSERT_TRUE(
      eventually([&] { return live_processes_in_group(group) == 0; }, std::chrono::seconds(20)));
  EXPECT_TRUE(engine.capture(server.url("/page/second"), cache.path(), SLOW_MACHINE_TIMEOUT));
  EXPECT_EQ(engine.browser_starts(), 2);
  EXPECT_NE(engine.browser_process_id(), group);
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_TRUE(fallen_back.empty());
}

TEST_F(RealEngine, ClosingTheWindowDuringACaptureEndsTheBrowser) {
  CaptureEngine engine(options());
  const std::string hanging = server.url("/blank-hang");
  auto running = std::async(std::launch::async, [&] {
    return engine.capture(hanging, cache.path(), SLOW_MACHINE_TIMEOUT);
  });
  // Shut down once the page is waiting for its image.
  ASSERT_TRUE(eventually([&] { return !cookies_of("/never").empty(); }, std::chrono::seconds(80)));
  const std::int64_t group = *engine.browser_process_id();
  const fs::path profile = *engine.browser_profile();
  EXPECT_GT(live_processes_in_group(group), 0);
  engine.shutdown();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(running.get(), std::nullopt);
  EXPECT_EQ(live_processes_in_group(group), 0);
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_TRUE(fallen_back.empty());
}

TEST_F(RealEngine, IdleBrowserIsEnded) {
  CaptureEngineOptions quick = options();
  quick.idle_time = std::chrono::seconds(1);
  CaptureEngine engine(quick);
  ASSERT_TRUE(engine.capture(server.url("/page/first"), cache.path(), SLOW_MACHINE_TIMEOUT));
  const std::int64_t group = *engine.browser_process_id();
  const fs::path profile = *engine.browser_profile();
  ASSERT_TRUE(eventually([&] { return !engine.browser_process_id(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(
      eventually([&] { return live_processes_in_group(group) == 0; }, std::chrono::seconds(10)));
  EXPECT_TRUE(eventually([&] { return !fs::exists(profile); }, std::chrono::seconds(10)));
  // The next capture starts another.
  ASSERT_TRUE(engine.capture(server.url("/page/second"), cache.path(), SLOW_MACHINE_TIMEOUT));
  EXPECT_EQ(engine.browser_starts(), 2);
}

}  // namespace
}  // namespace tabfinch
