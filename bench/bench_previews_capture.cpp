// Filling a page of 40 tiles: forty local pages (served on 127.0.0.1)
// captured one after another by the one-process capture (a browser per page)
// and by the window's capture engine (one browser, a context per page), in
// the same run; then the engine with two captures at once. Prints the median
// per capture and the time to fill the page. Meanwhile a thread that wakes
// every 5 ms records how late it wakes, a stand-in for the window's event
// loop on a machine the captures keep busy.
//   bench_previews_capture [--rounds N] [--pages N]
// Needs Debian's chromium (/usr/bin/chromium).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../tests/testing/page_server.h"
#include "previews/capture_engine_internal.h"
#include "previews/previews_internal.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tabfinch::CaptureEngine;
using tabfinch::CaptureEngineOptions;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// Wakes every 5 ms and keeps the largest and the median lateness.
class LatenessProbe {
 public:
  LatenessProbe() {
    thread_ = std::thread([this] {
      while (!stop_) {
        const Clock::time_point due = Clock::now() + std::chrono::milliseconds(5);
        std::this_thread::sleep_until(due);
        const double late = std::chrono::duration<double, std::milli>(Clock::now() - due).count();
        std::lock_guard<std::mutex> lock(mutex_);
        samples_.push_back(late);
      }
    });
  }
  ~LatenessProbe() {
    stop_ = true;
    thread_.join();
  }
  std::pair<double, double> median_and_max() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (samples_.empty()) return {0.0, 0.0};
    return {median(samples_), *std::max_element(samples_.begin(), samples_.end())};
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<double> samples_;
  std::thread thread_;
};

struct Fill {
  std::vector<double> per_capture;
  double total = 0.0;
  int failed = 0;
  double probe_median_ms = 0.0;
  double probe_max_ms = 0.0;
};

// Captures every URL with `workers` threads taking the next URL in turn.
template <typename Capture>
Fill fill_page(const std::vector<std::string>& urls, int workers, Capture capture) {
  Fill fill;
  std::mutex mutex;
  std::atomic<std::size_t> next{0};
  LatenessProbe probe;
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (std::size_t i; (i = next++) < urls.size();) {
        const Clock::time_point begin = Clock::now();
        const bool ok = capture(urls[i]).has_value();
        const double took = seconds_since(begin);
        std::lock_guard<std::mutex> lock(mutex);
        fill.per_capture.push_back(took);
        fill.failed += ok ? 0 : 1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  fill.total = seconds_since(start);
  std::tie(fill.probe_median_ms, fill.probe_max_ms) = probe.median_and_max();
  return fill;
}

void report(const char* name, int round, const Fill& fill) {
  std::printf(
      "%-22s round %d: median %.2f s per capture (first %.2f s, max %.2f s), page of %zu "
      "in %.1f s, %d failed; probe late median %.2f ms, max %.1f ms\n",
      name, round, median(fill.per_capture),
      fill.per_capture.empty() ? 0.0 : fill.per_capture.front(),
      fill.per_capture.empty()
          ? 0.0
          : *std::max_element(fill.per_capture.begin(), fill.per_capture.end()),
      fill.per_capture.size(), fill.total, fill.failed, fill.probe_median_ms, fill.probe_max_ms);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 1;
  int pages = 40;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--pages") == 0) pages = std::max(1, std::atoi(argv[i + 1]));
  }
  const fs::path chromium = "/usr/bin/chromium";
  if (!fs::exists(chromium)) {
    std::fprintf(stderr, "chromium is not installed\n");
    return 77;
  }
  const fs::path folder =
      fs::temp_directory_path() / ("tabfinch-bench-capture-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // What chromium needs here: no sandbox as root.
  const fs::path wrapper = folder / "chrome.exe";
  std::ofstream(wrapper) << "#!/bin/sh\nexec " << chromium.string()
                         << " --no-sandbox --disable-dev-shm-usage \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);

  tabfinch::test::PageServer server;
  int cache_number = 0;
  const auto fresh_cache = [&] { return folder / ("cache-" + std::to_string(cache_number++)); };
  const auto urls_for = [&](const std::string& kind, int round) {
    std::vector<std::string> urls;
    for (int i = 0; i < pages; ++i) {
      urls.push_back(
          server.url("/page/" + kind + "-" + std::to_string(round) + "-" + std::to_string(i)));
    }
    return urls;
  };
  CaptureEngineOptions options;
  options.find_browser = [&] { return std::optional<fs::path>(wrapper); };

  for (int round = 1; round <= rounds; ++round) {
    {
      const fs::path cache = fresh_cache();
      CaptureEngine engine(options);
      Fill fill = fill_page(urls_for("engine", round), 1, [&](const std::string& url) {
        return engine.capture(url, cache, tabfinch::CAPTURE_TIMEOUT_SECONDS);
      });
      report("engine, 1 at a time", round, fill);
      std::printf("  browser starts %d, one-process fallbacks %d\n", engine.browser_starts(),
                  engine.fallbacks());
    }
    {
      const fs::path cache = fresh_cache();
      Fill fill = fill_page(urls_for("one", round), 1, [&](const std::string& url) {
        return tabfinch::capture_with_browser(wrapper, url, cache,
                                              tabfinch::CAPTURE_TIMEOUT_SECONDS);
      });
      report("one-process capture", round, fill);
    }
    {
      const fs::path cache = fresh_cache();
      CaptureEngine engine(options);
      Fill fill = fill_page(urls_for("two", round), 2, [&](const std::string& url) {
        return engine.capture(url, cache, tabfinch::CAPTURE_TIMEOUT_SECONDS);
      });
      report("engine, 2 at a time", round, fill);
      std::printf("  browser starts %d, one-process fallbacks %d\n", engine.browser_starts(),
                  engine.fallbacks());
    }
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
