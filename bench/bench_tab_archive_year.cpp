// One simulated year of a heavy user's tab logger, fed to the real native
// host: the built tabfinch executable in its native-host mode, over pipes, as
// the browser runs it. 200 open tabs in four windows, 10 hours of browsing a
// day with a snapshot every five minutes and one after each of 30 tab changes
// an hour (new addresses, opened and closed tabs, pages that retitle
// themselves, tab switches), and a browser restart each morning that numbers
// the tabs anew. The snapshot times are simulated: the year ends now, so the
// host's own clock (its receive time) keeps every snapshot within its 365 days.
//
// Reports the archive's size, the host's median and 99th-percentile time per
// snapshot (message written to reply read), the replies that were not "ok",
// and how many of the addresses seen are missing from a scan of the last 365
// days or shown with a last sighting more than an hour from the true one, and
// how many of the titles that pages showed no scanned record carries.
//
// TABFINCH_BENCH_DAYS=N simulates only the first N days (default 365);
// TABFINCH_BENCH_HOST=PROGRAM runs another build of the executable;
// TABFINCH_BENCH_DIR=DIR keeps the archive in DIR (default: a folder under the
// build tree, on disk, so that the host's syncs cost what they cost).
#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "scan/scan.h"
#include "support/time.h"

namespace tabfinch {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int OPEN_TABS = 200;
constexpr int WINDOWS = 4;
constexpr int BROWSING_HOURS = 10;
constexpr int CHANGES_PER_HOUR = 30;
constexpr int PERIOD_MINUTES = 5;
constexpr std::int64_t MINUTE_MS = 60'000;
constexpr std::int64_t HOUR_MS = 60 * MINUTE_MS;
constexpr std::int64_t DAY_MS = 24 * HOUR_MS;
// The extension sends its snapshot this long after a burst of changes.
constexpr std::int64_t DEBOUNCE_MS = 2000;

// ------------------------------------------------------------ the host process

class Host {
 public:
  Host(const fs::path& archive) {
    int to_host[2], from_host[2];
    if (pipe(to_host) != 0 || pipe(from_host) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(to_host[0], 0);
      dup2(from_host[1], 1);
      close(to_host[0]);
      close(to_host[1]);
      close(from_host[0]);
      close(from_host[1]);
      setenv("TABFINCH_ARCHIVE_PATH", archive.c_str(), 1);
      const char* program = std::getenv("TABFINCH_BENCH_HOST") ? std::getenv("TABFINCH_BENCH_HOST")
                                                               : TABFINCH_EXECUTABLE;
      execl(program, program, "native-host", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_host[0]);
    close(from_host[1]);
    in_ = to_host[1];
    out_ = from_host[0];
  }
  ~Host() { finish(); }

  // Sends one message and waits for its reply.
  json exchange(const std::string& body) {
    auto size = static_cast<std::uint32_t>(body.size());
    unsigned char header[4] = {
        static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
        static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
    write_all(reinterpret_cast<const char*>(header), 4);
    write_all(body.data(), body.size());
    unsigned char length[4];
    read_all(reinterpret_cast<char*>(length), 4);
    std::uint32_t reply_size =
        length[0] | length[1] << 8 | length[2] << 16 | static_cast<std::uint32_t>(length[3]) << 24;
    std::string reply(reply_size, '\0');
    read_all(reply.data(), reply.size());
    return json::parse(reply);
  }

  // Ends the input and waits for the host, which then closes the archive.
  int finish() {
    if (pid_ <= 0) return status_;
    close(in_);
    close(out_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

 private:
  void write_all(const char* data, std::size_t size) {
    while (size > 0) {
      ssize_t n = write(in_, data, size);
      if (n <= 0) throw std::runtime_error("the host stopped reading");
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  void read_all(char* data, std::size_t size) {
    while (size > 0) {
      ssize_t n = read(out_, data, size);
      if (n <= 0) throw std::runtime_error("the host ended without a reply");
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  pid_t pid_ = 0;
  int in_ = -1, out_ = -1;
  int status_ = 0;
};

// ------------------------------------------------------------ the browser

struct Tab {
  std::int64_t id = 0;
  int window = 1;
  std::string url, title;
  bool pinned = false;
  std::int64_t last_accessed = 0;
};

class Browser {
 public:
  explicit Browser(std::uint64_t seed) : random_(seed) {
    for (int i = 0; i < 300; ++i) favourites_.push_back(new_page());
    for (int i = 0; i < OPEN_TABS; ++i) tabs_.push_back(open_tab(0));
    for (int i = 0; i < 6; ++i) tabs_[i].pinned = true;
  }

  // A browser start: the restored tabs get new ids.
  void restart(std::int64_t now) {
    for (Tab& tab : tabs_) tab.id = next_id_++;
    active_.clear();
    for (int w = 1; w <= WINDOWS; ++w) activate(pick_in_window(w), now);
  }

  // One tab change of a random kind at `now`.
  void change(std::int64_t now) {
    int kind = pick(100);
    std::size_t index = pick(tabs_.size());
    if (kind < 35) {
      Page page = pick(4) == 0 ? favourites_[pick(favourites_.size())] : new_page();
      tabs_[index].url = page.url;
      tabs_[index].title = page.title;
      activate(index, now);
    } else if (kind < 65) {
      bool open = tabs_.size() < OPEN_TABS - 10 || (tabs_.size() <= OPEN_TABS + 10 && pick(2) == 0);
      if (open) {
        tabs_.push_back(open_tab(now));
        activate(tabs_.size() - 1, now);
      } else if (!tabs_[index].pinned) {
        tabs_.erase(tabs_.begin() + static_cast<std::ptrdiff_t>(index));
        active_.clear();
        for (int w = 1; w <= WINDOWS; ++w) activate(pick_in_window(w), now);
      }
    } else if (kind < 85) {
      // A page that retitles itself: a counter of unread messages.
      Tab& tab = tabs_[index];
      std::size_t bracket = tab.title.find(") ");
      std::string base = tab.title[0] == '(' && bracket != std::string::npos
                             ? tab.title.substr(bracket + 2)
                             : tab.title;
      tab.title = "(" + std::to_string(1 + pick(40)) + ") " + base;
    } else {
      activate(index, now);
    }
  }

  // The snapshot message as the extension builds it.
  std::string message(const std::string& profile, std::int64_t event, const char* type,
                      std::int64_t now) const {
    json tabs = json::array();
    for (const Tab& tab : tabs_) {
      tabs.push_back({{"id", tab.id},
                      {"windowId", tab.window},
                      {"url", tab.url},
                      {"title", tab.title},
                      {"active", is_active(tab.id)},
                      {"pinned", tab.pinned},
                      {"lastAccessed", tab.last_accessed}});
    }
    json message = {{"profileId", profile},
                    {"eventId", "5d8e2c1a-" + std::to_string(event)},
                    {"eventType", type},
                    {"timestamp", now},
                    {"tabs", std::move(tabs)}};
    return message.dump();
  }

  const std::vector<Tab>& tabs() const { return tabs_; }

 private:
  struct Page {
    std::string url, title;
  };

  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

  std::string word(std::size_t min, std::size_t max) {
    static const char* const syllables[] = {"ka",  "ro",  "mi", "ten", "sal", "ver", "lo",
                                            "dra", "pen", "su", "mar", "ti",  "no",  "ble",
                                            "gra", "qui", "fe", "zor", "an",  "et"};
    std::string out;
    std::size_t length = min + pick(max - min + 1);
    while (out.size() < length) out += syllables[pick(20)];
    return out;
  }

  // Addresses of realistic length (about 100 characters on average): most 40
  // to 120 characters, some a few hundred (search results, tracking
  // parameters), one in a hundred a few thousand (sign-in redirects carrying a
  // whole request).
  Page new_page() {
    static const char* const hosts[] = {
        "news.example.org", "www.example.com",  "mail.example.net", "docs.example.io",
        "shop.example.de",  "video.example.tv", "wiki.example.org", "forum.example.co.uk"};
    ++page_number_;
    std::string url = "https://" + std::string(hosts[pick(8)]);
    int segments = 1 + static_cast<int>(pick(4));
    for (int s = 0; s < segments; ++s) url += "/" + word(4, 14);
    url += "-" + std::to_string(page_number_);
    int kind = static_cast<int>(pick(100));
    if (kind >= 60)
      url += "?q=" + word(6, 30) + "&utm_source=" + word(4, 10) + "&ref=" + word(8, 40);
    if (kind >= 90) url += "&state=" + word(50, 200);
    if (kind >= 99) url += "&request=" + word(500, 2000);
    std::string title = word(3, 10) + " " + word(4, 12) + " " + word(2, 9) + " \xE2\x80\x93 " +
                        word(4, 10) + " #" + std::to_string(page_number_);
    return {url, title};
  }

  Tab open_tab(std::int64_t now) {
    Page page = new_page();
    Tab tab;
    tab.id = next_id_++;
    tab.window = 1 + static_cast<int>(pick(WINDOWS));
    tab.url = page.url;
    tab.title = page.title;
    tab.last_accessed = now;
    return tab;
  }

  std::size_t pick_in_window(int window) {
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
      if (tabs_[i].window == window) return i;
    }
    return 0;
  }

  void activate(std::size_t index, std::int64_t now) {
    Tab& tab = tabs_[index];
    tab.last_accessed = now;
    active_[tab.window] = tab.id;
  }

  bool is_active(std::int64_t id) const {
    for (const auto& [window, tab] : active_) {
      if (tab == id) return true;
    }
    return false;
  }

  std::mt19937_64 random_;
  std::vector<Page> favourites_;
  std::vector<Tab> tabs_;
  std::map<int, std::int64_t> active_;
  std::int64_t next_id_ = 1;
  std::uint64_t page_number_ = 0;
};

int bench_days() {
  const char* value = std::getenv("TABFINCH_BENCH_DAYS");
  int days = value ? std::atoi(value) : 365;
  return std::clamp(days, 1, 365);
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void BM_TabArchiveYear(benchmark::State& state) {
  fs::path folder = std::getenv("TABFINCH_BENCH_DIR")
                        ? fs::path(std::getenv("TABFINCH_BENCH_DIR"))
                        : fs::path(TABFINCH_BENCH_WORK_DIR) / "tab_archive_year";
  const int days = bench_days();
  for (auto _ : state) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::path archive = folder / "tab_archive.sqlite";
    const std::string profile = "9b1f4c2e-6a3d-4e8f-b7c5-2d9e0a1f3b4c";
    Browser browser(20260301);
    // The simulated year ends a minute ago; day d starts 365 - d days before that.
    const std::int64_t end = micros_since_epoch(now_utc()) / 1000 - MINUTE_MS;
    const std::int64_t start = end - 365 * DAY_MS;
    std::unordered_map<std::string, std::int64_t> last_seen;
    // Hashes of address, newline, title: the bench's own bookkeeping stays small.
    std::unordered_set<std::size_t> titles_seen;
    const std::hash<std::string> hash;
    std::vector<double> times;
    std::int64_t refused = 0, event = 0;
    std::mt19937_64 random(7);
    Host host(archive);
    auto send = [&](const char* type, std::int64_t now) {
      std::string body = browser.message(profile, ++event, type, now);
      auto before = std::chrono::steady_clock::now();
      json reply = host.exchange(body);
      auto after = std::chrono::steady_clock::now();
      times.push_back(std::chrono::duration<double, std::milli>(after - before).count());
      if (reply.value("status", "") != "ok") {
        if (refused++ < 3) std::fprintf(stderr, "reply: %s\n", reply.dump().c_str());
        return;
      }
      for (const Tab& tab : browser.tabs()) {
        last_seen[tab.url] = now;
        titles_seen.insert(hash(tab.url + '\n' + tab.title));
      }
    };
    for (int day = 0; day < days; ++day) {
      const std::int64_t morning = start + day * DAY_MS + HOUR_MS;
      const std::int64_t evening = morning + BROWSING_HOURS * HOUR_MS;
      std::vector<std::int64_t> changes;
      for (int i = 0; i < CHANGES_PER_HOUR * BROWSING_HOURS; ++i) {
        changes.push_back(morning + std::uniform_int_distribution<std::int64_t>(
                                        0, evening - morning - 1)(random));
      }
      std::sort(changes.begin(), changes.end());
      browser.restart(morning);
      send("startup", morning + DEBOUNCE_MS);
      std::int64_t next_period = morning + PERIOD_MINUTES * MINUTE_MS;
      for (std::size_t i = 0; i < changes.size(); ++i) {
        while (next_period < changes[i] && next_period < evening) {
          send("periodic", next_period);
          next_period += PERIOD_MINUTES * MINUTE_MS;
        }
        browser.change(changes[i]);
        // Changes closer together than the debounce time give one snapshot.
        if (i + 1 < changes.size() && changes[i + 1] - changes[i] < DEBOUNCE_MS) continue;
        send("tab-updated", changes[i] + DEBOUNCE_MS);
      }
      while (next_period < evening) {
        send("periodic", next_period);
        next_period += PERIOD_MINUTES * MINUTE_MS;
      }
    }
    int exit_code = host.finish();
    std::uintmax_t bytes = fs::file_size(archive);
    std::error_code ec;
    std::uintmax_t wal = fs::exists(folder / "tab_archive.sqlite-wal")
                             ? fs::file_size(folder / "tab_archive.sqlite-wal", ec)
                             : 0;

    // The scan of the last 365 days, archive only (no browser profiles).
    setenv("TABFINCH_ARCHIVE_PATH", archive.c_str(), 1);
    setenv("LOCALAPPDATA", (folder / "no-profiles").c_str(), 1);
    ScanOptions options;
    options.hours = 8760;
    options.include_duplicates = true;
    std::unordered_map<std::string, std::int64_t> shown;
    std::unordered_set<std::size_t> titles_shown;
    for (const TabRecord& record : scan_recent_tabs(options)) {
      titles_shown.insert(hash(record.url() + '\n' + record.title()));
      std::int64_t at = micros_since_epoch(record.visited_at()) / 1000;
      auto [it, inserted] = shown.emplace(record.url(), at);
      if (!inserted) it->second = std::max(it->second, at);
    }
    std::int64_t missing = 0, off = 0;
    for (const auto& [url, at] : last_seen) {
      auto it = shown.find(url);
      if (it == shown.end()) {
        ++missing;
      } else if (std::llabs(it->second - at) > HOUR_MS) {
        ++off;
      }
    }
    state.counters["days"] = days;
    state.counters["snapshots"] = static_cast<double>(times.size());
    state.counters["not_ok"] = static_cast<double>(refused);
    state.counters["host_exit"] = exit_code;
    state.counters["archive_MB"] = static_cast<double>(bytes + wal) / 1e6;
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["p99_ms"] = percentile(times, 0.99);
    state.counters["max_ms"] = percentile(times, 1.0);
    state.counters["addresses"] = static_cast<double>(last_seen.size());
    state.counters["missing"] = static_cast<double>(missing);
    state.counters["off_by_over_1h"] = static_cast<double>(off);
    std::int64_t titles_missing = 0;
    for (std::size_t seen : titles_seen) titles_missing += titles_shown.count(seen) == 0;
    state.counters["titles"] = static_cast<double>(titles_seen.size());
    state.counters["titles_missing"] = static_cast<double>(titles_missing);
    std::printf(
        "%d days, %zu snapshots: archive %.1f MB, median %.2f ms, p99 %.2f ms, max %.1f ms; "
        "%lld not ok; %zu addresses, %lld missing, %lld with a last sighting off by more than an "
        "hour; %zu titles, %lld missing\n",
        days, times.size(), static_cast<double>(bytes + wal) / 1e6, percentile(times, 0.5),
        percentile(times, 0.99), percentile(times, 1.0), static_cast<long long>(refused),
        last_seen.size(), static_cast<long long>(missing), static_cast<long long>(off),
        titles_seen.size(), static_cast<long long>(titles_missing));
    if (!std::getenv("TABFINCH_BENCH_DIR")) fs::remove_all(folder);
  }
}
BENCHMARK(BM_TabArchiveYear)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace tabfinch
