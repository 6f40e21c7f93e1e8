// Reading a large Session file: 2,000 tabs with 20 navigations each, laid out
// as Chrome writes them (window, navigations with referrer and page state,
// selected index, last active time).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "model/browsers.h"
#include "sources/sessions_internal.h"
#include "support/files.h"

namespace {

using namespace tabfinch;

constexpr int TABS = 2000;
// Must be at least 2, since the selected index is written as NAVIGATIONS - 2; with 1 it would wrap
// to a huge unsigned value.
constexpr int NAVIGATIONS = 20;

// Shifts out the lowest byte first, so the layout is little-endian on any host: 200 becomes C8 00
// 00 00.
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Pads relative to the start of `out`, so fields must be built in a buffer of their own. Run on
// the whole file, it would count the three-byte command headers and pad wrongly.
void align(std::string& out) {
  while (out.size() % 4 != 0) out.push_back('\0');
}
// The length written is the unpadded one. An empty string is just four zero bytes, and the 96-byte
// page state takes 100.
void put_string(std::string& out, const std::string& s) {
  put32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
  align(out);
}
// The length counts UTF-16 code units, not bytes, so an odd count needs two bytes of padding:
// "Example" is 7 units, 14 bytes of text, then 2 zeros.
void put_string16(std::string& out, const std::u16string& s) {
  put32(out, static_cast<std::uint32_t>(s.size()));
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  align(out);
}
// The size covers the id byte and the payload but not itself: a 16-byte payload gives 17 and takes
// 19 bytes in the file. It has 16 bits, so a payload may hold at most 65,534 bytes; beyond that
// the size would wrap and no longer match the bytes appended.
void command(std::string& file, std::uint8_t id, const std::string& payload) {
  std::uint16_t size = static_cast<std::uint16_t>(payload.size() + 1);
  file.push_back(static_cast<char>(size & 0xFF));
  file.push_back(static_cast<char>(size >> 8));
  file.push_back(static_cast<char>(id));
  file += payload;
}

std::string make_session_file() {
  const std::int64_t base_time = 13441781821028501;
  std::string file = "SNSS";
  put32(file, 3);
  for (int tab = 0; tab < TABS; ++tab) {
    const std::int32_t tab_id = 1000 + tab;
    std::string p;
    // Integer division puts 50 consecutive tabs in each window: tab 1999 lands in window 39.
    put32(p, static_cast<std::uint32_t>(tab / 50));
    put32(p, static_cast<std::uint32_t>(tab_id));
    command(file, SESSION_SET_TAB_WINDOW, p);
    for (int nav = 0; nav < NAVIGATIONS; ++nav) {
      std::string url =
          "https://www.example-news-site.com/section/" + std::to_string(tab) + "/articles/" +
          std::to_string(nav) +
          "-a-reasonably-long-slug-for-the-article?ref=home&page=" + std::to_string(nav);
      std::u16string title =
          u"Article " + std::u16string(u"number ") + u"\u00FCber die Stra\u00DFe \u2013 News";
      std::string body;
      put32(body, static_cast<std::uint32_t>(tab_id));
      put32(body, static_cast<std::uint32_t>(nav));
      put_string(body, url);
      put_string16(body, title);
      put_string(body, std::string(96, 'S'));  // encoded page state
      put32(body, 0);                          // transition type
      put32(body, 1);                          // type mask
      put_string(body, "https://www.example-news-site.com/");
      put32(body, 2);  // referrer policy
      put_string(body, url);
      put32(body, 0);  // user agent override
      // Times differ by 1 between a tab's navigations and by 1,000,000 between tabs, so no two
      // navigations share one.
      put64(body, static_cast<std::uint64_t>(base_time + tab * 1000000LL + nav));
      put_string16(body, u"");  // fields written after the timestamp
      put32(body, 200);
      std::string payload;
      // The body's own length goes in front of it, which is why the body is finished in a separate
      // string first.
      put32(payload, static_cast<std::uint32_t>(body.size()));
      command(file, SESSION_UPDATE_TAB_NAVIGATION, payload + body);
    }
    p.clear();
    put32(p, static_cast<std::uint32_t>(tab_id));
    // Index 18 of 0 to 19, so the selected navigation is not simply the last one written.
    put32(p, NAVIGATIONS - 2);
    command(file, SESSION_SET_SELECTED_NAVIGATION_INDEX, p);
    p.clear();
    put32(p, static_cast<std::uint32_t>(tab_id));
    put32(p, 0);
    put64(p, static_cast<std::uint64_t>(base_time + tab));
    command(file, SESSION_LAST_ACTIVE_TIME, p);
  }
  return file;
}

// Members are initialised in declaration order: `path` needs `dir`, and the constructor body
// writes `bytes` once all three exist. The bytes stay in memory for the parse-only benchmark and
// the throughput figures.
struct SessionFixture {
  std::string bytes = make_session_file();
  TempDir dir{make_unique_dir(std::filesystem::temp_directory_path(), "tabfinch-bench-")};
  std::filesystem::path path = dir.path() / "Session_13441781821028501";
  SessionFixture() { write_file(path, bytes); }
};

// Built on the first call and then shared, so both benchmarks work on identical bytes.
const SessionFixture& fixture() {
  static const SessionFixture f;
  return f;
}

const Instant SINCE = instant_from_micros(0);

// The whole file reader: metadata, one read, parse, entries.
void BM_ReadSessionFile(benchmark::State& state) {
  // Fetched before the loop, so generating and writing the file is not timed.
  const SessionFixture& f = fixture();
  for (auto _ : state) {
    auto entries = read_session_file(f.path, SINCE);
    // One entry is expected per tab, not per navigation: 2,000 from 40,000 navigation commands.
    if (entries.size() != TABS) state.SkipWithError("wrong number of entries");
    benchmark::DoNotOptimize(entries);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bytes.size()));
  state.counters["file_MB"] = static_cast<double>(f.bytes.size()) / 1e6;
}
// Wall-clock time also counts waiting on the file system, which CPU time would leave out.
BENCHMARK(BM_ReadSessionFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Parsing bytes already in memory.
void BM_SessionEntriesInMemory(benchmark::State& state) {
  const SessionFixture& f = fixture();
  for (auto _ : state) {
    auto entries = session_file_entries(f.bytes, "Session_1", now_utc(), SINCE);
    if (entries.size() != TABS) state.SkipWithError("wrong number of entries");
    benchmark::DoNotOptimize(entries);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bytes.size()));
}
BENCHMARK(BM_SessionEntriesInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// A Vivaldi file of 2,000 tab-data commands as large as a command holds,
// each a JSON array of 21,000 empty objects (125 MiB, just under the size
// cap), and one tab: the work must stay linear in the file's size.
std::string make_vivaldi_tab_data_file() {
  // The command ids come from Vivaldi's own numbering here, not from the SESSION_ constants used
  // above.
  const SessionFormat& format = browser(BrowserId::vivaldi).sessions;
  std::string file = "SNSS";
  put32(file, 3);
  std::string window;
  put32(window, 1);
  put32(window, 10);
  command(file, format.numbering.set_tab_window, window);
  std::string nav;
  put32(nav, 10);
  put32(nav, 0);
  put_string(nav, "https://example.org/");
  put_string16(nav, u"Example");
  put_string(nav, "");
  put32(nav, 0);
  std::string sized;
  put32(sized, static_cast<std::uint32_t>(nav.size()));
  command(file, format.numbering.update_tab_navigation, sized + nav);
  std::string json = "[";
  while (json.size() + 4 <= 65520) json += "{},";
  // Replaces the last comma, keeping the length. The text grows by 3 from 1 and stops at 65,518
  // bytes; with the tab id, string length, padding and outer length the payload is 65,532, which
  // still fits a command's 16-bit size.
  json.back() = ']';
  for (int i = 0; i < 2000; ++i) {
    std::string body;
    // Ids run from 100 to 2099 and never match tab 10, the only one with a navigation, hence the
    // single entry the benchmark expects.
    put32(body, static_cast<std::uint32_t>(100 + i));
    put_string(body, json);
    std::string payload;
    put32(payload, static_cast<std::uint32_t>(body.size()));
    command(file, *format.numbering.tab_ext_data, payload + body);
  }
  return file;
}

void BM_VivaldiTabDataFile(benchmark::State& state) {
  // Static, so the large input is built once, ahead of the timed loop.
  static const std::string bytes = make_vivaldi_tab_data_file();
  const SessionFormat& format = browser(BrowserId::vivaldi).sessions;
  for (auto _ : state) {
    auto entries = session_file_entries(bytes, "Session_1", now_utc(), SINCE, format);
    if (entries.size() != 1) state.SkipWithError("wrong number of entries");
    benchmark::DoNotOptimize(entries);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
  state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_VivaldiTabDataFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
