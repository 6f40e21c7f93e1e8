#pragma once
// The window's capture engine: one headless browser driven over its debugging
// pipe (JSON messages, each ended by a NUL byte), for the previews unit and
// its tests and benchmark.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "previews/previews_internal.h"

namespace tabfinch {

// The browser is ended after this long without a capture.
inline constexpr std::chrono::seconds ENGINE_IDLE_TIME{60};
// Browser starts allowed in any minute (the first and two restarts); beyond
// them pages are captured one process each until the minute has passed.
inline constexpr int ENGINE_STARTS_PER_MINUTE = 3;
// Longest message taken from the browser. A screenshot of the first screen
// stays far below it (a 960 x 600 picture without any compression is 2.3 MB).
inline constexpr std::size_t MAX_PIPE_MESSAGE_BYTES = 64u << 20;

// Splits the bytes read from the pipe into messages at NUL bytes. A message
// longer than the limit is a fault of the whole stream.
class PipeFramer {
 public:
  explicit PipeFramer(std::size_t limit = MAX_PIPE_MESSAGE_BYTES) : limit_(limit) {}
  // Appends `bytes` and calls `message` for each message completed; false
  // (and nothing more) once the stream has a message over the limit.
  bool feed(std::string_view bytes, const std::function<void(std::string&&)>& message);
  // Bytes of a message begun but not ended.
  [[nodiscard]] std::size_t pending() const { return partial_.size(); }

 private:
  std::size_t limit_;
  std::string partial_;
  bool failed_ = false;
};

// The browser's arguments: the capture command's switches without the
// screenshot and the address, plus the debugging pipe.
std::vector<std::string> build_engine_command(const fs::path& browser, const fs::path& profile_dir);

// The logical processors the calling thread may run on (its affinity), which
// the window's capture slots are planned from.
unsigned usable_processor_count();

// How long a page that has painted its first content may go on loading
// before it is taken as it is. Real pages keep loading long after they show
// (an advertisement's image that never comes); waiting for their load event
// held a capture for the whole 18 s time-out. By 1.5 s after the first paint
// the first screen has its pictures and fonts on an ordinary line.
inline constexpr std::chrono::milliseconds PAINT_SETTLE_TIME{1500};

struct CaptureEngineOptions {
  // Where the browser is found at each start.
  std::function<std::optional<fs::path>()> find_browser = find_preview_browser;
  // The one-process capture used for a page the engine cannot serve; it
  // ends early once `cancelled` is set (the engine shuts down).
  std::function<std::optional<fs::path>(const fs::path& browser, std::string_view url,
                                        const std::optional<fs::path>& cache_root,
                                        double timeout_seconds,
                                        const std::atomic<bool>& cancelled)>
      fallback = [](const fs::path& browser, std::string_view url,
                    const std::optional<fs::path>& cache_root, double timeout_seconds,
                    const std::atomic<bool>& cancelled) {
        return capture_with_browser(browser, url, cache_root, timeout_seconds, &cancelled);
      };
  std::chrono::milliseconds idle_time = ENGINE_IDLE_TIME;
  int starts_per_minute = ENGINE_STARTS_PER_MINUTE;
  std::chrono::milliseconds settle_time = PAINT_SETTLE_TIME;
  // One-process captures running at once.
  int fallback_slots = fallback_capture_slots();
  // Captures in the steps that keep the browser busy (a new context and its
  // page up to the navigation, the screenshot) at once; a capture waiting
  // for its page's server or its load holds none.
  int busy_slots = static_cast<int>(usable_processor_count());
};

class CaptureEngine {
 public:
  explicit CaptureEngine(CaptureEngineOptions options = {});
  // Shuts down.
  ~CaptureEngine();
  CaptureEngine(const CaptureEngine&) = delete;
  CaptureEngine& operator=(const CaptureEngine&) = delete;

  // As capture_preview_in_engine. Captures may run on several threads at
  // once; each has a browser context of its own.
  [[nodiscard]] std::optional<fs::path> capture(std::string_view url,
                                                const std::optional<fs::path>& cache_root,
                                                double timeout_seconds = CAPTURE_TIMEOUT_SECONDS);
  // Ends the browser; running captures give absent, later ones absent at once.
  void shutdown();

  // The running browser's process id (also its process group's), if any.
  [[nodiscard]] std::optional<std::int64_t> browser_process_id() const;
  // The running browser's profile folder, if any.
  [[nodiscard]] std::optional<fs::path> browser_profile() const;
  // Browsers started so far, and pages handed to the one-process capture.
  [[nodiscard]] int browser_starts() const;
  [[nodiscard]] int fallbacks() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tabfinch
