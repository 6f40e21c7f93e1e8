// Stage timings of the scan on a generated History database: reading the
// visits, their addresses' canonical forms, merging, writing JSON, and the
// whole scan on one thread and on several. BENCH_HISTORY names the database
// (default: the one scripts/bench-scan.sh makes); its folder's parent is
// scanned as a data root, so BENCH_HISTORY in one of several profiles times
// them all.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "scan/export.h"
#include "scan/scan_internal.h"
#include "scan/scan_pool.h"
#include "sources/history.h"

namespace tabfinch {
namespace {

const BrowserProfile& profile() {
  static const BrowserProfile p = [] {
    const char* file = std::getenv("BENCH_HISTORY");
    std::filesystem::path history =
        file ? file : "bench-data/appdata/Google/Chrome/User Data/Default/History";
    return BrowserProfile{"Default", "Default", history.parent_path()};
  }();
  return p;
}

Instant since() { return now_utc() - std::chrono::hours(MAX_LOOKBACK_HOURS); }

const HistoryVisits& visits() {
  static const HistoryVisits v = read_history_visits(profile(), since());
  return v;
}

ScanOptions whole_root() {
  ScanOptions options;
  options.root = profile().path.parent_path();
  options.hours = MAX_LOOKBACK_HOURS;
  options.include_duplicates = true;
  return options;
}

const std::vector<TabRecord>& records() {
  static const std::vector<TabRecord> r = scan_tabs(whole_root(), scan_threads()).records;
  return r;
}

const std::vector<TabRecord>& merged() {
  static const std::vector<TabRecord> r = filter_records(records());
  return r;
}

void BM_ReadVisits(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_history_visits(profile(), since()).visits.size());
  state.counters["visits"] = static_cast<double>(visits().visits.size());
  state.counters["pages"] = static_cast<double>(visits().pages.size());
}

// One thread's share of the scan's work on addresses.
void BM_CanonicalForms(benchmark::State& state) {
  visits();
  for (auto _ : state) {
    std::size_t made = 0;
    for (const HistoryPage& page : visits().pages)
      made += page_text(HistoryRow{page.url, page.title, 0, std::nullopt}) != nullptr;
    benchmark::DoNotOptimize(made);
  }
}

void BM_Merge(benchmark::State& state) {
  records();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<TabRecord> copy = records();  // the scan hands its list over; copying is not part of it
    state.ResumeTiming();
    benchmark::DoNotOptimize(filter_records(std::move(copy)).size());
  }
  state.counters["kept"] = static_cast<double>(merged().size());
}

void BM_WriteJson(benchmark::State& state) {
  merged();
  for (auto _ : state) benchmark::DoNotOptimize(export_json(merged(), "\r\n").size());
}

// Every profile of the data root, all duplicates kept, on Arg threads.
void BM_Scan(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(
        scan_tabs(whole_root(), static_cast<unsigned>(state.range(0))).records.size());
}

BENCHMARK(BM_ReadVisits)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CanonicalForms)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteJson)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Scan)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tabfinch
