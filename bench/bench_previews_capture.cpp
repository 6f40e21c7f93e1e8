// Filling a page of 40 tiles: forty local pages (served on 127.0.0.1)
// captured one after another by the one-process capture (a browser per page)
// and by the window's capture engine (one browser, a context per page), in
// the same run; then the engine with as many captures at once as the window
// runs, and the one-process capture likewise. Prints the median per capture
// and the time to fill the page. Meanwhile a thread that wakes every 5 ms
// records how late it wakes, a stand-in for the window's event loop on a
// machine the captures keep busy, and the engine's process tree is sampled
// for its peak memory.
//
// The web-latency mode serves the forty pages after a seeded delay of 0.4 to
// 3.5 s each, as real sites answer, two of them never finishing their load
// (an image that never arrives); it prints the time until every answering
// page is in the cache, side by side and one at a time in the same run (the
// latter also the way the engine worked before it took painted pages after a
// settle time: waiting for each page's load event), beside the limit.
//   bench_previews_capture [--rounds N] [--pages N] [--mode local|web|all|side] [--seed N]
//                        [--at-once N] (instead of the window's number)
// (side: only as many at once as the window takes them, local and web pages)
// Needs Debian's chromium (/usr/bin/chromium).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <sstream>
#include <tuple>
#include <functional>
#include <vector>

#include "../tests/testing/page_server.h"
#include "previews/capture_engine_internal.h"
#include "previews/previews.h"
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

// The memory of the processes of one process group: the sum of their
// proportional set sizes (shared pages divided among their sharers) and of
// their resident sizes, in bytes.
std::pair<std::uint64_t, std::uint64_t> group_memory(long group) {
  std::uint64_t pss = 0;
  std::uint64_t rss = 0;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream fields(text.substr(end + 2));
    std::string state;
    long parent = 0;
    long pgrp = 0;
    fields >> state >> parent >> pgrp;
    if (pgrp != group) continue;
    std::ifstream rollup(entry.path() / "smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      std::uint64_t kib = 0;
      if (std::sscanf(line.c_str(), "Pss: %lu kB", &kib) == 1) pss += kib * 1024;
      if (std::sscanf(line.c_str(), "Rss: %lu kB", &kib) == 1) rss += kib * 1024;
    }
  }
  return {pss, rss};
}

// Samples a process group's memory every 100 ms and keeps the peaks.
class MemoryProbe {
 public:
  explicit MemoryProbe(std::function<std::optional<std::int64_t>()> group) {
    thread_ = std::thread([this, group = std::move(group)] {
      while (!stop_) {
        if (std::optional<std::int64_t> id = group()) {
          auto [pss, rss] = group_memory(static_cast<long>(*id));
          peak_pss_ = std::max<std::uint64_t>(peak_pss_, pss);
          peak_rss_ = std::max<std::uint64_t>(peak_rss_, rss);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~MemoryProbe() {
    stop_ = true;
    thread_.join();
  }
  std::uint64_t peak_pss() const { return peak_pss_; }
  std::uint64_t peak_rss() const { return peak_rss_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> peak_pss_{0};
  std::atomic<std::uint64_t> peak_rss_{0};
  std::thread thread_;
};

struct Fill {
  std::vector<double> per_capture;
  double total = 0.0;
  // When the last capture that gave a picture ended, from the start.
  double last_picture = 0.0;
  int failed = 0;
  double probe_median_ms = 0.0;
  double probe_max_ms = 0.0;
  std::set<std::string> captured;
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
        if (ok) {
          fill.captured.insert(urls[i]);
          fill.last_picture = std::max(fill.last_picture, seconds_since(start));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  fill.total = seconds_since(start);
  std::tie(fill.probe_median_ms, fill.probe_max_ms) = probe.median_and_max();
  return fill;
}

void report_memory(const MemoryProbe& memory) {
  std::printf("  preview browser's process tree at its peak: %.0f MB PSS (%.0f MB RSS summed)\n",
              static_cast<double>(memory.peak_pss()) / 1e6,
              static_cast<double>(memory.peak_rss()) / 1e6);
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
  std::string mode = "all";
  unsigned seed = 33;
  int at_once_given = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--pages") == 0) pages = std::max(3, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--mode") == 0) mode = argv[i + 1];
    if (std::strcmp(argv[i], "--seed") == 0) seed = static_cast<unsigned>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--at-once") == 0) at_once_given = std::max(1, std::atoi(argv[i + 1]));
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

  const int at_once = at_once_given > 0 ? at_once_given : tabfinch::engine_capture_slots();
  const int fallback_at_once = tabfinch::fallback_capture_slots();
  std::printf("captures at once: %d in the engine, %d one-process (%u cores)\n", at_once,
              fallback_at_once, std::thread::hardware_concurrency());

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
  const auto engine_fill = [&](const char* name, int round, const std::vector<std::string>& urls,
                               int workers, const CaptureEngineOptions& with) {
    const fs::path cache = fresh_cache();
    CaptureEngine engine(with);
    Fill fill;
    {
      MemoryProbe memory([&] { return engine.browser_process_id(); });
      fill = fill_page(urls, workers, [&](const std::string& url) {
        return engine.capture(url, cache, tabfinch::CAPTURE_TIMEOUT_SECONDS);
      });
      report(name, round, fill);
      report_memory(memory);
    }
    std::printf("  browser starts %d, one-process fallbacks %d\n", engine.browser_starts(),
                engine.fallbacks());
    return fill;
  };

  for (int round = 1; round <= rounds; ++round) {
    if (mode == "local" || mode == "all") {
      engine_fill("engine, 1 at a time", round, urls_for("engine", round), 1, options);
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
        Fill fill =
            fill_page(urls_for("one-side", round), fallback_at_once, [&](const std::string& url) {
              return tabfinch::capture_with_browser(wrapper, url, cache,
                                                    tabfinch::CAPTURE_TIMEOUT_SECONDS);
            });
        report("one-process, at once", round, fill);
      }
      engine_fill("engine, 2 at a time", round, urls_for("two", round), 2, options);
      engine_fill("engine, at once", round, urls_for("side", round), at_once, options);
    }
    if (mode == "side") {
      // Only the window's way, for a quick look.
      engine_fill("engine, at once", round, urls_for("side", round), at_once, options);
    }
    if (mode == "web" || mode == "all" || mode == "side") {
      // The same delays for every run of the round; two pages never finish.
      std::mt19937 random(seed + static_cast<unsigned>(round));
      std::uniform_int_distribution<int> delay_ms(400, 3500);
      std::vector<int> delays;
      for (int i = 0; i < pages; ++i) delays.push_back(delay_ms(random));
      std::set<int> hanging;
      while (hanging.size() < 2) hanging.insert(static_cast<int>(random() % pages));
      const auto web_urls = [&](const std::string& kind) {
        std::vector<std::string> urls;
        for (int i = 0; i < pages; ++i) {
          urls.push_back(server.url((hanging.count(i) ? "/web-hang/" : "/web/") +
                                    std::to_string(delays[i]) + "/" + kind + "-" +
                                    std::to_string(round) + "-" + std::to_string(i)));
        }
        return urls;
      };
      const double sum = std::accumulate(delays.begin(), delays.end(), 0.0) / 1000.0;
      const double longest = *std::max_element(delays.begin(), delays.end()) / 1000.0;
      const auto answering = [&](const Fill& fill, const std::vector<std::string>& urls) {
        int missing = 0;
        for (int i = 0; i < pages; ++i) {
          if (!hanging.count(i) && !fill.captured.count(urls[i])) ++missing;
        }
        return missing;
      };

      const std::vector<std::string> side_urls = web_urls("web-side");
      Fill side = engine_fill("web, at once", round, side_urls, at_once, options);
      if (mode == "side") {
        std::printf("web latency round %d: every answering page cached after %.1f s (limit %.1f s)\n",
                    round, side.last_picture, std::max(sum / at_once, longest));
        continue;
      }
      const std::vector<std::string> one_urls = web_urls("web-one");
      Fill one = engine_fill("web, 1 at a time", round, one_urls, 1, options);
      // Before: every page held its slot until its load event or the time-out.
      CaptureEngineOptions waiting = options;
      waiting.settle_time = std::chrono::seconds(60);
      const std::vector<std::string> before_urls = web_urls("web-before");
      Fill before = engine_fill("web, 1, load only", round, before_urls, 1, waiting);
      std::printf(
          "web latency round %d: %d pages (%zu never finish), delays sum %.1f s, longest %.1f s\n"
          "  every answering page cached after: %.1f s at once (%d at once; limit %.1f s), "
          "%.1f s one at a time, %.1f s one at a time waiting for load events\n"
          "  answering pages without a picture: %d, %d, %d; hanging pages captured: %zu, %zu, "
          "%zu\n",
          round, pages, hanging.size(), sum, longest, side.last_picture, at_once,
          std::max(sum / at_once, longest), one.last_picture, before.last_picture,
          answering(side, side_urls), answering(one, one_urls), answering(before, before_urls),
          side.captured.size() + answering(side, side_urls) - (pages - hanging.size()),
          one.captured.size() + answering(one, one_urls) - (pages - hanging.size()),
          before.captured.size() + answering(before, before_urls) - (pages - hanging.size()));
      std::fflush(stdout);
    }
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
