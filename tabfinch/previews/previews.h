#pragma once
// Web previews: screenshots taken by an isolated headless browser, the
// per-user preview cache, and the pictures shown in the window's tiles.
// Built into its own library (tabfinch_previews) because the pictures use Qt.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>

namespace tabfinch {

namespace fs = std::filesystem;

// Window size of the capturing browser, and so the size of a screenshot.
inline constexpr int VIEWPORT_WIDTH = 960;
inline constexpr int VIEWPORT_HEIGHT = 600;
// A cached screenshot older than this is not used.
inline constexpr std::int64_t CACHE_MAX_AGE_SECONDS = 604800;
inline constexpr double CAPTURE_TIMEOUT_SECONDS = 18.0;
inline constexpr std::chrono::milliseconds CAPTURE_POLL_INTERVAL{200};

enum class BrowserId : std::uint8_t;
// The browsers whose headless mode takes the previews, in the order they are
// looked for (Edge, Chrome, Chromium, Brave).
[[nodiscard]] std::vector<BrowserId> preview_browser_ids();

// The program names looked for on PATH, in the order they are looked for:
// the Windows file names of the browsers whose headless mode is used, once
// each and in their order (msedge.exe, chrome.exe, brave.exe), and elsewhere
// than on Windows then the same browsers' programs (microsoft-edge,
// google-chrome, chromium, ...).
[[nodiscard]] std::vector<std::string> preview_browser_names();

// The first existing executable of a browser whose headless mode is used:
// the install places of Edge, Chrome, Chromium and Brave in that order, then
// the names of `preview_browser_names` on PATH, from absolute folders only
// (find_on_search_path); absent when there is none.
[[nodiscard]] std::optional<fs::path> find_preview_browser();

// digest + ".png" under `cache_root` (the default folder when absent). The file
// need not exist.
fs::path preview_cache_path(std::string_view url, const std::optional<fs::path>& cache_root = {});

// The cache file of the URL when it is non-empty and fresh, else absent (also
// when its status cannot be read).
[[nodiscard]] std::optional<fs::path> cached_preview(std::string_view url,
                                       const std::optional<fs::path>& cache_root = {});

// Takes a screenshot of `url` with a fresh browser profile and puts it into the
// cache once it is a verified image. Returns the cache file, or absent when no
// preview came about. Blocks for up to `timeout_seconds`; the browser's whole
// process tree is ended when the capture ends, before its profile is removed.
// File-system failures escape as OsError after clean-up; callers treat them
// like an absent result.
[[nodiscard]] std::optional<fs::path> capture_preview(std::string_view url,
                                        const std::optional<fs::path>& cache_root = {},
                                        double timeout_seconds = CAPTURE_TIMEOUT_SECONDS);

// The window's capture: the same contract as capture_preview (cache file,
// verification, time-out, absent on failure), but served by one headless
// browser kept for the window and driven over its debugging pipe, with a
// fresh browser context per capture. The browser starts with the first
// capture and ends after a minute without captures or at
// shutdown_capture_engine(); when it cannot serve a page, that page is
// captured the one-process way instead.
[[nodiscard]] std::optional<fs::path> capture_preview_in_engine(
    std::string_view url, const std::optional<fs::path>& cache_root = {},
    double timeout_seconds = CAPTURE_TIMEOUT_SECONDS);

// How many captures the window runs at once: in the engine's one browser,
// and, when that browser cannot start, one-process captures (a whole
// browser each). From the processors this process may use and the
// machine's memory; the rule and the measurements behind it are at
// their definitions in capture_engine.cpp.
[[nodiscard]] int engine_capture_slots();
[[nodiscard]] int fallback_capture_slots();
// The rules themselves, for `cores` logical processors and `memory_bytes` of
// physical memory (0 when unknown).
[[nodiscard]] int engine_capture_slots(unsigned cores, std::uint64_t memory_bytes);
[[nodiscard]] int fallback_capture_slots(unsigned cores, std::uint64_t memory_bytes);

// Ends the engine's browser (its whole process tree) and removes its profile;
// a capture still running gives absent, and later ones give absent at once.
// For the window's close; never blocks for longer than ending the browser.
void shutdown_capture_engine();

// The picture of a tile: the largest centred region of the target's aspect
// ratio, resampled to exactly width x height with a Lanczos filter, then
// decorated for the choice. Fails with OsError when the file cannot be read and
// ValueError when it is no image.
QImage tile_image(const fs::path& path, int width, int height, bool selected = true);

// The picture itself when chosen; otherwise a new greyed copy crossed by two
// white-edged red diagonals.
QImage decorate_selection(const QImage& image, bool selected);

// The striped placeholder of a tile without a capture, decorated for the choice.
QImage placeholder_image(int width, int height, bool selected);

// The start picture of a tile: the fitted cached capture of `url` when there is
// a fresh one that decodes, else the placeholder. An empty url means none.
QImage make_preview(std::string_view url, int width, int height, bool selected,
                     const std::optional<fs::path>& cache_root = {});

}  // namespace tabfinch
