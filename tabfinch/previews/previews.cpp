// Preview capture and cache: browser discovery, cache paths and freshness, the
// capture command, and the capture itself with its polling rule.
#include "previews/previews_internal.h"

#include <algorithm>
#include <thread>

#include "chrome/browser_programs.h"
#include "chrome/process_tree.h"
#include "model/browsers.h"
#include "model/models.h"
#include "support/digest.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/paths.h"

namespace tabfinch {

namespace {

bool regular_file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::uintmax_t size_or_zero(const fs::path& file) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

}  // namespace

void remove_stale_profiles(const fs::path& work, fs::file_time_type now, std::string_view prefix) {
  std::error_code ec;
  for (const fs::path& folder : directory_entries(work, ec)) {
    if (path_to_utf8(folder.filename()).rfind(prefix, 0) != 0) continue;
    std::error_code status_ec;
    fs::file_time_type modified = fs::last_write_time(folder, status_ec);
    if (status_ec || now - modified < STALE_PROFILE_AGE) continue;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

namespace {

// The browsers whose headless mode is used, in their order (Edge, then
// Chrome, then the others).
std::vector<const Browser*> preview_browser_rows() {
  std::vector<const Browser*> rows;
  for (const Browser& row : browsers()) {
    if (row.preview_order > 0) rows.push_back(&row);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Browser* a, const Browser* b) {
    return a->preview_order < b->preview_order;
  });
  return rows;
}

}  // namespace

std::vector<BrowserId> preview_browser_ids() {
  std::vector<BrowserId> ids;
  for (const Browser* row : preview_browser_rows()) ids.push_back(row->id);
  return ids;
}

std::vector<std::string> preview_browser_names() {
  // The Windows file names first (several rows share one), then, elsewhere
  // than on Windows, the programs of the same rows.
  std::vector<std::string> names;
  auto add = [&names](std::string_view name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.emplace_back(name);
    }
  };
  const std::vector<const Browser*> rows = preview_browser_rows();
  for (const Browser* row : rows) add(row->executable);
#ifndef _WIN32
  for (const Browser* row : rows) {
    for (std::string_view program : row->path_programs) add(program);
  }
#endif
  return names;
}

std::optional<fs::path> find_preview_browser() {
  for (const Browser* row : preview_browser_rows()) {
    std::vector<std::string> installed = installed_executables(row->id);
    if (!installed.empty()) return path_from_utf8(installed.front());
  }
  for (const std::string& name : preview_browser_names()) {
    if (std::optional<std::string> program = find_on_search_path(name)) {
      return path_from_utf8(*program);
    }
  }
  return std::nullopt;
}

std::string preview_digest(std::string_view url) { return sha256_hex(url); }

fs::path default_preview_root() { return preview_dir(); }

fs::path preview_cache_path(std::string_view url, const std::optional<fs::path>& cache_root) {
  fs::path root = cache_root ? *cache_root : default_preview_root();
  return root / (preview_digest(url) + ".png");
}

bool preview_is_fresh(fs::file_time_type modified, fs::file_time_type now) {
  return now - modified <= std::chrono::seconds(CACHE_MAX_AGE_SECONDS);
}

std::optional<fs::path> cached_preview(std::string_view url,
                                       const std::optional<fs::path>& cache_root) {
  // A picture of anything but a web page (one left by an older version) is
  // never shown.
  if (!is_web_address(url)) return std::nullopt;
  fs::path file;
  try {
    file = preview_cache_path(url, cache_root);
  } catch (const std::exception&) {
    return std::nullopt;  // no usable cache folder (the data folder cannot be made): no capture
  }
  std::error_code ec;
  std::uintmax_t size = fs::file_size(file, ec);
  if (ec || size == 0) return std::nullopt;
  fs::file_time_type modified = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  if (!preview_is_fresh(modified, fs::file_time_type::clock::now())) return std::nullopt;
  return file;
}

std::unique_ptr<ProcessTree> start_preview_browser(const std::vector<std::string>& argv,
                                                   bool debugging_pipe,
                                                   const fs::path& profile_dir) {
#ifdef _WIN32
  (void)profile_dir;
  return start_process_tree(argv, debugging_pipe);
#else
  return start_process_tree(argv, debugging_pipe,
                            {{"XDG_CONFIG_HOME", path_to_utf8(profile_dir / "config-home")},
                             {"XDG_CACHE_HOME", path_to_utf8(profile_dir / "cache-home")}});
#endif
}

std::vector<std::string> build_capture_command(const fs::path& browser, std::string_view url,
                                               const fs::path& target,
                                               const fs::path& profile_dir) {
  return {
      path_to_utf8(browser),
      "--headless=new",
      "--disable-gpu",
      "--hide-scrollbars",
      "--disable-extensions",
      "--disable-component-extensions-with-background-pages",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--no-default-browser-check",
      "--user-data-dir=" + path_to_utf8(profile_dir),
      "--window-size=" + std::to_string(VIEWPORT_WIDTH) + "," + std::to_string(VIEWPORT_HEIGHT),
      "--screenshot=" + path_to_utf8(target),
      // The URL is outside text: after the switch terminator it can never be
      // read as a switch, whatever it begins with.
      "--",
      std::string(url),
  };
}

std::optional<fs::path> capture_preview(std::string_view url,
                                        const std::optional<fs::path>& cache_root,
                                        double timeout_seconds) {
  if (!is_web_address(url)) return std::nullopt;
  if (std::optional<fs::path> cached = cached_preview(url, cache_root)) return cached;
  std::optional<fs::path> browser = find_preview_browser();
  if (!browser) return std::nullopt;
  return capture_with_browser(*browser, url, cache_root, timeout_seconds);
}

std::chrono::steady_clock::time_point capture_deadline(double timeout_seconds) {
  using Clock = std::chrono::steady_clock;
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(std::max(0.0, timeout_seconds)));
}

CaptureFiles capture_files(std::string_view url, const std::optional<fs::path>& cache_root) {
  fs::path cache_file = preview_cache_path(url, cache_root);
  std::error_code ec;
  CaptureFiles files;
  files.target = fs::absolute(cache_file, ec);
  if (ec) throw os_error(ec, cache_file);
  files.folder = files.target.parent_path();
  files.work = files.folder / "work";
  files.temporary = files.folder / (preview_digest(url) + ".new.png");
  return files;
}

void create_capture_folders(const CaptureFiles& files) {
  std::error_code ec;
  fs::create_directories(files.work, ec);
  if (ec) throw os_error(ec, files.work);
}

void remove_leftover(const CaptureFiles& files) {
  std::error_code ec;
  fs::remove(files.temporary, ec);
  if (ec) throw os_error(ec, files.temporary);
}

std::optional<fs::path> finish_capture(const CaptureFiles& files) {
  if (!regular_file_exists(files.temporary) || size_or_zero(files.temporary) == 0) {
    return std::nullopt;
  }
  if (!verify_image_file(files.temporary)) return std::nullopt;
  std::error_code ec;
  fs::rename(files.temporary, files.target, ec);
  if (ec) throw os_error(ec, files.target);
  return files.target;
}

std::optional<fs::path> capture_with_browser(const fs::path& browser, std::string_view url,
                                             const std::optional<fs::path>& cache_root,
                                             double timeout_seconds,
                                             const std::atomic<bool>* cancelled) {
  const auto is_cancelled = [cancelled] { return cancelled != nullptr && cancelled->load(); };
  // Addresses come from History, session files and page titles, which a page
  // can set to anything: only web pages are loaded. A file: address would
  // put a local file into the cache, and on Windows file://host/share would
  // hand the user's network credentials to that host.
  if (!is_web_address(url)) return std::nullopt;
  const CaptureFiles files = capture_files(url, cache_root);
  create_capture_folders(files);
  RemoveOnExit temporary_guard(files.temporary);
  remove_leftover(files);

  remove_stale_profiles(files.work, fs::file_time_type::clock::now());
  {
    fs::path profile = make_unique_dir(files.work, "browser-");
    RemoveOnExit profile_guard(profile);
    // Declared after the profile's guard, so that the browser's whole process
    // tree has ended before its profile is removed: a browser left running
    // past the deadline would otherwise go on for minutes and recreate it.
    std::unique_ptr<ProcessTree> browser_tree;
    try {
      browser_tree =
          start_preview_browser(build_capture_command(browser, url, files.temporary, profile),
                                false, profile);
    } catch (const Error&) {
      return std::nullopt;  // the browser could not be started
    }
    const auto deadline = capture_deadline(timeout_seconds);
    std::intmax_t previous = -1;
    while (std::chrono::steady_clock::now() < deadline && !is_cancelled()) {
      std::intmax_t size = static_cast<std::intmax_t>(size_or_zero(files.temporary));
      if (size > 0 && size == previous) break;
      previous = size;
      std::this_thread::sleep_for(CAPTURE_POLL_INTERVAL);
    }
  }  // the browser ends and its profile folder goes here, also on every early return above
  // A picture taken while the program closes may be cut short: none is kept.
  if (is_cancelled()) return std::nullopt;
  return finish_capture(files);
}

}  // namespace tabfinch
