#pragma once
// The capture's and the cache's building blocks, for the previews units and
// their tests.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "chrome/process_tree.h"
#include "previews/previews.h"

namespace tabfinch {

// SHA-256 of the URL's bytes as 64 lower-case hexadecimal digits. The bytes are
// hashed as carried, so a lone surrogate kept in its three-byte form also has
// a digest.
std::string preview_digest(std::string_view url);

// The default cache folder: data_dir() plus "previews".
fs::path default_preview_root();

// Fresh: at most CACHE_MAX_AGE_SECONDS old at `now`; a time in the future counts as fresh.
[[nodiscard]] bool preview_is_fresh(fs::file_time_type modified, fs::file_time_type now);

// Starts the preview browser with `argv` and `profile_dir` as its profile. On
// Linux its configuration and cache homes are folders of that profile too:
// Chromium puts its crash reports and caches below them whatever profile it
// is given, and they must not land in the user's own browser folders.
std::unique_ptr<ProcessTree> start_preview_browser(const std::vector<std::string>& argv,
                                                   bool debugging_pipe,
                                                   const fs::path& profile_dir);

// The browser's argument list for one screenshot of `url` into `target`.
std::vector<std::string> build_capture_command(const fs::path& browser, std::string_view url,
                                               const fs::path& target, const fs::path& profile_dir);

// Same, with the browser given; the building block of capture_preview.
// Once `*cancelled` is set the capture ends within a poll interval: its
// browser's tree ends, its profile goes and nothing reaches the cache.
[[nodiscard]] std::optional<fs::path> capture_with_browser(
    const fs::path& browser, std::string_view url, const std::optional<fs::path>& cache_root,
    double timeout_seconds, const std::atomic<bool>* cancelled = nullptr);

// What every capture shares, the one-process one and the engine's: where its
// files go, its deadline, and the ending that puts a verified picture into
// the cache in one step.

// The moment `timeout_seconds` (none below zero) from now.
std::chrono::steady_clock::time_point capture_deadline(double timeout_seconds);

struct CaptureFiles {
  fs::path target;     // the cache file, absolute
  fs::path folder;     // its folder
  fs::path work;       // "work" in it: the browsers' profiles
  fs::path temporary;  // digest + ".new.png" beside the target, while it is written
};
// The files of a capture of `url`; fails with OsError when the cache folder
// cannot be had.
CaptureFiles capture_files(std::string_view url, const std::optional<fs::path>& cache_root);
// Creates the cache folder and "work" in it (OsError on failure).
void create_capture_folders(const CaptureFiles& files);
// Deletes a temporary target left by an earlier run (OsError on failure).
void remove_leftover(const CaptureFiles& files);

// The end of a capture: a non-empty regular temporary target that verifies
// as an image replaces the cache file in one step and is the result; anything
// else gives absent. A failed rename is an OsError.
[[nodiscard]] std::optional<fs::path> finish_capture(const CaptureFiles& files);

// Removes a file or a folder with its contents when it goes out of scope;
// errors are ignored.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(fs::path path) : path_(std::move(path)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

 private:
  fs::path path_;
};

// A profile outlives its capture only when the program ended during it. Each
// capture first removes folders in `work` named with `prefix` and untouched
// for this long.
inline constexpr std::chrono::minutes STALE_PROFILE_AGE{10};
void remove_stale_profiles(const fs::path& work, fs::file_time_type now,
                           std::string_view prefix = "browser-");

// True when the file decodes as an image; PNG files must also have an intact
// chunk structure (signature, CRCs, IHDR first, IEND last).
[[nodiscard]] bool verify_image_file(const fs::path& file);

}  // namespace tabfinch
