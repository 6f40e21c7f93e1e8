// The window's costs: rebuilding a page of 40 tiles with cached previews, a
// burst of resizes, event-loop gaps while a large scan runs, and process
// start to window shown. Runs on the offscreen platform unless a display is
// set. `bench_gui --startup-child` is the child that the start-up benchmark
// launches.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>

#include "gui/main_window.h"
#include "gui/operations.h"
#include "previews/previews.h"

extern char** environ;

namespace tabfinch {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class NoDialogs : public Dialogs {
 public:
  void show_message(Icon, const std::string&, const std::string&) override {}
  bool ask_yes_no(Icon, const std::string&, const std::string&) override { return false; }
  std::optional<fs::path> ask_save_path(const std::string&, const std::string&,
                                        const std::string&) override {
    return std::nullopt;
  }
};

std::vector<TabRecord> make_records(int count) {
  std::vector<TabRecord> records;
  records.reserve(count);
  Instant now = now_utc();
  for (int i = 0; i < count; ++i) {
    std::string url =
        "https://site" + std::to_string(i % 5000) + ".example/page/" + std::to_string(i);
    records.emplace_back(url, url, "A page title number " + std::to_string(i),
                         now - std::chrono::seconds(i), "Default");
  }
  return records;
}

GuiOperations fake_operations(std::function<std::vector<TabRecord>()> scan) {
  GuiOperations ops;
  ops.current_titles = [] { return std::vector<BrowserTabTitles>{}; };
  ops.scan = [scan](const ScanOptions&) { return ScanResult{scan(), {}, {}}; };
  ops.profiles = [] { return std::vector<BrowserProfile>{}; };
  ops.capture = [](const std::string&) { return std::optional<fs::path>(); };
  ops.check_update = [] {
    UpdateStatus status;
    status.state = UpdateState::CURRENT;
    return status;
  };
  // Nothing reaches outside the process: no preview browser, no browser
  // windows, no program started.
  ops.open_external = [](const std::string&) { return true; };
  ops.preview_browser = [] { return std::optional<fs::path>(); };
  ops.missing_data_folders = [] { return std::vector<fs::path>{}; };
  ops.hand_to_browser = [](BrowserId, const std::vector<std::string>&) {};
  ops.browser_windows = [] { return std::vector<BrowserWindow>{}; };
  ops.close_other_windows = [](const BrowserWindow&, const std::vector<BrowserWindow>&) {
    return true;
  };
  ops.installed_browser = [] { return std::optional<BrowserId>(); };
  ops.start_program = [](const std::string&, const std::vector<std::string>&) {};
  return ops;
}

void pump_until(const std::function<bool()>& done, int max_ms = 60000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < max_ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

void pump_for(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void write_settings(const fs::path& appdata, const std::string& tile_size, int hours) {
  setenv("LOCALAPPDATA", appdata.c_str(), 1);
  fs::create_directories(appdata / "Tabfinch");
  FILE* file = std::fopen((appdata / "Tabfinch" / "settings.json").c_str(), "wb");
  std::string json = "{\"language\": \"en\", \"hours\": " + std::to_string(hours) +
                     ", \"tile_size\": \"" + tile_size + "\"}";
  std::fwrite(json.data(), 1, json.size(), file);
  std::fclose(file);
}

// A fresh LOCALAPPDATA for the process, with settings in English.
fs::path prepare_data_folder(const std::string& tile_size) {
  static fs::path root = [] {
    char pattern[] = "/tmp/tabfinch-bench-gui-XXXXXX";
    return fs::path(mkdtemp(pattern));
  }();
  write_settings(root, tile_size, 24);
  return root;
}

std::unique_ptr<TabfinchApp> open_window(std::function<std::vector<TabRecord>()> scan) {
  auto window = std::make_unique<TabfinchApp>(fake_operations(std::move(scan)),
                                              std::make_unique<NoDialogs>());
  window->show();
  pump_until([&] { return window->scan_generation() >= 1 && !window->records().empty(); });
  pump_for(200);  // the start-up re-layout
  return window;
}

// A 1 ms timer on the GUI thread: the longest wait between its ticks is the
// longest time the event loop did not answer.
struct LoopGapProbe {
  QElapsedTimer clock;
  QTimer ticker;
  qint64 last = 0;
  qint64 gap = 0;
  LoopGapProbe() {
    clock.start();
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [this] {
      qint64 now = clock.elapsed();
      gap = std::max(gap, now - last);
      last = now;
    });
    ticker.start();
  }
};

// One page of 40 tiles whose previews are all in the cache.
void BM_RenderPage(benchmark::State& state) {
  static const char* SIZES[] = {"small", "medium", "large"};
  prepare_data_folder(SIZES[state.range(0)]);
  std::vector<TabRecord> records = make_records(PAGE_SIZE);
  fs::path screenshot = fs::path(TABFINCH_SOURCE_DIR) / "tests/data/screenshot-960x600.png";
  for (const TabRecord& record : records) {
    fs::path target = preview_cache_path(record.url());
    fs::create_directories(target.parent_path());
    fs::copy_file(screenshot, target, fs::copy_options::overwrite_existing);
  }
  auto window = open_window([records] { return records; });
  const bool cold = state.range(1) != 0;
  for (auto _ : state) {
    // Cold: the first showing of a page, every capture decoded and fitted.
    // Warm: a rebuild after a click or a page turn back.
    if (cold) window->picture_cache().clear();
    window->render_tiles();
    QApplication::processEvents();  // the old cells go, the new ones show
  }
  state.SetLabel(std::string(SIZES[state.range(0)]) + (cold ? " cold" : " warm"));
  window.reset();
  QApplication::processEvents();
}
BENCHMARK(BM_RenderPage)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// 50 size changes in a row; the page is rebuilt once, 120 ms after the last.
void BM_ResizeBurst(benchmark::State& state) {
  prepare_data_folder("medium");
  std::vector<TabRecord> records = make_records(PAGE_SIZE);
  auto window = open_window([records] { return records; });
  int rebuilds = 0;
  QObject::connect(window->resize_job(), &QTimer::timeout, [&] { ++rebuilds; });
  int bursts = 0;
  for (auto _ : state) {
    for (int i = 0; i < 50; ++i) {
      window->resize(900 + (i % 2) * 200 + i, 700);
      QApplication::processEvents();
    }
    state.PauseTiming();
    pump_for(250);
    ++bursts;
    state.ResumeTiming();
  }
  state.counters["rebuilds_per_burst"] = static_cast<double>(rebuilds) / bursts;
  window.reset();
  QApplication::processEvents();
}
BENCHMARK(BM_ResizeBurst)->Unit(benchmark::kMillisecond)->Iterations(5);

// The longest wait of the GUI thread's event loop while a scan of many
// records runs on its thread, and the time the result takes on the GUI thread.
void BM_EventLoopDuringScan(benchmark::State& state) {
  prepare_data_folder("medium");
  static std::atomic<int> scan_size{3};
  auto window = open_window([] { return make_records(scan_size.load()); });
  scan_size = static_cast<int>(state.range(0));
  double worst_gap_ms = 0;
  double worst_result_ms = 0;
  for (auto _ : state) {
    // The scan's work runs on the scan thread; a timer on the GUI thread
    // records how long each turn of the event loop waits.
    std::uint64_t generation = window->scan_generation();
    LoopGapProbe probe;
    window->scan();
    qint64 result_start = 0;
    pump_until([&] {
      bool loading = window->status_text().startsWith("Reading");
      if (loading) result_start = probe.clock.elapsed();
      return window->scan_generation() > generation && !loading;
    });
    qint64 result_ms = probe.clock.elapsed() - result_start;
    pump_for(100);  // the tick after the result shows how long it held the loop
    probe.ticker.stop();
    worst_gap_ms = std::max(worst_gap_ms, static_cast<double>(probe.gap));
    worst_result_ms = std::max(worst_result_ms, static_cast<double>(result_ms));
  }
  state.counters["max_loop_gap_ms"] = worst_gap_ms;
  state.counters["result_on_gui_ms"] = worst_result_ms;
  window.reset();
  QApplication::processEvents();
  scan_size = 3;
}

// Process start to the window on screen, measured from the parent.
void BM_StartToWindowShown(benchmark::State& state) {
  std::string self = fs::read_symlink("/proc/self/exe").string();
  for (auto _ : state) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    char arg0[] = "bench_gui";
    char arg1[] = "--startup-child";
    char* argv[] = {arg0, arg1, nullptr};
    auto start = Clock::now();
    pid_t child = 0;
    posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ);
    close(pipe_fds[1]);
    char byte = 0;
    ssize_t got = read(pipe_fds[0], &byte, 1);
    auto shown = Clock::now();
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (got != 1) {
      state.SkipWithError("child showed no window");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(shown - start).count());
  }
}
BENCHMARK(BM_StartToWindowShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The real scan of the History database named by BENCH_HISTORY (a profile
// folder's History under <appdata>/Google/Chrome/User Data/Default), ten years.
GuiOperations history_operations() {
  GuiOperations ops = fake_operations([] { return std::vector<TabRecord>{}; });
  ops.scan = default_gui_operations().scan;
  return ops;
}

bool use_bench_history() {
  const char* history = std::getenv("BENCH_HISTORY");
  if (history == nullptr) return false;
  fs::path appdata = fs::path(history).parent_path().parent_path().parent_path().parent_path().parent_path();
  write_settings(appdata, "medium", 87600);
  return true;
}

// The window's event loop while the real scan of a large History runs.
void BM_EventLoopDuringHistoryScan(benchmark::State& state) {
  if (!use_bench_history()) {
    state.SkipWithError("BENCH_HISTORY is not set");
    return;
  }
  auto window = std::make_unique<TabfinchApp>(history_operations(), std::make_unique<NoDialogs>());
  window->show();
  double worst_gap_ms = 0;
  double total_ms = 0;
  std::size_t records = 0;
  for (auto _ : state) {
    std::uint64_t generation = window->scan_generation();
    LoopGapProbe probe;
    if (generation > 0) window->scan();
    // A busy shared machine may take minutes over a million visits.
    pump_until(
        [&] {
          return window->scan_generation() > generation && !window->records().empty() &&
                 !window->status_text().startsWith("Reading");
        },
        600000);
    qint64 shown_ms = probe.clock.elapsed();
    pump_for(100);  // the tick after the result shows how long it held the loop
    probe.ticker.stop();
    total_ms = std::max(total_ms, static_cast<double>(shown_ms));
    worst_gap_ms = std::max(worst_gap_ms, static_cast<double>(probe.gap));
    records = window->records().size();
  }
  state.counters["max_loop_gap_ms"] = worst_gap_ms;
  state.counters["scan_to_page_ms"] = total_ms;
  state.counters["records"] = static_cast<double>(records);
  window.reset();
  QApplication::processEvents();
}
BENCHMARK(BM_EventLoopDuringHistoryScan)->Unit(benchmark::kMillisecond)->Iterations(3);

// `bench_gui --hold-history`: the window holding the result of the real scan;
// prints the process's resident memory then and its peak.
int hold_history_child(int argc, char** argv) {
  if (!use_bench_history()) return 2;
  QApplication application(argc, argv);
  auto window = std::make_unique<TabfinchApp>(history_operations(), std::make_unique<NoDialogs>());
  window->show();
  pump_until([&] {
    return window->scan_generation() >= 1 && !window->records().empty() &&
           !window->status_text().startsWith("Reading");
  });
  pump_for(1000);  // freed earlier results and the first page settle
  std::FILE* status = std::fopen("/proc/self/status", "r");
  char line[256];
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmRSS", 5) == 0 || std::strncmp(line, "VmHWM", 5) == 0) {
      std::fputs(line, stdout);
    }
  }
  if (status != nullptr) std::fclose(status);
  std::printf("records: %zu\n", window->records().size());
  std::fflush(stdout);
  std::_Exit(0);
}

int startup_child(int argc, char** argv) {
  QApplication application(argc, argv);
  auto* window = new TabfinchApp(fake_operations([] { return std::vector<TabRecord>{}; }),
                                 std::make_unique<NoDialogs>());
  window->show();
  pump_until([&] { return window->windowHandle() && window->windowHandle()->isExposed(); });
  std::fputc('1', stdout);
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace
}  // namespace tabfinch

BENCHMARK(tabfinch::BM_EventLoopDuringScan)
    ->Arg(30000)
    ->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (argc > 1 && std::string(argv[1]) == "--startup-child") {
    return tabfinch::startup_child(argc, argv);
  }
  if (argc > 1 && std::string(argv[1]) == "--hold-history") {
    return tabfinch::hold_history_child(argc, argv);
  }
  tabfinch::prepare_data_folder("medium");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
