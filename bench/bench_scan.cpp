// Stage timings of the scan on a generated History database: reading the
// rows, turning them into records (canonical addresses), merging, writing JSON.
// BENCH_HISTORY names the database (default: bench-data/History from
// scripts/bench-scan.sh).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "scan/export.h"
#include "scan/scan_internal.h"
#include "sources/history.h"

namespace tabfinch {
namespace {

const ChromeProfile& profile() {
  static const ChromeProfile p = [] {
    const char* file = std::getenv("BENCH_HISTORY");
    std::filesystem::path history = file ? file : "bench-data/appdata/Google/Chrome/User Data/Default/History";
    return ChromeProfile{"Default", "Default", history.parent_path()};
  }();
  return p;
}

Instant since() { return now_utc() - std::chrono::hours(MAX_LOOKBACK_HOURS); }

const HistoryRows& rows() {
  static const HistoryRows r = read_history_rows(profile(), since());
  return r;
}

std::vector<TabRecord> make_records() {
  std::vector<TabRecord> records;
  records.reserve(rows().size());
  for (const HistoryRow& row : rows()) {
    if (auto record = record_from_row(profile(), row)) records.push_back(std::move(*record));
  }
  return records;
}

const std::vector<TabRecord>& records() {
  static const std::vector<TabRecord> r = make_records();
  return r;
}

const std::vector<TabRecord>& merged() {
  static const std::vector<TabRecord> r = filter_records(records());
  return r;
}

void BM_ReadRows(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_history_rows(profile(), since()).size());
  state.counters["rows"] = static_cast<double>(rows().size());
}

void BM_Canonicalise(benchmark::State& state) {
  rows();
  for (auto _ : state) benchmark::DoNotOptimize(make_records().size());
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

BENCHMARK(BM_ReadRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Canonicalise)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteJson)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tabfinch
