// The restore command: through the built executable for what this system can
// show (no Chrome window), and in process with stand-in windows for the rest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "cli/cli_apply.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/helpers.h"
#include "support/update_state.h"

namespace tabfinch {
namespace {

using test::ProcessResult;
using test::ScopedEnv;
using test::TempFolder;
using ::testing::ElementsAre;
using Env = std::map<std::string, std::optional<std::string>>;

Env env_for(const fs::path& appdata) {
  test::write_update_state_checked_today(appdata);
  return {{"LOCALAPPDATA", appdata.string()}, {"HOME", appdata.string()}, {"TZ", "Europe/Berlin"}};
}

TEST(ApplyCommand, RefusesWithoutYesBeforeAnything) {
  TempFolder home;
  Env env = env_for(home.path());
  env["LOCALAPPDATA"] = std::nullopt;  // a scan would fail; nothing is scanned
  ProcessResult result = test::run_tabfinch({"apply", "--hours", "0"}, env);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Refusing to open tabs without --yes.\n");
}

TEST(ApplyCommand, NoMatchingTabs) {
  TempFolder appdata;
  fs::create_directories(appdata / "Google" / "Chrome" / "User Data");
  ProcessResult result = test::run_tabfinch({"apply", "--yes"}, env_for(appdata.path()));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "No matching tabs found.\n");
}

TEST(ApplyCommand, NoChromeWindowOnThisSystem) {
  TempFolder appdata;
  test::copy_fixture_appdata(appdata.path());
  ProcessResult result = test::run_tabfinch(
      {"apply", "--yes", "--hours", "87600", "--keep-largest"}, env_for(appdata.path()));
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "No visible Chrome window is running.\n");
}

TEST(ApplyCommand, ScanErrors) {
  TempFolder appdata;
  test::copy_fixture_appdata(appdata.path());
  ProcessResult hours =
      test::run_tabfinch({"apply", "--yes", "--hours", "87601"}, env_for(appdata.path()));
  EXPECT_EQ(hours.status, 1);
  EXPECT_EQ(hours.err, "Error: hours must be between 1 and 87600\n");

  // Without LOCALAPPDATA the scan reads Chrome's Linux folder (Windows'
  // "LOCALAPPDATA is not available" is checked with the path rules).
  TempFolder home;
  test::copy_fixture_user_data(home / ".config" / "google-chrome");
  Env env = env_for(home / ".local" / "share");
  env["HOME"] = home.path().string();
  env["LOCALAPPDATA"] = std::nullopt;
  env["XDG_CONFIG_HOME"] = std::nullopt;
  env["XDG_DATA_HOME"] = std::nullopt;
  ProcessResult local = test::run_tabfinch({"apply", "--yes", "--hours", "87600"}, env);
  EXPECT_EQ(local.status, 3);
  EXPECT_EQ(local.err, "No visible Chrome window is running.\n");

  // Option prefixes work as for scan: --keep is --keep-largest, --y is --yes.
  ProcessResult prefixed =
      test::run_tabfinch({"apply", "--y", "--keep", "--hours", "87600"}, env_for(appdata.path()));
  EXPECT_EQ(prefixed.status, 3);
}

// ---------------------------------------------------------------- in process

TabRecord record(const std::string& url, const std::string& title, bool current = false) {
  return TabRecord(url, url.empty() ? "https://empty.example/" : url, title, Instant{}, "Default",
                   current, "id:" + title);
}

struct Output {
  int status = 0;
  std::string out;
  std::string err;
};

Output apply_captured(const ParsedArgs& args, const ApplyOperations& operations) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Output result;
  try {
    result.status = tabfinch::run_apply(args, operations);
  } catch (...) {
    std::fflush(stdout);
    std::fflush(stderr);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    throw;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  result.out = testing::internal::GetCapturedStdout();
  result.err = testing::internal::GetCapturedStderr();
  return result;
}

class ApplyFlow : public ::testing::Test {
 protected:
  ApplyFlow() {
    args_.command = "apply";
    args_.yes = true;
    operations_.records = [this](const ParsedArgs&) {
      ++scans_;
      return records_;
    };
    operations_.windows = [this] { return windows_; };
    operations_.recommend = [this](const std::vector<ChromeWindow>& windows) {
      return recommended_window_given(windows, foreground_);
    };
    operations_.close_others = [this](const ChromeWindow& keep,
                                      const std::vector<ChromeWindow>& windows) {
      closed_keep_ = keep;
      closed_list_ = windows;
      return close_result_;
    };
    operations_.open = [this](const std::vector<std::string>& urls) { opened_.push_back(urls); };
  }

  ParsedArgs args_;
  ApplyOperations operations_;
  int scans_ = 0;
  std::vector<TabRecord> records_ = {
      record("https://a.example/1", "One"), record("https://a.example/2", "Two", true),
      record("", "No address"), record("https://a.example/3", "Three")};
  std::vector<ChromeWindow> windows_ = {{101, 7, "Chrome", 3}};
  std::int64_t foreground_ = 0;
  bool close_result_ = true;
  std::optional<ChromeWindow> closed_keep_;
  std::vector<ChromeWindow> closed_list_;
  std::vector<std::vector<std::string>> opened_;
};

TEST_F(ApplyFlow, OneWindowOpensWhatIsNotOpenAlready) {
  Output result = apply_captured(args_, operations_);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Opened 2 tabs; current tabs were not duplicated.\n");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(closed_keep_);  // nothing to close with one window
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_THAT(opened_[0], ElementsAre("https://a.example/1", "https://a.example/3"));
}

TEST_F(ApplyFlow, WithoutYesNothingIsScanned) {
  args_.yes = false;
  Output result = apply_captured(args_, operations_);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "Refusing to open tabs without --yes.\n");
  EXPECT_EQ(scans_, 0);
}

TEST_F(ApplyFlow, SeveralWindowsWithoutKeepLargestGiveAdvice) {
  windows_ = {{101, 7, "a", 3}, {202, 7, "b", 5}, {303, 7, "c", std::nullopt}};
  Output result = apply_captured(args_, operations_);
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "3 Chrome windows found. Re-run with --keep-largest to keep handle 202 (5 tabs).\n");
  EXPECT_FALSE(closed_keep_);
  EXPECT_TRUE(opened_.empty());

  windows_ = {{101, 7, "a", std::nullopt}, {202, 7, "b", std::nullopt}};
  foreground_ = 202;
  result = apply_captured(args_, operations_);
  EXPECT_EQ(
      result.err,
      "2 Chrome windows found. Re-run with --keep-largest to keep handle 202 (unknown tabs).\n");
  foreground_ = 0;
  result = apply_captured(args_, operations_);
  EXPECT_EQ(
      result.err,
      "2 Chrome windows found. Re-run with --keep-largest to keep handle 101 (unknown tabs).\n");
}

TEST_F(ApplyFlow, KeepLargestClosesTheOthersFirst) {
  args_.keep_largest = true;
  windows_ = {{101, 7, "a", 3}, {202, 7, "b", 5}};
  Output result = apply_captured(args_, operations_);
  EXPECT_EQ(result.status, 0);
  ASSERT_TRUE(closed_keep_);
  EXPECT_EQ(closed_keep_->handle, 202);
  EXPECT_EQ(closed_list_, windows_);
  EXPECT_EQ(opened_.size(), 1u);
  EXPECT_EQ(result.out, "Opened 2 tabs; current tabs were not duplicated.\n");
}

TEST_F(ApplyFlow, WindowsThatStayOpenCancelTheRestore) {
  args_.keep_largest = true;
  windows_ = {{101, 7, "a", 3}, {202, 7, "b", 5}};
  close_result_ = false;
  Output result = apply_captured(args_, operations_);
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Could not close all additional Chrome windows; restore cancelled.\n");
  EXPECT_TRUE(opened_.empty());
}

TEST_F(ApplyFlow, EverythingOpenAlready) {
  args_.keep_largest = true;
  windows_ = {{101, 7, "a", 3}, {202, 7, "b", 5}};
  records_ = {record("https://a.example/2", "Two", true), record("", "No address")};
  Output result = apply_captured(args_, operations_);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(closed_keep_);  // the other windows are still closed
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(result.out, "All selected tabs are already open.\n");
}

TEST_F(ApplyFlow, NoRecordsAndNoWindows) {
  records_.clear();
  Output none = apply_captured(args_, operations_);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "No matching tabs found.\n");
  records_ = {record("https://a.example/1", "One")};
  windows_.clear();
  Output no_window = apply_captured(args_, operations_);
  EXPECT_EQ(no_window.status, 3);
  EXPECT_EQ(no_window.err, "No visible Chrome window is running.\n");
}

TEST_F(ApplyFlow, RealChromeLookupFailsAfterClosing) {
  args_.keep_largest = true;
  windows_ = {{101, 7, "a", 3}, {202, 7, "b", 5}};
  operations_.open = ApplyOperations{}.open;
  ScopedEnv pf("PROGRAMFILES", std::nullopt);
  ScopedEnv pf86("PROGRAMFILES(X86)", std::nullopt);
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  try {
    apply_captured(args_, operations_);
    FAIL() << "no error";
  } catch (const OsError& error) {
    EXPECT_STREQ(error.what(), "chrome.exe was not found");
  }
  EXPECT_TRUE(closed_keep_);  // closed windows stay closed
}

TEST_F(ApplyFlow, RealChromeReceivesTheAddresses) {
  TempFolder temp;
  fs::path exe = temp / "pf" / "Google" / "Chrome" / "Application" / "chrome.exe";
  fs::create_directories(exe.parent_path());
  write_file(exe,
             "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$RECORD_FILE.tmp\"; mv \"$RECORD_FILE.tmp\" "
             "\"$RECORD_FILE\"\n");
  fs::permissions(exe, fs::perms::owner_all);
  ScopedEnv pf("PROGRAMFILES", (temp / "pf").string());
  ScopedEnv record_file("RECORD_FILE", (temp / "args.txt").string());
  operations_.open = ApplyOperations{}.open;
  Output result = apply_captured(args_, operations_);
  EXPECT_EQ(result.status, 0);
  for (int i = 0; i < 3000 && !fs::exists(temp / "args.txt"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(read_file(temp / "args.txt"), "--new-tab\nhttps://a.example/1\nhttps://a.example/3\n");
}

}  // namespace
}  // namespace tabfinch
