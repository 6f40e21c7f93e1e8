// Preview cache, browser discovery, capture command and the capture's polling
// rule, driven by a fake browser that writes its output in chosen ways.
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "testing/process_list.h"
#include "previews/previews_internal.h"
#include "support/files.h"
#include "testing/helpers.h"

namespace tabfinch {
namespace {

using test::ScopedEnv;
using test::TempFolder;

void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string valid_png() {
  QImage image(VIEWPORT_WIDTH, VIEWPORT_HEIGHT, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x)
      image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 251));
  }
  TempFolder folder;
  fs::path file = folder / "page.png";
  EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
  return test::read_text(file);
}

// --- digest and cache paths ---

TEST(PreviewCachePath, IsTheSha256OfTheRawUrlUnderTheCacheFolder) {
  TempFolder root;
  // SHA-256("abc") is a published test vector.
  EXPECT_EQ(preview_cache_path("abc", root.path()),
            root.path() / "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.png");
  const std::vector<std::string> urls = {
      "https://example.com/Page", "https://example.com/page", "https://example.com/page#top",
      "https://example.com/page?utm_source=x", "https://example.com/page/"};
  std::set<fs::path> paths;
  for (const std::string& url : urls) {
    fs::path path = preview_cache_path(url, root.path());
    EXPECT_EQ(path, preview_cache_path(url, root.path())) << url;
    EXPECT_EQ(path.filename().string().size(), 64u + 4u) << url;
    paths.insert(path);
  }
  EXPECT_EQ(paths.size(), urls.size());
}

TEST(PreviewCachePath, LoneSurrogateStillHasADigest) {
  // U+D800 in the three-byte pattern of its code point value.
  std::string url = "https://example.com/\xED\xA0\x80";
  std::string digest = preview_digest(url);
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(digest, preview_digest("https://example.com/"));
}

TEST(PreviewCachePath, DefaultsToPreviewsInTheDataFolder) {
  TempFolder local;
  ScopedEnv env("LOCALAPPDATA", local.path().string());
  EXPECT_EQ(preview_cache_path("abc"),
            local.path() / "Tabfinch" / "previews" / (preview_digest("abc") + ".png"));
}

// --- freshness ---

TEST(CachedPreview, FreshnessBoundaryIsInclusive) {
  const fs::file_time_type now = fs::file_time_type::clock::now();
  using std::chrono::seconds;
  EXPECT_TRUE(preview_is_fresh(now, now));
  EXPECT_TRUE(preview_is_fresh(now - seconds(604800), now));
  EXPECT_FALSE(preview_is_fresh(now - seconds(604801), now));
  EXPECT_TRUE(preview_is_fresh(now + seconds(3600), now));  // a future time counts as fresh
}

TEST(CachedPreview, UsesOnlyNonEmptyFreshFiles) {
  TempFolder root;
  const std::string url = "https://example.com/";
  fs::path file = preview_cache_path(url, root.path());
  EXPECT_EQ(cached_preview(url, root.path()), std::nullopt);  // missing

  write_bytes(file, "");
  EXPECT_EQ(cached_preview(url, root.path()), std::nullopt);  // empty

  write_bytes(file, "x");
  EXPECT_EQ(cached_preview(url, root.path()), file);
  const auto now = fs::file_time_type::clock::now();
  struct Case {
    std::chrono::seconds age;
    bool fresh;
  };
  for (Case c :
       {Case{std::chrono::seconds(604800 - 60), true},
        Case{std::chrono::seconds(604801 + 60), false}, Case{std::chrono::seconds(-86400), true}}) {
    fs::last_write_time(file, now - c.age);
    EXPECT_EQ(cached_preview(url, root.path()).has_value(), c.fresh) << c.age.count();
  }

  fs::remove(file);
  fs::create_directories(file);  // a folder in its place has no readable size
  EXPECT_EQ(cached_preview(url, root.path()), std::nullopt);
}

TEST(CachedPreview, NeverForAddressesOtherThanWebPages) {
  // A picture left in the cache for a local file (by an older version) is
  // not shown: such tiles keep their placeholder.
  TempFolder root;
  for (const std::string url : {"file:///home/a/secret.txt", "data:text/html,x"}) {
    write_bytes(preview_cache_path(url, root.path()), "x");
    EXPECT_EQ(cached_preview(url, root.path()), std::nullopt) << url;
  }
}

// --- browser discovery ---

class BrowserSearch : public ::testing::Test {
 protected:
  TempFolder x86, programs, local, bin1, bin2;
  ScopedEnv e1{"ProgramFiles(x86)", x86.path().string()};
  ScopedEnv e2{"ProgramFiles", programs.path().string()};
  ScopedEnv e3{"LOCALAPPDATA", local.path().string()};
  ScopedEnv e4{"PATH", bin1.path().string() + ":" + bin2.path().string()};

  // Executable: on the search path only a program that can be started counts.
  static fs::path make(const fs::path& file) {
    write_bytes(file, "#!/bin/sh\n");
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }
};

TEST_F(BrowserSearch, FixedFoldersComeInTheirOrderThenPath) {
  EXPECT_EQ(find_preview_browser(), std::nullopt);
  const std::string edge = "Microsoft/Edge/Application/msedge.exe";
  const std::string chrome = "Google/Chrome/Application/chrome.exe";
  // Added from the last candidate to the first: each new one wins.
  std::vector<fs::path> order = {
      bin1 / "chrome.exe",
      bin2 / "msedge.exe",  // msedge.exe in any PATH folder beats chrome.exe
      local / chrome,      x86 / chrome,    programs / chrome,
      local / edge,        programs / edge, x86 / edge,
  };
  for (const fs::path& expected : order) {
    make(expected);
    EXPECT_EQ(find_preview_browser(), fs::path(expected).make_preferred());
  }
}

TEST_F(BrowserSearch, SkipsEmptyVariablesAndFolders) {
  const std::string edge = "Microsoft/Edge/Application/msedge.exe";
  make(x86 / edge);
  fs::create_directories(programs / "Microsoft/Edge/Application/msedge.exe");  // not a regular file
  {
    ScopedEnv empty("ProgramFiles(x86)", std::string());
    make(local / edge);
    EXPECT_EQ(find_preview_browser(), local / edge);
  }
  EXPECT_EQ(find_preview_browser(), x86 / edge);
}

// --- the command ---

TEST(CaptureCommand, ListsTheSwitchesThenTheUrlAfterATerminator) {
  const std::vector<std::string> expected = {
      "/opt/browser/chrome.exe",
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
      "--user-data-dir=/tmp/work/browser-abc",
      "--window-size=960,600",
      "--screenshot=/tmp/p/x.new.png",
      "--",
      "--renderer-cmd-prefix=evil https://a.example/?q=1&r=\"2\"",
  };
  EXPECT_EQ(build_capture_command("/opt/browser/chrome.exe", expected.back(), "/tmp/p/x.new.png",
                                  "/tmp/work/browser-abc"),
            expected);
}

// --- the capture, with a fake browser ---

// A stand-in for the browser: records its process id and arguments, leaves a
// file in its profile folder, then writes its screenshot as FAKE_MODE says.
constexpr const char* FAKE_BROWSER = R"(#!/usr/bin/python3
import json, os, sys, time
args = sys.argv
log = os.environ["FAKE_LOG"]
with open(log + ".pid", "w") as f:
    f.write(str(os.getpid()))
target = next(a[len("--screenshot="):] for a in args if a.startswith("--screenshot="))
profile = next(a[len("--user-data-dir="):] for a in args if a.startswith("--user-data-dir="))
existed = os.path.isdir(profile)
try:  # the profile folder is gone when this starts after the capture's deadline
    with open(os.path.join(profile, "Local State"), "w") as f:
        f.write("{}")
except OSError:
    pass
with open(log + ".args", "w") as f:
    json.dump({"args": args, "profile_existed": existed}, f)
mode = os.environ["FAKE_MODE"]
png = open(os.environ["FAKE_PNG"], "rb").read()
def write(data, pieces, pause):
    step = max(1, len(data) // pieces)
    with open(target, "wb") as out:
        for i in range(0, len(data), step):
            out.write(data[i:i + step]); out.flush()
            time.sleep(pause)
if mode == "valid":
    write(png, 1, 0)
elif mode == "grow":
    write(png, 30, 0.03)
elif mode == "stall":
    write(png[: len(png) // 2], 1, 0); time.sleep(1.0)
    with open(target, "ab") as out: out.write(png[len(png) // 2:])
elif mode == "empty":
    open(target, "wb").close()
elif mode == "invalid":
    bad = bytearray(png); bad[len(bad) // 2] ^= 0xff
    write(bytes(bad), 1, 0)
elif mode == "late":
    time.sleep(3.0); write(png, 1, 0)
elif mode == "linger":
    # As a real browser's helpers do: a process of the tree goes on after the
    # screenshot and writes to the profile.
    if os.fork() == 0:
        time.sleep(1.0)
        os.makedirs(os.path.join(profile, "Default"), exist_ok=True)
        open(os.path.join(profile, "Default", "late"), "w").close()
        os._exit(0)
    write(png, 1, 0)
open(log + ".done", "w").close()
)";

class FakeCapture : public ::testing::Test {
 protected:
  TempFolder home, cache;
  fs::path browser = home / "chrome.exe";
  fs::path log = home / "fake";
  fs::path png = home / "page.png";
  std::optional<ScopedEnv> mode;
  ScopedEnv log_env{"FAKE_LOG", log.string()};
  ScopedEnv png_env{"FAKE_PNG", png.string()};
  const std::string url = "https://example.com/article?id=7";

  void SetUp() override {
    write_bytes(browser, FAKE_BROWSER);
    fs::permissions(browser, fs::perms::owner_all);
    write_bytes(png, valid_png());
  }

  std::optional<fs::path> capture(const std::string& fake_mode, double timeout = 10.0) {
    fs::remove(fs::path(log.string() + ".done"));
    mode.reset();
    mode.emplace("FAKE_MODE", fake_mode);
    return capture_with_browser(browser, url, cache.path(), timeout);
  }

  // The capture ends the fake browser's whole process tree before it
  // returns; `finished` tells whether the fake got to its last act first.
  void expect_browser_ended(bool finished = true) {
    const long group = std::stol(test::read_text(log.string() + ".pid"));
    EXPECT_EQ(test::live_processes_in_group(group), 0);
    EXPECT_EQ(fs::exists(log.string() + ".done"), finished);
  }

  fs::path target() const { return preview_cache_path(url, cache.path()); }
  fs::path temporary() const { return cache / (preview_digest(url) + ".new.png"); }

  void expect_clean_work_folder() {
    ASSERT_TRUE(fs::is_directory(cache / "work"));
    EXPECT_TRUE(fs::is_empty(cache / "work")) << "profile folder left behind";
    EXPECT_FALSE(fs::exists(temporary()));
  }
};

TEST_F(FakeCapture, GrowingFileIsWaitedForThenMovedIntoPlace) {
  for (const char* fake_mode : {"valid", "grow"}) {
    fs::remove(target());
    std::optional<fs::path> result = capture(fake_mode);
    ASSERT_EQ(result, target()) << fake_mode;
    EXPECT_EQ(test::read_text(target()), test::read_text(png)) << fake_mode;
    expect_browser_ended();
    expect_clean_work_folder();
    EXPECT_EQ(cached_preview(url, cache.path()), target());
  }
  nlohmann::json seen = nlohmann::json::parse(test::read_text(log.string() + ".args"));
  EXPECT_TRUE(seen["profile_existed"].get<bool>());
  std::vector<std::string> args = seen["args"];
  ASSERT_EQ(args.size(), 16u);
  fs::path profile = args[11].substr(std::string("--user-data-dir=").size());
  EXPECT_EQ(profile.parent_path(), cache / "work");
  EXPECT_EQ(profile.filename().string().rfind("browser-", 0), 0u);
  EXPECT_EQ(args[13], "--screenshot=" + temporary().string());
  EXPECT_EQ(args.back(), url);
}

TEST_F(FakeCapture, FailedOutputsGiveNoPreviewAndKeepTheOldFile) {
  write_bytes(target(), "older capture");
  const auto week_old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 8);
  struct Case {
    std::string mode;
    double timeout;
  };
  // "stall" pauses longer than the poll interval half way: the capture ends on
  // the cut-short file, which does not verify.
  for (const Case& c :
       {Case{"empty", 4.0}, Case{"invalid", 10.0}, Case{"stall", 10.0}, Case{"none", 4.0}}) {
    fs::last_write_time(target(), week_old);  // stale, so it does not short-cut anything
    std::optional<fs::path> result = capture(c.mode, c.timeout);
    EXPECT_EQ(result, std::nullopt) << c.mode;
    EXPECT_EQ(test::read_text(target()), "older capture") << c.mode;
    expect_browser_ended(c.mode != "stall");
    expect_clean_work_folder();
  }
}

TEST_F(FakeCapture, BrowserStillRunningAtTheDeadlineIsEndedBeforeItWrites) {
  EXPECT_EQ(capture("late", 0.5), std::nullopt);
  expect_browser_ended(false);
  // Past the time it would have written its screenshot: nothing came. Far
  // past the deadline, so that a slow end on a loaded machine still counts.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  EXPECT_FALSE(fs::exists(temporary()));
  EXPECT_FALSE(fs::exists(target()));
  expect_clean_work_folder();
  // A leftover temporary file of an earlier run is removed before the next
  // capture of the URL starts.
  write_bytes(temporary(), "leftover");
  ASSERT_EQ(capture("valid"), target());
  EXPECT_EQ(test::read_text(target()), test::read_text(png));
  expect_browser_ended();
  expect_clean_work_folder();
}

TEST_F(FakeCapture, ProcessesOfTheBrowserAfterItsScreenshotAreEndedWithIt) {
  ASSERT_EQ(capture("linger"), target());
  expect_browser_ended();
  // The ended helper never recreates the removed profile.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  expect_clean_work_folder();
}

TEST_F(FakeCapture, ProfilesLeftBehindAreSweptWhenStale) {
  const auto now = fs::file_time_type::clock::now();
  fs::path old_profile = cache / "work" / "browser-old";
  fs::path recent_profile = cache / "work" / "browser-recent";
  fs::path other = cache / "work" / "keep-me";
  for (const fs::path& folder : {old_profile, recent_profile, other}) {
    write_bytes(folder / "Default" / "Preferences", "{}");
    fs::last_write_time(folder, now - std::chrono::minutes(11));
  }
  fs::last_write_time(recent_profile, now - std::chrono::minutes(9));
  ASSERT_EQ(capture("valid"), target());
  expect_browser_ended();
  EXPECT_FALSE(fs::exists(old_profile));
  EXPECT_TRUE(fs::exists(recent_profile / "Default" / "Preferences"));
  EXPECT_TRUE(fs::exists(other / "Default" / "Preferences"));
}

TEST_F(FakeCapture, FreshCacheFileIsReturnedWithoutStartingTheBrowser) {
  write_bytes(target(), "cached");
  ScopedEnv path_env("PATH", home.path().string());
  EXPECT_EQ(capture_preview(url, cache.path(), 1.0), target());
  EXPECT_FALSE(fs::exists(log.string() + ".args"));
}

TEST_F(FakeCapture, CapturePreviewFindsTheBrowserOnPath) {
  test::NoBrowserInstalled no_browser(home.path().string());
  mode.emplace("FAKE_MODE", "valid");
  EXPECT_EQ(capture_preview(url, cache.path(), 10.0), target());
  expect_browser_ended();
  expect_clean_work_folder();
}

TEST_F(FakeCapture, NoBrowserCreatesNothing) {
  TempFolder empty;
  test::NoBrowserInstalled no_browser(empty.path().string(), empty.path().string());
  fs::path root = cache / "previews";
  EXPECT_EQ(capture_preview(url, root, 1.0), std::nullopt);
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(fs::exists(empty / "Tabfinch" / "previews"));
}

TEST_F(FakeCapture, BrowserThatCannotStartGivesNoPreview) {
  fs::permissions(browser, fs::perms::owner_read | fs::perms::owner_write);  // not executable
  EXPECT_EQ(capture_with_browser(browser, url, cache.path(), 1.0), std::nullopt);
  expect_clean_work_folder();
  EXPECT_FALSE(fs::exists(target()));
}

// Addresses reach the capture from History, session files and page titles;
// whatever else they are, only web pages are ever loaded.
TEST_F(FakeCapture, OnlyWebAddressesStartTheBrowser) {
  mode.emplace("FAKE_MODE", "valid");
  test::NoBrowserInstalled no_browser(home.path().string());
  const std::vector<std::string> refused = {
      "file:///etc/passwd",
      "FILE://host/share/x",
      "smb://host/share",
      "javascript:alert(1)",
      "data:text/html,<p>x",
      "chrome://settings",
      "about:blank",
      " http://a.example/",
      std::string("http://a.example/\0", 18),
      "",
  };
  fs::path root = cache / "refused";
  for (const std::string& address : refused) {
    SCOPED_TRACE(address);
    EXPECT_EQ(capture_with_browser(browser, address, root, 5.0), std::nullopt);
    EXPECT_EQ(capture_preview(address, root, 5.0), std::nullopt);
    EXPECT_FALSE(fs::exists(log.string() + ".args")) << "the browser was started";
    EXPECT_FALSE(fs::exists(root)) << "folders were made";
  }
  EXPECT_EQ(capture_preview(url, root, 10.0), preview_cache_path(url, root));
  EXPECT_TRUE(fs::exists(log.string() + ".args"));
}

TEST(ImageVerification, RejectsBrokenFiles) {
  TempFolder folder;
  std::string png = valid_png();
  struct Case {
    std::string name, bytes;
    bool valid;
  };
  std::string flipped_crc = png;
  flipped_crc[30] ^= 0x01;  // inside IHDR's CRC
  std::string flipped_data = png;
  flipped_data[png.size() / 2] ^= 0x40;
  for (const Case& c : std::vector<Case>{
           {"whole", png, true},
           {"cut short", png.substr(0, png.size() / 2), false},
           {"no IEND", png.substr(0, png.size() - 12), false},
           {"trailing bytes", png + "junk", false},
           {"IHDR CRC", flipped_crc, false},
           {"data byte", flipped_data, false},
           {"not an image", "<html></html>", false},
           {"empty", "", false},
       }) {
    fs::path file = folder / "x.png";
    write_bytes(file, c.bytes);
    EXPECT_EQ(verify_image_file(file), c.valid) << c.name;
  }
  EXPECT_FALSE(verify_image_file(folder / "missing.png"));
}

}  // namespace
}  // namespace tabfinch
