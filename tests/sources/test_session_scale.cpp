// Large session files through the real scan: the work stays linear in the
// file's size, so a file of half the size cap is read in seconds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

#include "sources/sessions_internal.h"
#include "support/files.h"
#include "testing/helpers.h"
#include "testing/snss.h"
#include "testing/update_state.h"

namespace tabfinch {
namespace {

using test::TempFolder;
using ::testing::HasSubstr;
using namespace test::snss;

// A tab's own data as large as one command can hold: a JSON array of empty
// objects, [{},{},...], which is where a parser that rescans the enclosing
// container after every value turns quadratic.
std::string largest_tab_data_json() {
  // Payload: size word, tab id, string length, the text (padded to 4).
  constexpr std::size_t MAX_PAYLOAD = 65534;
  const std::size_t room = (MAX_PAYLOAD - 12) & ~std::size_t{3};
  std::string json = "[";
  while (json.size() + 4 <= room) json += "{},";
  json.back() = ']';
  return json;
}

TEST(LargeSessionFiles, VivaldiFileOfManyTabDataCommandsScansWithinAMinute) {
  TempFolder appdata;
  test::write_update_state_checked_today(appdata.path());
  fs::path sessions = appdata / "Vivaldi" / "User Data" / "Default" / SESSIONS_FOLDER.data();
  fs::create_directories(sessions);

  const std::int64_t now = datetime_to_chrome_time(now_utc());
  Snss snss;
  snss.window(1, 10).nav(Nav(10, 0, "https://example.org/kept", u"Kept", now));
  const std::string json = largest_tab_data_json();
  // 1,000 such commands, 62 MiB. Each took 0.16 s to parse in an optimised
  // build, 11 s in a debug build, when the parser rescanned the enclosing
  // array after every value; read linearly the whole file takes a few
  // seconds, under the sanitizers under twenty.
  for (int i = 0; i < 1000; ++i) snss.tab_data(100 + i, json);
  ASSERT_GT(snss.bytes().size(), std::size_t{60} << 20);
  ASSERT_LT(snss.bytes().size(), SESSION_FILE_MAX_BYTES);
  write_file(sessions / "Session_13400000000000000", snss.bytes());

  // `timeout` ends a run that hangs.
  const auto started = std::chrono::steady_clock::now();
  test::ProcessResult result = test::run_process(
      "/usr/bin/timeout",
      {"--kill-after=10", "60", TABFINCH_EXE, "scan", "--hours", "1", "--format", "json"},
      {{"LOCALAPPDATA", appdata.path().string()}, {"HOME", appdata.path().string()}});
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  ASSERT_NE(result.status, 124) << "the scan ran for more than 60 s";
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("\"url\": \"https://example.org/kept\""));
  std::cout << "scan of a " << (snss.bytes().size() >> 20)
            << " MiB Vivaldi session file: " << seconds.count() << " s\n";
}

}  // namespace
}  // namespace tabfinch
