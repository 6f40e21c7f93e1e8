#pragma once
// One base for the window's tests: an offscreen application, temporary
// LOCALAPPDATA and HOME, settings written by the test, a scan and a capture
// that the test controls, and message boxes that the test answers.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>
#include <QApplication>
#include <QAction>
#include <QImage>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "gui/main_window.h"
#include "model/browsers.h"
#include "support/errors.h"
#include "gui/threads.h"
#include "gui/tooltip.h"
#include "previews/previews.h"
#include "testing/helpers.h"
#include "support/time.h"

namespace tabfinch::test {

// Message boxes of the window, answered from a list (then `default_answer`).
class FakeDialogs : public Dialogs {
 public:
  struct Shown {
    Icon icon;
    std::string title;
    std::string text;
    bool question;
  };
  void show_message(Icon icon, const std::string& title, const std::string& text) override {
    shown.push_back({icon, title, text, false});
  }
  bool ask_yes_no(Icon icon, const std::string& title, const std::string& text) override {
    shown.push_back({icon, title, text, true});
    if (answers.empty()) return default_answer;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::optional<std::filesystem::path> ask_save_path(const std::string&, const std::string&,
                                                     const std::string& suggested) override {
    suggested_names.push_back(suggested);
    return save_path;
  }
  std::vector<std::string> suggested_names;
  std::vector<Shown> shown;
  std::deque<bool> answers;
  bool default_answer = false;
  std::optional<std::filesystem::path> save_path;
};

// A gate that a worker waits at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

inline TabRecord make_record(const std::string& url, const std::string& title, int minutes_ago = 0,
                             const std::string& profile = "Default", bool current = false) {
  Instant at = instant_from_micros(1'765'800'000'000'000LL - minutes_ago * 60'000'000LL);
  return TabRecord(url, url, title, at, profile, current);
}

// `count` records on distinct hosts, newest first.
inline std::vector<TabRecord> numbered_records(int count, const std::string& prefix = "page") {
  std::vector<TabRecord> records;
  for (int i = 0; i < count; ++i) {
    records.push_back(make_record("https://" + prefix + std::to_string(i) + ".example/",
                                  "Title " + prefix + " " + std::to_string(i), i));
  }
  return records;
}

// A verified PNG screenshot of one colour in the preview cache for `url`.
inline std::filesystem::path write_capture(const std::string& url,
                                           QColor colour = QColor("#3a7d44")) {
  std::filesystem::path target = preview_cache_path(url);
  std::filesystem::create_directories(target.parent_path());
  QImage picture(VIEWPORT_WIDTH, VIEWPORT_HEIGHT, QImage::Format_RGB32);
  picture.fill(colour);
  picture.save(QString::fromStdString(target.string()), "PNG");
  return target;
}

inline UpdateStatus current_status() {
  UpdateStatus status;
  status.state = UpdateState::CURRENT;
  return status;
}

class GuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QApplication::instance() == nullptr) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      static int argc = 1;
      static char name[] = "tabfinch_gui_test";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
  }

  GuiTest()
      : local_app_data_("LOCALAPPDATA", (temp_ / "local").string()),
        home_("HOME", (temp_ / "home").string()) {
    std::filesystem::create_directories(temp_ / "local");
    std::filesystem::create_directories(temp_ / "home");
  }

  ~GuiTest() override {
    window_.reset();
    // Scan and capture threads run the fixture's operations: let them end
    // before the fixture goes, so none reaches into the next test.
    wait_until([] { return running_background_threads() == 0; });
    QApplication::processEvents();
  }

  // Writes settings.json as the window will read it.
  void write_settings(const std::string& json) {
    std::filesystem::path folder = temp_ / "local" / "Tabfinch";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "settings.json", std::ios::binary) << json;
  }

  // The operations the window gets: scans return `scan_result` (or run
  // `scan_hook`) with `encrypted_sessions_`, or run `full_scan_hook_` when
  // set; captures run `capture_hook` (none by default).
  GuiOperations fake_operations() {
    GuiOperations ops;
    ops.current_titles = [this] { return current_titles_; };
    ops.scan = [this](const ScanOptions& options) {
      scans_started_.fetch_add(1);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        scan_options_.push_back(options);
      }
      if (full_scan_hook_) return full_scan_hook_(options);
      ScanResult result;
      result.records = scan_hook_ ? scan_hook_(options) : scan_result_;
      std::lock_guard<std::mutex> lock(mutex_);
      result.encrypted_sessions = encrypted_sessions_;
      return result;
    };
    ops.profiles = [this] { return profiles_; };
    ops.capture = [this](const std::string& url) -> std::optional<std::filesystem::path> {
      captures_.fetch_add(1);
      if (capture_hook_) return capture_hook_(url);
      return std::nullopt;
    };
    // One capture at a time unless a test asks for more, so that the order
    // of captures stays the test's to see.
    ops.capture_slots = [this] { return capture_slots_; };
    ops.check_update = [this] {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        update_thread_name_ = name;
      }
      return update_status_;
    };
    ops.open_external = [this](const std::string& url) {
      opened_external_.push_back(url);
      return open_external_works_;
    };
    ops.preview_browser = [this] { return preview_browser_; };
    ops.missing_data_folders = [this] { return missing_data_folders_; };
    ops.hand_to_browser = [this](BrowserId browser, const std::vector<std::string>& urls) {
      if (browser == BrowserId::chrome) handed_to_chrome_.push_back(urls);
      handed_to_browser_.emplace_back(browser, urls);
    };
    ops.browser_windows = [] { return std::vector<BrowserWindow>{BrowserWindow{1, 1, "Chrome", 3}}; };
    ops.close_other_windows = [](const BrowserWindow&, const std::vector<BrowserWindow>&) {
      return true;
    };
    // The real restore as it was, with the browsers' starts recorded (on the
    // restore's own thread).
    ops.restore_as_it_was = [this](const WindowsPlan& plan) {
      AsItWasOperations restore;
      restore.windows = [] { return std::vector<BrowserWindow>{}; };
      restore.executable = [](BrowserId id) {
        return "/opt/" + std::string(browser(id).short_name);
      };
      restore.start = [this](const std::vector<std::string>& argv) {
        std::lock_guard<std::mutex> lock(mutex_);
        restore_starts_.push_back(argv);
      };
      restore.profile_exists = [this](BrowserId, const std::string& folder) {
        return missing_profiles_.count(folder) == 0;
      };
      restore.extension_enabled = [](BrowserId, const std::string&) { return false; };
      restore.plan_folder = temp_.path() / "plans";
      return restore_as_it_was_with(plan, restore);
    };
    ops.extension_folder = [this] { return extension_folder_; };
    ops.start_program = [this](const std::string& program, const std::vector<std::string>& args) {
      std::vector<std::string> call{program};
      call.insert(call.end(), args.begin(), args.end());
      started_.push_back(call);
      if (failing_programs_.count(program) != 0) throw OsError("cannot start " + program);
    };
    return ops;
  }

  // Builds and shows the window; waits for the first scan when the update
  // check lets it start.
  TabfinchApp& open_window(bool wait_for_first_scan = true) {
    auto dialogs = std::make_unique<FakeDialogs>();
    dialogs_ = dialogs.get();
    window_ = std::make_unique<TabfinchApp>(fake_operations(), std::move(dialogs));
    window_->show();
    window_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    if (wait_for_first_scan) {
      EXPECT_TRUE(wait_until([&] {
        return window_->scan_generation() >= 1 && !loading() && !window_->resize_job()->isActive();
      }));
    }
    return *window_;
  }

  bool loading() const {
    return window_->status_text() == QString::fromStdString(window_->t_browsers("loading"));
  }

  static bool wait_until(const std::function<bool()>& done, int milliseconds = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QTest::qWait(5);
    }
    return true;
  }

  // Starts a scan and waits for its result.
  void rescan(const std::vector<TabRecord>& result) {
    scan_result_ = result;
    std::uint64_t before = window_->scan_generation();
    window_->scan();
    ASSERT_TRUE(wait_until([&] { return window_->scan_generation() > before && !loading(); }));
  }

  std::vector<TileCell*> cells() const {
    std::vector<TileCell*> shown;
    for (const auto& cell : window_->canvas()->cells()) {
      if (cell) shown.push_back(cell.data());
    }
    return shown;
  }

  std::string status() const { return window_->status_text().toStdString(); }

  // Triggers a menu entry by its text key, as a click on it does.
  void trigger(const std::string& key) {
    auto* action = window_->menuBar()->findChild<QAction*>(QString::fromStdString("action_" + key));
    ASSERT_NE(action, nullptr) << key;
    ASSERT_TRUE(action->isEnabled()) << key;
    action->trigger();
  }

  TempFolder temp_;
  ScopedEnv local_app_data_;
  ScopedEnv home_;
  std::unique_ptr<TabfinchApp> window_;
  FakeDialogs* dialogs_ = nullptr;
  std::mutex mutex_;
  std::vector<ScanOptions> scan_options_;
  std::atomic<int> scans_started_{0};
  std::atomic<int> captures_{0};
  int capture_slots_ = 1;
  std::vector<TabRecord> scan_result_;
  // The open tabs' titles of each browser that the scan thread reads.
  std::vector<BrowserTabTitles> current_titles_;
  std::function<std::vector<TabRecord>(const ScanOptions&)> scan_hook_;
  std::function<ScanResult(const ScanOptions&)> full_scan_hook_;
  std::vector<BrowserProfile> encrypted_sessions_;  // guarded by mutex_
  std::function<std::optional<std::filesystem::path>(const std::string&)> capture_hook_;
  std::vector<BrowserProfile> profiles_;
  UpdateStatus update_status_ = current_status();
  std::string update_thread_name_;
  std::vector<std::string> opened_external_;
  bool open_external_works_ = true;
  std::optional<std::filesystem::path> preview_browser_ =
      std::filesystem::path("/usr/bin/chromium");
  std::vector<std::filesystem::path> missing_data_folders_;
  std::vector<std::vector<std::string>> started_;  // program and arguments
  std::set<std::string> failing_programs_;         // start_program throws for these
  std::filesystem::path extension_folder_ = std::filesystem::path(TABFINCH_SOURCE_DIR) / "extension";
  std::vector<std::vector<std::string>> handed_to_chrome_;
  std::vector<std::pair<BrowserId, std::vector<std::string>>> handed_to_browser_;
  std::vector<std::vector<std::string>> restore_starts_;  // guarded by mutex_
  std::set<std::string> missing_profiles_;                // profile folders
};

}  // namespace tabfinch::test
