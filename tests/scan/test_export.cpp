// Export rows and their bytes: exact JSON and CSV for hand-made records, and
// the same bytes as the built executable's `scan --format json|csv` prints and
// writes for the records of a real scan.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scan/export.h"
#include "scan/scan.h"
#include "support/files.h"
#include "testing/helpers.h"
#include "support/time.h"
#include "testing/update_state.h"

namespace tabfinch {
namespace {

using test::chrome_time;
using test::ProcessResult;
using test::ScopedEnv;
using test::TempFolder;

// 2026-07-01 10:00:00.25 UTC is 12:00:00.25 in Berlin (summer time); January is +01:00.
const Instant SUMMER = chrome_time_to_datetime(chrome_time("2026-07-01 10:00:00.250000"));
const Instant WINTER = chrome_time_to_datetime(chrome_time("2026-01-05 08:30:00"));

std::vector<TabRecord> sample_records() {
  return {
      TabRecord("https://a.example/q?x=1&y=2", "https://a.example/q?x=1&y=2",
                "Notes; \"quoted\" \\ \t\x01 \xC3\xA9\r\nnext", SUMMER, "Profile 1", true),
      TabRecord("HTTPS://B.example/", "https://b.example/", "Plain", WINTER, "Default", false),
  };
}

TEST(ExportRow, TheFiveFields) {
  EXPECT_EQ(
      export_row(sample_records()[0]),
      (ExportRow{"2026-07-01T12:00:00.250000+02:00", "Notes; \"quoted\" \\ \t\x01 \xC3\xA9\r\nnext",
                 "https://a.example/q?x=1&y=2", "Profile 1", true}));
  // The address as found, whole seconds without a fraction, winter offset.
  EXPECT_EQ(export_row(sample_records()[1]), (ExportRow{"2026-01-05T09:30:00+01:00", "Plain",
                                                        "HTTPS://B.example/", "Default", false}));
}

TEST(ExportJson, ExactText) {
  const std::string expected =
      "[\n"
      "  {\n"
      "    \"time\": \"2026-07-01T12:00:00.250000+02:00\",\n"
      "    \"title\": \"Notes; \\\"quoted\\\" \\\\ \\t\\u0001 \xC3\xA9\\r\\nnext\",\n"
      "    \"url\": \"https://a.example/q?x=1&y=2\",\n"
      "    \"profile\": \"Profile 1\",\n"
      "    \"current\": true\n"
      "  },\n"
      "  {\n"
      "    \"time\": \"2026-01-05T09:30:00+01:00\",\n"
      "    \"title\": \"Plain\",\n"
      "    \"url\": \"HTTPS://B.example/\",\n"
      "    \"profile\": \"Default\",\n"
      "    \"current\": false\n"
      "  }\n"
      "]";
  EXPECT_EQ(export_json(sample_records(), "\n"), expected);
  // Only the structural line breaks follow `newline`; those in the title are escaped.
  std::string crlf = expected;
  for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2)
    crlf.replace(at, 1, "\r\n");
  EXPECT_EQ(export_json(sample_records(), "\r\n"), crlf);
  EXPECT_EQ(export_json({}, "\r\n"), "[]");
}

TEST(ExportCsv, ExactText) {
  EXPECT_EQ(export_csv(sample_records()),
            "time;title;url;profile;current\r\n"
            "2026-07-01T12:00:00.250000+02:00;\"Notes; \"\"quoted\"\" \\ \t\x01 \xC3\xA9\r\nnext\";"
            "https://a.example/q?x=1&y=2;Profile 1;True\r\n"
            "2026-01-05T09:30:00+01:00;Plain;HTTPS://B.example/;Default;False\r\n");
  EXPECT_EQ(export_csv({}), "time;title;url;profile;current\r\n");
  // Each of ";", a quote, CR and LF alone makes a field quoted; nothing else does.
  const std::pair<std::string, std::string> fields[] = {
      {"a;b", "\"a;b\""},   {"a\"b", "\"a\"\"b\""},       {"a\rb", "\"a\rb\""},
      {"a\nb", "\"a\nb\""}, {"a,b\t ' \\", "a,b\t ' \\"},
  };
  for (const auto& [title, written] : fields) {
    TabRecord one("https://c.example/", "https://c.example/", title, WINTER, "Default");
    EXPECT_EQ(export_csv({one}), "time;title;url;profile;current\r\n2026-01-05T09:30:00+01:00;" +
                                     written + ";https://c.example/;Default;False\r\n");
  }
}

TEST(ExportFile, JsonWithCrLfAndCsvWithByteOrderMark) {
  std::vector<TabRecord> records = sample_records();
  EXPECT_EQ(export_file_bytes(records, ExportFormat::JSON), export_json(records, "\r\n"));
  EXPECT_EQ(export_file_bytes(records, ExportFormat::CSV), "\xEF\xBB\xBF" + export_csv(records));
  EXPECT_EQ(export_file_bytes({}, ExportFormat::JSON), "[]");
  EXPECT_EQ(export_file_bytes({}, ExportFormat::CSV),
            "\xEF\xBB\xBFtime;title;url;profile;current\r\n");
}

// ---------------------------------------------------------------- the command's bytes

struct View {
  std::vector<std::string> options;
  bool domain;
  bool duplicates;
};

// Runs `scan` of the built executable on `appdata` in each view and format,
// to standard output and to files, and compares with the module's bytes for
// the records this process scans from the same folder.
void expect_command_bytes(const fs::path& appdata, long long hours,
                          const std::vector<View>& views) {
  test::write_update_state_checked_today(appdata);
  const std::map<std::string, std::optional<std::string>> env = {
      {"LOCALAPPDATA", appdata.string()}, {"HOME", appdata.string()}, {"TZ", "Europe/Berlin"}};
  ScopedEnv local("LOCALAPPDATA", appdata.string());
  ScopedEnv home("HOME", appdata.string());
  for (const View& view : views) {
    std::string name;
    for (const std::string& option : view.options) name += option + " ";
    SCOPED_TRACE(name);
    ScanOptions options;
    options.hours = hours;
    options.include_duplicates = true;
    std::vector<TabRecord> records =
        filter_records(scan_recent_tabs(options), view.domain, view.duplicates);
    ASSERT_FALSE(records.empty());

    std::vector<std::string> args = {"scan", "--hours", std::to_string(hours)};
    args.insert(args.end(), view.options.begin(), view.options.end());
    auto run = [&](std::vector<std::string> more) {
      std::vector<std::string> all = args;
      all.insert(all.end(), more.begin(), more.end());
      ProcessResult result = test::run_tabfinch(all, env);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, "");
      return result.out;
    };
    EXPECT_EQ(run({"--format", "json"}), export_json(records, LINE_END) + std::string(LINE_END));
    EXPECT_EQ(run({"--format", "csv"}), export_csv(records));
    fs::path json_file = appdata / "export.json";
    fs::path csv_file = appdata / "export.csv";
    EXPECT_EQ(run({"--format", "json", "--output", json_file.string()}), "");
    EXPECT_EQ(run({"--format", "csv", "--output", csv_file.string()}), "");
    EXPECT_EQ(read_file(json_file), export_file_bytes(records, ExportFormat::JSON));
    EXPECT_EQ(read_file(csv_file), export_file_bytes(records, ExportFormat::CSV));
  }
}

TEST(ExportBytes, SameAsTheScanCommandOnARealProfile) {
  TempFolder appdata;
  test::copy_fixture_appdata(appdata.path());
  expect_command_bytes(
      appdata.path(), MAX_LOOKBACK_HOURS,
      {{{}, false, false}, {{"--duplicates"}, false, true}, {{"--domain"}, true, false}});
}

TEST(ExportBytes, SameAsTheScanCommandForAwkwardTitles) {
  TempFolder appdata;
  fs::path root = appdata / "Google" / "Chrome" / "User Data";
  // Visits a minute ago, so that the last hour holds them in both processes.
  std::int64_t base = datetime_to_chrome_time(now_utc()) - 60 * 1000000LL;
  test::make_profile(
      root, "Default",
      {{"https://a.example/q?x=1", "Tab\there\nnext; \"q\" \\ \x01 \xC3\xA9\r", base},
       {"https://b.example/", "B;", base + 1000000},
       {"https://c.example/", std::nullopt, base + 2000000}});
  expect_command_bytes(appdata.path(), 1, {{{}, false, false}});
}

}  // namespace
}  // namespace tabfinch
