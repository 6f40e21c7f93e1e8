// Profile files made to hurt: huge or sparse files, pipes in place of files,
// texts repeated by every record, databases that would make files appear
// beside them, and copies of History left by an interrupted scan. Runaway
// cases run in a child process with a memory budget and a time limit, so that
// a fault fails the test instead of taking the machine down.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sys/stat.h>

#include <csignal>
#include <set>

#include <nlohmann/json.hpp>

#include "scan/scan.h"
#include "sources/history_internal.h"
#include "sources/session_buddy_internal.h"
#include "sources/sessions.h"
#include "support/digest.h"
#include "support/errors.h"
#include "support/files.h"
#include "testing/child_process.h"
#include "testing/helpers.h"
#include "testing/leveldb_store.h"

namespace tabfinch {
namespace {

using json = nlohmann::json;
using test::chrome_time;
using test::run_in_child;
using test::ScopedEnv;
using test::TempFolder;

constexpr std::size_t MiB = std::size_t{1} << 20;
const Instant NOW = chrome_time_to_datetime(chrome_time("2026-12-15 12:00:00"));

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

void make_sparse(const fs::path& file, std::uintmax_t size) {
  write_file(file, "");
  fs::resize_file(file, size);
}

void make_fifo(const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0) << file; }

fs::path store_folder(const fs::path& profile) {
  return profile / "Local Extension Settings" / std::string(EXTENSION_ID);
}

std::string backup_value(const std::string& events_text) {
  return json(test::base64(test::gzip(events_text, 1))).dump();
}

// ---------------------------------------------------------------- memory

// One address with a 10 MB title and 200 visits: the visits share the texts
// (they took 2.2 GB as a copy each).
TEST(HostileHistory, VisitsOfOneAddressShareItsTexts) {
  if (!test::memory_limits_work()) GTEST_SKIP() << "address-space limits do not work under sanitizers";
  TempFolder root;
  // The title is stored with the address's first visit; later visits name the address only.
  std::vector<test::Visit> visits = {{"https://a.example/", std::string(10 * MiB, 't'), chrome_time("2026-12-15 11:00:00")}};
  for (int i = 1; i < 200; ++i) visits.push_back({"https://a.example/", std::nullopt, chrome_time("2026-12-15 11:00:00") + i});
  test::make_profile(root.path(), "Default", visits);
  visits.clear();
  int status = run_in_child(400 * MiB, 120, [&] {
    ScanOptions options;
    options.hours = 24;
    options.root = root.path();
    options.now = NOW;
    options.include_duplicates = true;
    std::vector<TabRecord> records = scan_recent_tabs(options);
    if (records.size() != 200 || records[0].title().size() != 10 * MiB) return false;
    for (const TabRecord& record : records) {
      if (&record.title() != &records[0].title() || &record.url() != &records[0].url()) return false;
    }
    return true;
  });
  EXPECT_EQ(status, test::CHILD_OK);
}

// A backup whose every tab would carry a 1 MiB event id and key (6 GB as
// copies): the ids stand as their digest.
TEST(HostileBackups, HugeEventIdsAndKeysAreNotCopiedIntoEveryRecordId) {
  if (!test::memory_limits_work()) GTEST_SKIP() << "address-space limits do not work under sanitizers";
  const std::string id(MiB, '7');
  std::string events = R"([{"created":1797301017943,"id":")" + id + R"(","windows":[{"tabs":[)";
  for (int i = 0; i < 3000; ++i) events += std::string(i ? "," : "") + R"({"url":"http://e/)" + std::to_string(i) + "\"}";
  events += "]}]}]";
  const std::string key = std::string(BACKUP_EVENTS_KEY_PREFIX) + std::string(MiB, 'k');
  const std::string value = backup_value(events);
  int status = run_in_child(500 * MiB, 120, [&] {
    std::vector<SessionEntry> entries = snapshots_from_values(
        [&](const PairSink& sink) { sink(key, value); }, instant_from_micros(0));
    if (entries.size() != 3000) return false;
    for (const SessionEntry& entry : entries) {
      if (entry.record_id.size() > 400) return false;
    }
    return entries[5].record_id == "session-buddy:sha256:" + sha256_hex(key) + ":sha256:" + sha256_hex(id) + ":0:0:5";
  });
  EXPECT_EQ(status, test::CHILD_OK);
  // Ids of real sizes stay as they are.
  std::vector<SessionEntry> entries = snapshots_from_values(
      [&](const PairSink& sink) {
        sink("~backup-events-1", backup_value(R"([{"id":"e1","created":1797301017943,"windows":[{"tabs":[{"url":"http://e/"}]}]}])"));
      },
      instant_from_micros(0));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].record_id, "session-buddy:~backup-events-1:e1:0:0:0");
}

// Small stored values that unpack to many small JSON values: the events are
// read in one pass without building the document (16 MiB of "{}," as a
// document takes about 500 MB; the whole 256 MiB took 7.5 GB).
TEST(HostileBackups, ManySmallValuesDoNotBuildADocument) {
  if (!test::memory_limits_work()) GTEST_SKIP() << "address-space limits do not work under sanitizers";
  auto repeated = [](std::string head, std::string_view item, std::string_view tail, std::size_t size) {
    std::string text = std::move(head);
    text.reserve(size + tail.size());
    while (text.size() + item.size() + tail.size() < size) text += item;
    text.pop_back();  // the last comma
    return text += tail;
  };
  struct Case {
    const char* name;
    std::string text;
    std::size_t entries;
  };
  std::vector<Case> cases;
  cases.push_back({"events", repeated("[", "{},", "]", 16 * MiB), 0});
  cases.push_back({"tabs of one event",
                   repeated(R"([{"created":1797301017943,"windows":[{"tabs":[{"url":"http://e/"},)", "{},", "]}]}]",
                            16 * MiB),
                   1});
  cases.push_back({"members of one event", repeated(R"([{"created":1797301017943,"x":[)", "[],", "]}]", 16 * MiB), 0});
  for (Case& c : cases) {
    const std::string value = backup_value(c.text);
    c.text.clear();
    c.text.shrink_to_fit();
    int status = run_in_child(200 * MiB, 300, [&] {
      std::size_t count = snapshots_from_values([&](const PairSink& sink) { sink("~backup-events-1", value); },
                                                instant_from_micros(0))
                              .size();
      return count == c.entries;
    });
    EXPECT_EQ(status, test::CHILD_OK) << c.name;
  }
}

// ---------------------------------------------------------------- sizes and file types

// A huge (sparse) file counts as unreadable for its own reader only; the
// other sources of the profile are still read.
TEST(HostileFiles, OversizedFilesCountAsUnreadableForTheirReaderOnly) {
  if (!test::memory_limits_work()) GTEST_SKIP() << "address-space limits do not work under sanitizers";
  TempFolder root;
  fs::path profile = test::make_profile(root.path(), "Default",
                                        {{"https://a.example/", "A", chrome_time("2026-12-15 11:00:00")}});
  test::write_store(store_folder(profile), test::StoreOptions{},
                    {{{"activeSnapshot", R"({"timestamp":1797307917943,"windows":[{"tabs":[{"url":"http://b/"}]}]})"}}});
  make_sparse(store_folder(profile) / "000009.ldb", std::uintmax_t{64} << 30);
  make_sparse(root / "Local State", std::uintmax_t{3} << 30);
  fs::create_directories(profile / "Sessions");
  make_sparse(profile / "Sessions" / "Session_13370000000000000", std::uintmax_t{8} << 30);
  int status = run_in_child(300 * MiB, 120, [&] {
    std::vector<BrowserProfile> profiles = detect_profiles(root.path());
    if (profiles.size() != 1 || profiles[0].name != "Default") return false;
    ScanOptions options;
    options.hours = 87600;
    options.root = root.path();
    options.now = NOW;
    options.include_duplicates = true;
    std::vector<TabRecord> records = scan_recent_tabs(options);
    std::set<std::string> urls;
    for (const TabRecord& record : records) urls.insert(record.url());
    return urls == std::set<std::string>{"https://a.example/", "http://b/"};
  });
  EXPECT_EQ(status, test::CHILD_OK);
}

// A pipe (or folder) in place of a file the readers open: refused without
// waiting for a writer.
TEST(HostileFiles, PipesAndFoldersInPlaceOfFilesAreRefusedWithoutBlocking) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& profile)> make;
  };
  const std::vector<Case> cases = {
      {"History is a pipe", [](const fs::path&, const fs::path& p) { make_fifo(p / "History"); }},
      {"History is a folder", [](const fs::path&, const fs::path& p) { fs::create_directories(p / "History"); }},
      {"Local State is a pipe", [](const fs::path& r, const fs::path&) { make_fifo(r / "Local State"); }},
      {"a store table is a pipe", [](const fs::path&, const fs::path& p) { make_fifo(store_folder(p) / "000005.ldb"); }},
      {"a store log is a pipe", [](const fs::path&, const fs::path& p) { make_fifo(store_folder(p) / "000004.log"); }},
      {"a session file is a pipe", [](const fs::path&, const fs::path& p) { make_fifo(p / "Sessions" / "Session_1"); }},
  };
  for (const Case& c : cases) {
    TempFolder root;
    fs::path profile = root / "Default";
    fs::create_directories(profile / "Sessions");
    fs::create_directories(store_folder(profile));
    c.make(root.path(), profile);
    int status = run_in_child(0, 20, [&] {
      std::vector<BrowserProfile> profiles = detect_profiles(root.path());
      if (profiles.size() != 1) return false;
      ScanOptions options;
      options.root = root.path();
      options.now = NOW;
      return scan_recent_tabs(options).empty();
    });
    EXPECT_EQ(status, test::CHILD_OK) << c.name;
  }
}

// ---------------------------------------------------------------- the copy fallback

// A file that is no database is reported as it is, without a copy: only a
// busy or locked database is copied (a 4 GB sparse file was copied whole).
TEST(HostileHistory, OnlyABusyDatabaseIsCopied) {
  TempFolder appdata;
  ScopedEnv env("LOCALAPPDATA", appdata.path().string());
  // No folder for copies can be made here: a copy attempt would fail with an OS error.
  write_file(appdata / "Tabfinch", "a file where the program's folder would be");
  fs::path folder = appdata / "User Data" / "Default";
  fs::create_directories(folder);
  for (const std::string& content : {std::string(4096, 'x'), std::string("SQLite format 3") + std::string(1, '\0') +
                                                                  std::string(4080, '\x7f')}) {
    write_file(folder / "History", content);
    fs::resize_file(folder / "History", std::uintmax_t{4} << 30);
    EXPECT_THROW(read_history_rows({"Default", "Default", folder}, NOW), DatabaseError);
  }
}

// A database in write-ahead-log mode would get History-wal and History-shm
// beside it if opened in place: it is read from a copy, and Chrome's folder
// keeps exactly the files it had.
TEST(HostileHistory, ChromesFolderGetsNoNewFiles) {
  for (const char* mode : {"WAL", "DELETE", "TRUNCATE"}) {
    TempFolder appdata;
    ScopedEnv env("LOCALAPPDATA", appdata.path().string());
    fs::path folder = test::make_profile(appdata / "User Data", "Default",
                                         {{"https://a.example/", "A", chrome_time("2026-12-15 11:00:00")}});
    {
      SQLite::Database db((folder / "History").string(), SQLite::OPEN_READWRITE);
      db.exec(std::string("PRAGMA journal_mode=") + mode);
    }
    const std::set<std::string> before = names_in(folder);
    HistoryRows rows = read_history_rows({"Default", "Default", folder}, NOW - std::chrono::hours(24));
    ASSERT_EQ(rows.size(), 1u) << mode;
    EXPECT_EQ(rows[0].url, "https://a.example/");
    EXPECT_EQ(read_current_rows({"Default", "Default", folder}, {"A"}).size(), 1u) << mode;
    EXPECT_EQ(names_in(folder), before) << mode;
    fs::path cache = appdata / "Tabfinch" / "cache";
    EXPECT_TRUE(!fs::exists(cache) || fs::is_empty(cache)) << mode;
  }
}

// Copies older than an hour are left by scans that were ended; every scan
// sweeps them first and leaves other files and fresh copies alone.
TEST(HostileHistory, EveryScanSweepsCopiesOlderThanAnHour) {
  TempFolder appdata;
  ScopedEnv env("LOCALAPPDATA", appdata.path().string());
  fs::path cache = appdata / "Tabfinch" / "cache";
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(61);
  for (const char* name : {"history-old", "current-history-old", "history-fresh", "other-old"}) {
    fs::create_directories(cache / name);
    write_file(cache / name / "History", "copy");
    if (std::string_view(name).ends_with("-old")) fs::last_write_time(cache / name, old);
  }
  write_file(cache / "history-file", "not a folder");
  fs::last_write_time(cache / "history-file", old);
  ScanOptions options;
  options.root = appdata / "User Data";
  options.now = NOW;
  scan_recent_tabs(options);
  EXPECT_EQ(names_in(cache), (std::set<std::string>{"history-fresh", "other-old", "history-file"}));
}

// A scan ended by SIGINT or SIGTERM while it reads a copy removes the copy.
TEST(HostileHistory, AnInterruptedScanRemovesItsCopy) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    TempFolder appdata;
    ScopedEnv env("LOCALAPPDATA", appdata.path().string());
    fs::path folder = test::make_profile(appdata / "User Data", "Default",
                                         {{"https://a.example/", "A", chrome_time("2026-12-15 11:00:00")}});
    {
      SQLite::Database db((folder / "History").string(), SQLite::OPEN_READWRITE);
      db.exec("PRAGMA journal_mode=WAL");  // read from a copy straight away
    }
    fs::path cache = appdata / "Tabfinch" / "cache";
    int status = run_in_child(0, 20, [&] {
      query_with_copy_fallback(folder / "History", "history-", [&](SQLite::Database&) -> HistoryRows {
        if (fs::is_empty(cache)) _exit(9);  // the copy must be there now
        raise(signal_number);
        return {};
      });
      return true;
    });
    EXPECT_EQ(status, 128 + signal_number);
    ASSERT_TRUE(fs::is_directory(cache));
    EXPECT_TRUE(fs::is_empty(cache)) << names_in(cache).size();
  }
}

}  // namespace
}  // namespace tabfinch
