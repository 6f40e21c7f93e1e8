/*
 * Runs the tabfinch program as a child process against temporary browser data folders and compares
 * its exit status, standard output, standard error and export files with exact expected text.
 * RealProfileCli starts from a copy of the recorded fixture data, while the ScanOutput and
 * CommandLine tests build the folders they need themselves. Each run gets its environment from the
 * test, which decides where the program looks for browser data, where its update state lies and in
 * which time zone it prints. The update state has to be written before a command runs, so the
 * helper that builds the environment writes it as a side effect. Several tests change the data
 * between two runs, so the order of their statements is part of what they check.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/browsers.h"
#include "support/files.h"
#include "testing/helpers.h"
#include "testing/update_state.h"

namespace tabfinch {
namespace {

using test::chrome_time;
using test::ProcessResult;
using test::read_text;
using test::TempFolder;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Env = std::map<std::string, std::optional<std::string>>;

// An environment whose %LOCALAPPDATA% (and home) is `appdata`, with the
// update check already done today, so the commands run straight away.
Env env_for(const fs::path& appdata) {
  // Every call writes this file again below `appdata`, so the call is more than a getter: a test
  // that must see no update state may not use it on that folder beforehand.
  test::write_update_state_checked_today(appdata);
  // The fixed time zone makes the printed times comparable as text; the expected rows carry
  // +01:00, Berlin's winter offset.
  return {{"LOCALAPPDATA", appdata.string()}, {"HOME", appdata.string()}, {"TZ", "Europe/Berlin"}};
}

// Gives each test its own copy of the fixture's Chrome data, which has the two profiles Default
// and Profile 1. Tests may therefore encrypt, cut or overwrite files in it without affecting each
// other.
class RealProfileCli : public ::testing::Test {
 protected:
  void SetUp() override { test::copy_fixture_appdata(appdata_.path()); }
  ProcessResult run(std::vector<std::string> args) { return test::run_tabfinch(args, env_for(appdata_.path())); }
  // The Windows layout below %LOCALAPPDATA%. It applies on the test platform too, because env_for
  // sets that variable.
  fs::path user_data() const { return appdata_ / "Google" / "Chrome" / "User Data"; }

  TempFolder appdata_;
};

// Splits at each newline and leaves the newline out. Text after the last newline is dropped, so
// "a\nb\nc" gives "a" and "b"; program output that ends in a newline loses nothing. CSV lines keep
// their trailing carriage return, and a quoted field with a newline inside would count as two
// lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

// Each line is the profile's key, its display name and its folder, separated by tabs. The key is
// what --profile takes; the name is only for reading.
TEST_F(RealProfileCli, ListsProfiles) {
  ProcessResult result = run({"profiles"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Default\tWork\t" + (user_data() / "Default").string() + "\n" +
                            "Profile 1\tFamilie M\xC3\xBCller\t" + (user_data() / "Profile 1").string() + "\n");
  EXPECT_EQ(result.err, "");
}

// Looks at one set of sightings in four ways. The 87600 hours are 3650 days, the longest period
// the command accepts, so that the fixture's fixed times fall inside it.
TEST_F(RealProfileCli, ScanShowsMergedDuplicateAndDomainViews) {
  // History visits, session entries and extension backups of both profiles, newest first.
  ProcessResult merged = run({"scan", "--hours", "87600"});
  ASSERT_EQ(merged.status, 0) << merged.err;
  std::vector<std::string> lines = lines_of(merged.out);
  // The size is asserted, not just expected, because the lines below are read by index and a
  // shorter result would be read out of bounds.
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(merged.err, "16 tabs\n");
  EXPECT_EQ(lines[2], "2026-12-15 05:18\t\xF0\x9F\x9A\x80 Launch checklist \xE2\x9C\x85\thttp://127.0.0.1:8766/b/rocket.html");
  EXPECT_EQ(lines[4], "2026-12-15 05:18\tUser guide\thttp://127.0.0.1:8766/b/guide.html#part-2");
  EXPECT_EQ(lines[5], "2026-12-15 05:18\t(1) Inbox\thttp://127.0.0.1:8766/b/mail/inbox.html");
  EXPECT_EQ(lines[7], "2026-12-15 05:18\tSorted list\thttp://127.0.0.1:8766/b/list?a=1&b=2");
  EXPECT_EQ(lines.back(), "2026-12-15 05:16\tStart \xE2\x80\x93 Testseite B\thttp://127.0.0.1:8766/");

  // Without merging, the 16 pages turn into 84 separate sightings. The count goes to standard
  // error, which keeps standard output free for the rows.
  EXPECT_EQ(run({"scan", "--hours=87600", "--duplicates"}).err, "84 tabs\n");
  ProcessResult domain = run({"scan", "--hours", "87600", "--domain", "--format", "csv"});
  EXPECT_EQ(domain.out,
            "time;title;url;profile;current\r\n"
            "2026-12-15T05:18:40.037533+01:00;http://127.0.0.1:8766/b/untitled.html;http://127.0.0.1:8766/b/untitled.html;Default;False\r\n"
            "2026-12-15T05:18:39.959156+01:00;Host case test;http://localhost:8766/b/Host.html;Default;False\r\n"
            "2026-12-15T05:18:33.779739+01:00;file:///tmp/fixture-docs-b/ohne%20Titel.html;file:///tmp/fixture-docs-b/ohne%20Titel.html;Default;False\r\n"
            "2026-12-15T05:17:30.847149+01:00;Einkaufsliste;file:///tmp/fixture-docs-b/Einkaufsliste.html;Profile 1;False\r\n");
  // Restricting the scan to one profile leaves its four pages, and JSON gives the time with the
  // same precision and offset as CSV.
  ProcessResult one = run({"scan", "--hours", "87600", "--profile", "Profile 1", "--format", "json"});
  nlohmann::json rows = nlohmann::json::parse(one.out);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["title"], "Gartenplanung f\xC3\xBCr Fr\xC3\xBChling \xF0\x9F\x8C\xB7");
  EXPECT_EQ(rows[0]["profile"], "Profile 1");
  EXPECT_EQ(rows[0]["time"], "2026-12-15T05:17:30.900597+01:00");
}

TEST_F(RealProfileCli, OtherBrowsersFollowChromeInProfilesScanAndTheirFilter) {
  // Has to run before Edge's data is copied in: its line count is the measure for the merged scan
  // at the end of the test.
  ProcessResult chrome_only = run({"scan", "--hours", "87600", "--format", "csv"});
  fs::path edge = appdata_ / "Microsoft" / "Edge" / "User Data";
  // Edge gets the same data as Chrome, so the rows of the two browsers may differ in the profile
  // key alone.
  test::copy_browser_data(user_data(), edge);
  ProcessResult profiles = run({"profiles"});
  EXPECT_EQ(profiles.out, "Default\tWork\t" + (user_data() / "Default").string() + "\n" +
                              "Profile 1\tFamilie M\xC3\xBCller\t" + (user_data() / "Profile 1").string() + "\n" +
                              "Edge:Default\tWork (Edge)\t" + (edge / "Default").string() + "\n" +
                              "Edge:Profile 1\tFamilie M\xC3\xBCller (Edge)\t" + (edge / "Profile 1").string() + "\n");

  // Chrome's rows are those of a scan without Edge; Edge's name it.
  ProcessResult both = run({"scan", "--hours", "87600", "--format", "csv", "--duplicates"});
  // Naming the profiles by key separates the browsers again while both folders are there.
  ProcessResult chrome_dup = run({"scan", "--hours", "87600", "--format", "csv", "--duplicates", "--profile", "Default",
                                  "--profile", "Profile 1"});
  ProcessResult edge_dup = run({"scan", "--hours", "87600", "--format", "csv", "--duplicates", "--profile",
                                "Edge:Default", "--profile", "Edge:Profile 1"});
  ASSERT_EQ(edge_dup.status, 0) << edge_dup.err;
  std::vector<std::string> chrome_rows = lines_of(chrome_dup.out), edge_rows = lines_of(edge_dup.out);
  ASSERT_EQ(chrome_rows.size(), edge_rows.size());
  ASSERT_GT(chrome_rows.size(), 10u);
  for (std::size_t i = 1; i < chrome_rows.size(); ++i) {
    std::string row = chrome_rows[i];
    for (const char* key : {";Default;", ";Profile 1;"}) {
      // Searches from the end, since the profile column comes after the title and URL, which could
      // contain the same text. Inserting one past the semicolon turns ";Default;False" into
      // ";Edge:Default;False".
      std::size_t at = row.rfind(key);
      if (at != std::string::npos) row.insert(at + 1, "Edge:");
    }
    EXPECT_EQ(edge_rows[i], row);
  }
  // Both sizes include a header line, but the joint scan prints just one. With 10 rows each, the
  // single scans have 11 lines and the joint one 2 * 11 - 1 = 21.
  EXPECT_EQ(lines_of(both.out).size(), 2 * chrome_rows.size() - 1);
  // Merged, every page is there once, from whichever profile saw it last.
  EXPECT_EQ(lines_of(run({"scan", "--hours", "87600", "--format", "csv"}).out).size(),
            lines_of(chrome_only.out).size());
  // CSV prints no tab count, so a scan without notices leaves standard error empty.
  EXPECT_EQ(edge_dup.err, "");
}

TEST_F(RealProfileCli, SaysWhichProfilesKeepOnlyEncryptedSessionFiles) {
  // Changes Profile 1 alone, so the notice must name that profile and be missing when just Default
  // is scanned.
  test::encrypt_sessions(user_data() / "Profile 1");
  const std::string notice =
      "The session files of profile Profile 1 (Familie M\xC3\xBCller) are encrypted: its open and recently "
      "closed tabs can come only from History and the tab logger\n";
  ProcessResult json = run({"scan", "--hours", "87600", "--format", "json"});
  EXPECT_EQ(json.status, 0);
  // JSON has no count line, so the notice is all there is on standard error; the table prints its
  // count after the notice, hence the check of the start only. In both cases the notice stays out
  // of standard output, which must still begin as a JSON array.
  EXPECT_EQ(json.err, notice);
  EXPECT_EQ(json.out.front(), '[');
  ProcessResult table = run({"scan", "--hours", "87600"});
  EXPECT_THAT(table.err, StartsWith(notice));
  EXPECT_THAT(run({"scan", "--profile", "Default"}).err, ::testing::Not(HasSubstr("encrypted")));
}

TEST_F(RealProfileCli, WritesExportFiles) {
  ProcessResult to_stdout = run({"scan", "--hours", "87600", "--format", "json"});
  ASSERT_EQ(to_stdout.status, 0);
  // Guards the next step, which cuts off the last character on the assumption that it is the
  // newline added for standard output.
  ASSERT_EQ(to_stdout.out.back(), '\n');
  ProcessResult to_file = run({"scan", "--hours", "87600", "--format", "json", "--output", (appdata_ / "x.json").string()});
  EXPECT_EQ(to_file.status, 0);
  EXPECT_EQ(to_file.out, "");
  // The exported file is the printed JSON without its final newline and with CRLF line ends, so
  // the expected content is derived from the first run.
  std::string expected = to_stdout.out.substr(0, to_stdout.out.size() - 1);
  // Steps over both characters just written. In "a\nb" the newline at 1 becomes "\r\n" and the
  // search goes on at 3; a step of one would find the same newline again and never end.
  for (std::size_t pos = 0; (pos = expected.find('\n', pos)) != std::string::npos; pos += 2) expected.replace(pos, 1, "\r\n");
  EXPECT_EQ(read_text(appdata_ / "x.json"), expected);
  EXPECT_THAT(expected, HasSubstr("\"title\": \"Notes; \\\"quoted\\\" text\",\r\n"));

  ProcessResult csv = run({"scan", "--hours", "87600", "--format", "csv", "--output", (appdata_ / "x.csv").string()});
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(csv.out, "");
  std::string content = read_text(appdata_ / "x.csv");
  // The CSV file starts with the UTF-8 byte order mark, which the CSV on standard output does not
  // have.
  EXPECT_THAT(content, StartsWith("\xEF\xBB\xBFtime;title;url;profile;current\r\n"));
  // The semicolon is the separator, so a title containing one is put in quotes, and the quotes
  // inside it are doubled.
  EXPECT_THAT(content, HasSubstr(";\"Notes; \"\"quoted\"\" text\";http://127.0.0.1:8766/b/quote.html;Default;False\r\n"));

  // Without --format the table is printed, and a table never goes to the file; the command still
  // succeeds.
  EXPECT_EQ(run({"scan", "--output", (appdata_ / "x.txt").string()}).status, 0);
  EXPECT_FALSE(fs::exists(appdata_ / "x.txt"));
}

TEST_F(RealProfileCli, ReportsOutputFilesThatCannotBeCreated) {
  for (const char* format : {"json", "csv"}) {
    // The parent folder does not exist, and the program must report that instead of creating it.
    // This is a failure with status 1, unlike the usage errors, which end with 2.
    fs::path target = appdata_ / "missing" / "out.txt";
    ProcessResult result = run({"scan", "--hours", "87600", "--format", format, "--output", target.string()});
    EXPECT_EQ(result.status, 1) << format;
    EXPECT_EQ(result.out, "") << format;
    EXPECT_EQ(result.err, "Error: [Errno 2] No such file or directory: '" + target.string() + "'\n");
    EXPECT_FALSE(fs::exists(target));
  }
}

// A damaged History leaves out its profile, named on standard error; the
// others are scanned. Only when every profile asked for fails does the scan
// fail, naming the file.
TEST_F(RealProfileCli, LeavesOutACorruptHistoryAndNamesIt) {
  // Taken while the data is still whole, so that the rows of the intact profile can be looked for
  // again after the others are damaged.
  ProcessResult before = run({"scan", "--hours", "87600", "--format", "csv", "--profile", "Default"});
  ASSERT_EQ(before.status, 0) << before.err;
  fs::path edge = appdata_ / "Microsoft" / "Edge" / "User Data";
  fs::create_directories(edge);
  // Edge is copied before Chrome's Profile 1 is overwritten. That leaves Edge:Profile 1 readable,
  // with one damaged profile in each browser.
  fs::copy(user_data(), edge, fs::copy_options::recursive);
  // Cutting the file keeps its beginning, where SQLite finds its signature, so the fault shows up
  // as a malformed image. The 3000 bytes of \x01 written below have no such signature and give the
  // other message, "file is not a database".
  fs::resize_file(edge / "Default" / "History", 4096);
  fs::path history = user_data() / "Profile 1" / "History";
  write_file(history, std::string(3000, '\x01'));

  ProcessResult result = run({"scan", "--hours", "87600", "--format", "json", "--output", (appdata_ / "x.json").string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  // Two lost profiles do not fail the scan as long as others can be read. Chrome's notice comes
  // before Edge's, the same order as in the profile list.
  EXPECT_EQ(result.err,
            "Left out Profile 1: its History could not be read (file is not a database)\n"
            "Left out Edge:Default: its History could not be read (database disk image is malformed)\n");
  std::string written = read_text(appdata_ / "x.json");
  EXPECT_THAT(written, HasSubstr("\"profile\": \"Default\""));
  // Chrome's readable profile gives what it gave alone; the other profiles
  // are there, those left out with their session files.
  ProcessResult csv = run({"scan", "--hours", "87600", "--format", "csv", "--duplicates"});
  EXPECT_EQ(csv.status, 0);
  // The keys of the damaged profiles still occur, because their session files are read
  // independently of History.
  for (const char* key : {";Edge:Profile 1;", ";Edge:Default;", ";Profile 1;"}) EXPECT_THAT(csv.out, HasSubstr(key));
  // --duplicates matters here: in a merged scan a page of Default could be represented by Edge's
  // copy, and the line with Chrome's key would be gone.
  for (const std::string& line : lines_of(before.out)) EXPECT_THAT(csv.out, HasSubstr(line));

  // Removes the file of the earlier successful run; otherwise the last check could not tell
  // whether the failed scan wrote one.
  fs::remove(appdata_ / "x.json");
  // The damaged profile is the only one asked for, so nothing is left to scan: the run ends with 1
  // and an error containing the file's path, in place of the "Left out" notice.
  ProcessResult alone = run({"scan", "--format", "json", "--profile", "Profile 1", "--output", (appdata_ / "x.json").string()});
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.out, "");
  EXPECT_THAT(alone.err, HasSubstr(history.string()));
  EXPECT_THAT(alone.err, ::testing::Not(HasSubstr("Left out")));
  EXPECT_FALSE(fs::exists(appdata_ / "x.json"));
}

// One title with a tab, a newline, the CSV separator, quotes, a backslash, a control character, a
// non-ASCII letter and a final carriage return is followed through the three formats. The final
// carriage return is trimmed in each of them.
TEST(ScanOutput, WritesTitlesExactlyInEachFormat) {
  TempFolder appdata;
  fs::path root = appdata / "Google" / "Chrome" / "User Data";
  auto unix_now = std::chrono::system_clock::now();
  // Visit times close to the real "now", so --hours 1 finds them.
  std::int64_t base = std::chrono::duration_cast<std::chrono::microseconds>(unix_now.time_since_epoch()).count() +
                      11644473600LL * 1000000LL - 60 * 1000000LL;
  // Visit times are in microseconds since 1601, as Chrome stores them. `base` lies 60 seconds back
  // and the second page 59, so B is the newer one and comes first.
  test::make_profile(root, "Default",
                     {{"https://a.example/q?x=1", "Tab\there\nnext; \"q\" \\ \x01 \xC3\xA9\r", base},
                      {"https://b.example/", "B", base + 1000000}});
  Env env = env_for(appdata.path());
  ProcessResult table = test::run_tabfinch({"scan", "--hours", "1"}, env);
  ASSERT_EQ(table.status, 0) << table.err;
  std::vector<std::string> lines = lines_of(table.out);
  // Two lines for two pages also shows that the newline inside the title did not split its row.
  ASSERT_EQ(lines.size(), 2u);
  // Control characters are shown as pictures in the table; JSON and CSV keep them.
  EXPECT_THAT(
      lines[1],
      HasSubstr("\tTab here next; \"q\" \\ \xE2\x90\x81 \xC3\xA9\thttps://a.example/q?x=1"));

  ProcessResult json = test::run_tabfinch({"scan", "--hours", "1", "--format", "json"}, env);
  EXPECT_THAT(json.out, HasSubstr("    \"title\": \"Tab\\there\\nnext; \\\"q\\\" \\\\ \\u0001 \xC3\xA9\",\n"
                                  "    \"url\": \"https://a.example/q?x=1\",\n"
                                  "    \"profile\": \"Default\",\n"
                                  "    \"current\": false\n  }\n]\n"));
  // CSV keeps the tab and the newline as they are; the quotes around the field hold it together.
  ProcessResult csv = test::run_tabfinch({"scan", "--hours", "1", "--format", "csv"}, env);
  EXPECT_THAT(csv.out, HasSubstr(";\"Tab\there\nnext; \"\"q\"\" \\ \x01 \xC3\xA9\";https://a.example/q?x=1;Default;False\r\n"));
}

// Page titles, profile names and paths can carry escape sequences that a terminal would carry out.
// The table, the profile list and the error messages must show them as visible characters instead.
TEST(ScanOutput, ControlCharactersNeverReachTheTerminal) {
  TempFolder appdata;
  fs::path root = appdata / "Google" / "Chrome" / "User Data";
  auto unix_now = std::chrono::system_clock::now();
  std::int64_t base =
      std::chrono::duration_cast<std::chrono::microseconds>(unix_now.time_since_epoch()).count() +
      11644473600LL * 1000000LL - 60 * 1000000LL;
  struct Case {
    // The raw title as it is stored in History.
    std::string title;
    // The same title as the table must print it.
    std::string shown;
  };
  // A control character becomes the picture at U+2400 plus its code, so \x1b gives U+241B; DEL has
  // its own picture, U+2421, and the C1 control U+009B becomes U+FFFD. Some literals are split
  // because a hex escape takes in every hex digit that follows: "\x8D" directly before "B" would
  // be read as one longer escape.
  const Case cases[] = {
      {"\x1b]0;owned\x07Title", "\xE2\x90\x9B]0;owned\xE2\x90\x87Title"},
      {"A\rB\x1b[2KC",
       "A\xE2\x90\x8D"
       "B\xE2\x90\x9B[2KC"},
      {"C1 \xC2\x9B"
       "31m and DEL \x7F",
       "C1 \xEF\xBF\xBD"
       "31m and DEL \xE2\x90\xA1"},
  };
  // Every title gets its own profile (P0, P1, P2), URL and time, so no row can be merged away.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    test::make_profile(root, "P" + std::to_string(i),
                       {{"https://a.example/" + std::to_string(i), cases[i].title,
                         base + static_cast<std::int64_t>(i)}});
  }
  Env env = env_for(appdata.path());
  ProcessResult table = test::run_tabfinch({"scan", "--hours", "1", "--duplicates"}, env);
  ASSERT_EQ(table.status, 0) << table.err;
  // The tabs on both sides make sure the whole title column matches, not just a part of it.
  for (const Case& c : cases) EXPECT_THAT(table.out, HasSubstr("\t" + c.shown + "\t")) << c.shown;
  for (char control : {'\x1b', '\x07', '\r', '\x7f'})
    EXPECT_EQ(table.out.find(control), std::string::npos);
  // U+009B is looked for as its two UTF-8 bytes, because it is not a single char like the controls
  // in the loop above.
  EXPECT_EQ(table.out.find("\xC2\x9B"), std::string::npos);
  // JSON stays exact.
  ProcessResult json = test::run_tabfinch({"scan", "--hours", "1", "--format", "json"}, env);
  EXPECT_THAT(json.out, HasSubstr("\\u001b]0;owned\\u0007Title"));

  // Profile names from Local State.
  write_file(root / "Local State",
             R"({"profile": {"info_cache": {"P0": {"name": "Work\u001b]0;x\u0007"}}}})");
  // The name's escapes are decoded when Local State is parsed as JSON, so the raw control
  // characters reach the program and must be replaced on output.
  ProcessResult profiles = test::run_tabfinch({"profiles"}, env);
  EXPECT_THAT(profiles.out, HasSubstr("P0\tWork\xE2\x90\x9B]0;x\xE2\x90\x87\t"));
  EXPECT_EQ(profiles.out.find('\x1b'), std::string::npos);

  // Messages: a path with an escape sequence in an error.
  fs::path output = appdata / "\x1b[2Jnot here" / "x.json";
  ProcessResult failed =
      test::run_tabfinch({"scan", "--format", "json", "--output", output.string()}, env);
  // The folder in the path was never created, so the export fails and its error message repeats
  // the path, with ESC shown as a picture.
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err, HasSubstr("\xE2\x90\x9B[2Jnot here"));
  EXPECT_EQ(failed.err.find('\x1b'), std::string::npos);
}

// The data folder exists but holds no profile. That counts as a successful scan with nothing
// found, and each format still prints its own form of an empty result.
TEST(ScanOutput, EmptyResults) {
  TempFolder appdata;
  fs::create_directories(appdata / "Google" / "Chrome" / "User Data");
  Env env = env_for(appdata.path());
  ProcessResult table = test::run_tabfinch({"scan"}, env);
  EXPECT_EQ(table.status, 0);
  EXPECT_EQ(table.out, "");
  EXPECT_EQ(table.err, "0 tabs\n");
  EXPECT_EQ(test::run_tabfinch({"scan", "--format", "json"}, env).out, "[]\n");
  EXPECT_EQ(test::run_tabfinch({"scan", "--format", "csv"}, env).out, "time;title;url;profile;current\r\n");
  test::run_tabfinch({"scan", "--format", "json", "--output", (appdata / "e.json").string()}, env);
  // As with filled exports, the file lacks the final newline that standard output has.
  EXPECT_EQ(read_text(appdata / "e.json"), "[]");
  EXPECT_EQ(test::run_tabfinch({"profiles"}, env).out, "");
}

TEST(ScanOutput, NamesTheFoldersLookedInOnlyWhenNoBrowserHasOne) {
  // Standard output and the status are those of an empty data folder.
  TempFolder home;
  fs::path appdata = home / "appdata";
  // The state is written to two places because the two environments below lead to different data
  // folders: one through LOCALAPPDATA, the other through the default below the home folder.
  test::write_update_state_checked_today(appdata);
  test::write_update_state_checked_today(home / ".local" / "share");
  const Env below_local_app_data = {{"LOCALAPPDATA", appdata.string()},
                                    {"APPDATA", std::nullopt},
                                    {"HOME", home.path().string()},
                                    {"TZ", "Europe/Berlin"}};
  const Env chromes_own_folder = {{"LOCALAPPDATA", std::nullopt},
                                  {"HOME", home.path().string()},
                                  {"XDG_CONFIG_HOME", std::nullopt},
                                  {"XDG_DATA_HOME", std::nullopt},
                                  {"TZ", "Europe/Berlin"}};
  // The line names every browser's folder, Chrome's first, each once.
  auto line_for = [&](const Env& env) {
    RootEnvironment roots;
    // Compares addresses, not contents, to tell the two environments apart. This works only while
    // callers pass on the original objects.
    if (&env == &below_local_app_data) roots.local_app_data = appdata;
    roots.home = home.path();
    std::string folders;
    // Takes the folder list from the program's own function, so a new browser needs no change
    // here. That Chrome's folder comes first is checked separately below.
    for (const fs::path& folder : missing_data_roots(PathRules::xdg, roots)) {
      folders += (folders.empty() ? "" : "; ") + folder.string();
    }
    return "No browser data folder at " + folders + "\n";
  };
  struct Case {
    // A reference, so that its address is still that of the environment defined above; a copy
    // would break the comparisons by address.
    const Env& env;
    fs::path root;
    std::vector<std::string> args;
    std::string out;
    std::string err;  // without the line naming the folders
  };
  const Case cases[] = {
      {below_local_app_data, appdata / "Google" / "Chrome" / "User Data", {"scan"}, "", "0 tabs\n"},
      {below_local_app_data, appdata / "Google" / "Chrome" / "User Data", {"scan", "--format", "json"}, "[]\n", ""},
      {below_local_app_data, appdata / "Google" / "Chrome" / "User Data",
       {"scan", "--format", "csv", "--profile", "Default"}, "time;title;url;profile;current\r\n", ""},
      {chromes_own_folder, home / ".config" / "google-chrome", {"scan", "--hours", "48"}, "", "0 tabs\n"},
      {below_local_app_data, appdata / "Google" / "Chrome" / "User Data", {"profiles"}, "", ""},
      {chromes_own_folder, home / ".config" / "google-chrome", {"profiles"}, "", ""},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    // Each case runs three times: with no browser folder, with Chrome's alone and with Edge's
    // alone. Only the first run may print the line with the folders; output, status and the rest
    // of standard error stay the same.
    ProcessResult missing = test::run_tabfinch(c.args, c.env);
    EXPECT_EQ(missing.status, 0) << joined << missing.err;
    EXPECT_EQ(missing.out, c.out) << joined;
    const std::string line = line_for(c.env);
    // The "; " after Chrome's folder shows that it is first in the list and that at least one more
    // follows.
    EXPECT_TRUE(line.starts_with("No browser data folder at " + c.root.string() + "; ")) << line;
    EXPECT_EQ(missing.err, line + c.err) << joined;

    fs::create_directories(c.root);
    ProcessResult present = test::run_tabfinch(c.args, c.env);
    EXPECT_EQ(present.status, 0) << joined << present.err;
    EXPECT_EQ(present.out, c.out) << joined;
    EXPECT_EQ(present.err, c.err) << joined;
    // Takes Chrome's folder away again, so that the next run really has Edge's alone; Edge's is
    // removed at the end for the same reason before the next case.
    fs::remove_all(c.root);

    // Another browser's folder alone is data too: nothing is said.
    const fs::path edge = &c.env == &below_local_app_data
                              ? appdata / "Microsoft" / "Edge" / "User Data"
                              : home / ".config" / "microsoft-edge";
    fs::create_directories(edge);
    ProcessResult other = test::run_tabfinch(c.args, c.env);
    EXPECT_EQ(other.status, 0) << joined << other.err;
    EXPECT_EQ(other.err, c.err) << joined;
    fs::remove_all(edge);
  }
}

// A --profile key that no profile has is named on standard error with the
// keys there are; standard output and the status stay those of the scan.
TEST(ScanOutput, UnknownProfileKeysNameTheKnownOnes) {
  TempFolder home;
  fs::path appdata = home / "appdata";
  test::copy_fixture_appdata(appdata);
  test::write_update_state_checked_today(appdata);
  const Env env = {{"LOCALAPPDATA", appdata.string()}, {"HOME", home.path().string()},
                   {"TZ", "Europe/Berlin"}};
  ProcessResult unknown =
      test::run_tabfinch({"scan", "--hours", "87600", "--format", "json", "--profile", "Work"}, env);
  EXPECT_EQ(unknown.status, 0) << unknown.err;
  EXPECT_EQ(unknown.out, "[]\n");
  EXPECT_EQ(unknown.err, "No Chrome profile has the key Work; the keys are Default, Profile 1\n");
  ProcessResult known = test::run_tabfinch(
      {"scan", "--hours", "87600", "--format", "json", "--profile", "Default"}, env);
  EXPECT_EQ(known.status, 0) << known.err;
  EXPECT_EQ(known.err, "");
  EXPECT_NE(known.out, "[]\n");

  // With Edge's profiles in the list the line names no single browser.
  fs::create_directories(appdata / "Microsoft" / "Edge");
  // The copy creates the last folder of the target but not its parents, which is why Edge's folder
  // is made first.
  fs::copy(appdata / "Google" / "Chrome" / "User Data", appdata / "Microsoft" / "Edge" / "User Data",
           fs::copy_options::recursive);
  ProcessResult both =
      test::run_tabfinch({"scan", "--hours", "87600", "--format", "json", "--profile", "Work"}, env);
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(both.err,
            "No browser profile has the key Work; the keys are Default, Profile 1, Edge:Default, "
            "Edge:Profile 1\n");
}

// The help speaks of Chrome while only Chrome's data is there, and of
// browsers once another browser's is; --format has its help too.
TEST(CommandLine, HelpNamesTheBrowsersWhoseDataIsThere) {
  TempFolder home;
  fs::path appdata = home / "appdata";
  // Empty folders are enough: the wording of the help depends on which data folders exist, not on
  // profiles in them.
  fs::create_directories(appdata / "Google" / "Chrome" / "User Data");
  test::write_update_state_checked_today(appdata);
  const Env env = {{"LOCALAPPDATA", appdata.string()}, {"HOME", home.path().string()}};
  struct Case {
    std::vector<std::string> args;
    std::string chrome;  // only Chrome's data
    std::string others;  // Edge's too
  } cases[] = {
      {{"--help"}, "Find and restore recently visited Chrome tabs.",
       "Find and restore recently visited browser tabs."},
      {{"--help"}, "List available Chrome profiles.", "List available browser profiles."},
      {{"scan", "--help"}, "Chrome profile key, e.g. Default; repeatable.",
       "Browser profile key, e.g. Default or Edge:Default; repeatable."},
      {{"scan", "--help"}, "Output: table (the default, on the terminal), json or csv.",
       "Output: table (the default, on the terminal), json or csv."},
      {{"apply", "--help"}, "Open matching tabs in the running Chrome session.",
       "Open matching tabs in the running session of their browser."},
  };
  // The order is fixed: Edge's folder is created in the second pass and stays, so the Chrome
  // wording has to be checked first.
  for (bool others : {false, true}) {
    if (others) fs::create_directories(appdata / "Microsoft" / "Edge" / "User Data");
    for (const Case& c : cases) {
      ProcessResult help = test::run_tabfinch(c.args, env);
      EXPECT_EQ(help.status, 0);
      EXPECT_THAT(help.out, HasSubstr(others ? c.others : c.chrome)) << c.args[0];
      if (others) {
        // Looks at the whole help text, so a leftover mention of Chrome in an option that has no
        // case here is found too.
        EXPECT_THAT(help.out, ::testing::Not(HasSubstr("Chrome"))) << c.args[0];
      }
    }
  }
}

// The table goes to the terminal: a file given for it is named as not written.
TEST(ScanOutput, TheTableSaysThatItIgnoresOutput) {
  TempFolder home;
  fs::path appdata = home / "appdata";
  fs::create_directories(appdata / "Google" / "Chrome" / "User Data");
  test::write_update_state_checked_today(appdata);
  const Env env = {{"LOCALAPPDATA", appdata.string()}, {"HOME", home.path().string()}};
  const fs::path file = home / "tabs.txt";
  // The table is chosen once by default and once by name, and the remark must appear in both
  // cases.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"scan", "--output", file.string()},
        std::vector<std::string>{"scan", "--format", "table", "--output", file.string()}}) {
    ProcessResult result = test::run_tabfinch(args, env);
    EXPECT_EQ(result.status, 0) << result.err;
    // The remark follows the count and does not change the status: the scan itself succeeded.
    EXPECT_EQ(result.err,
              "0 tabs\n--output was ignored: only --format json or csv write a file.\n");
    EXPECT_FALSE(fs::exists(file));
  }
  EXPECT_EQ(test::run_tabfinch({"scan"}, env).err, "0 tabs\n");
}

// One command line with its exit status and a piece of text expected on each stream. The texts are
// matched as substrings, so an empty one checks nothing.
struct ParserCase {
  std::vector<std::string> args;
  int status;
  std::string out_has;
  std::string err_has;
};

TEST(CommandLine, ParsesAsUsersTypeIt) {
  TempFolder appdata;
  fs::create_directories(appdata / "Google" / "Chrome" / "User Data");
  // Status 2 means the command line could not be parsed, status 1 that a parsed value was refused.
  // So "--hours x" ends with 2 but "--hours 0" with 1, and a number too long for 64 bits still
  // gets the range message. Options may be shortened while they stay unique: --dup and --dom work,
  // but --d fits both --duplicates and --domain.
  const ParserCase cases[] = {
      {{"--help"}, 0, "profiles", ""},
      {{"-h"}, 0, "Find and restore recently visited Chrome tabs.", ""},
      {{"--he"}, 0, "logger-status", ""},
      {{"scan", "-h"}, 0, "Look-back period in hours (1-87600, default: 24).", ""},
      {{"apply", "--help"}, 0, "If several Chrome windows exist, close all except the one with the most tabs.", ""},
      {{"native-host", "--help"}, 0, "--parent-window", ""},
      {{"scan", "--hour", "5"}, 0, "", "0 tabs"},
      {{"scan", "--hours=5", "--dup", "--dom", "--form", "csv"}, 0, "time;title", ""},
      {{"scan", "--d"}, 2, "", "ambiguous option: --d could match"},
      {{"scan", "--hours", "x"}, 2, "", "--hours"},
      {{"scan", "--hours"}, 2, "", "--hours"},
      {{"scan", "--format", "xml"}, 2, "", "xml"},
      {{"scan", "stray"}, 2, "", "stray"},
      {{"scan", "--bogus"}, 2, "", "--bogus"},
      {{"bogus"}, 2, "", "bogus"},
      {{"--hours", "5", "scan"}, 2, "", "--hours"},
      {{"profiles", "--hours", "5"}, 2, "", "--hours"},
      {{"scan", "--hours", "0"}, 1, "", "Error: hours must be between 1 and 87600\n"},
      {{"scan", "--hours", "-5"}, 1, "", "Error: hours must be between 1 and 87600\n"},
      {{"scan", "--hours", "87601"}, 1, "", "Error: hours must be between 1 and 87600\n"},
      {{"scan", "--hours", "99999999999999999999999"}, 1, "", "Error: hours must be between 1 and 87600\n"},
      {{"scan", "--hours", "87600", "--profile", "Default", "--profile", "Profile 1"}, 0, "", "0 tabs"},
  };
  for (const ParserCase& c : cases) {
    ProcessResult result = test::run_tabfinch(c.args, env_for(appdata.path()));
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(result.status, c.status) << joined << "\n" << result.err;
    EXPECT_THAT(result.out, HasSubstr(c.out_has)) << joined;
    EXPECT_THAT(result.err, HasSubstr(c.err_has)) << joined;
    // Parse errors begin with the usage line; the range errors with status 1 are not held to that.
    if (c.status == 2) {
      EXPECT_THAT(result.err, StartsWith("usage: Tabfinch")) << joined;
    }
  }
  // The hidden command stays out of the help listing.
  EXPECT_THAT(test::run_tabfinch({"--help"}, env_for(appdata.path())).out, ::testing::Not(HasSubstr("native-host")));
}

// `--version`, or a prefix of it, prints the program's name and version and
// ends at once: no command runs and the update check stays away.
TEST(CommandLine, VersionFlagPrintsNameAndVersion) {
  TempFolder appdata;
  // No update state: the gate, if it ran, would leave the identity and the state behind.
  const Env env = {{"LOCALAPPDATA", appdata.path().string()}, {"HOME", appdata.path().string()}};
  for (std::vector<std::string> args : {std::vector<std::string>{"--version"}, {"--vers"}}) {
    ProcessResult result = test::run_tabfinch(args, env);
    EXPECT_EQ(result.status, 0) << args[0];
    EXPECT_EQ(result.out, "tabfinch 0.2.0\n") << args[0];
    EXPECT_EQ(result.err, "") << args[0];
  }
  // Must come before the env_for call below, which writes update state into this same temporary
  // folder.
  EXPECT_FALSE(fs::exists(appdata / "Veskaro"));
  EXPECT_THAT(test::run_tabfinch({"--help"}, env_for(appdata.path())).out, HasSubstr("--version"));
  // Only the program level has it.
  ProcessResult scan = test::run_tabfinch({"scan", "--version"}, env_for(appdata.path()));
  // After a command name, --version is an unknown option, and the usage shown is that of scan, not
  // of the whole program.
  EXPECT_EQ(scan.status, 2);
  EXPECT_THAT(scan.err, StartsWith("usage: Tabfinch scan"));
}

TEST(CommandLine, WithoutLocalAppDataReadsChromesOwnFolder) {
  // Windows' "LOCALAPPDATA is not available" is checked with the path rules.
  TempFolder home;
  fs::path user_data = home / ".config" / "google-chrome";
  test::copy_fixture_user_data(user_data);
  // With neither LOCALAPPDATA nor XDG_DATA_HOME to go by, the program keeps its own state below
  // .local/share in the home folder.
  test::write_update_state_checked_today(home / ".local" / "share");
  // A variable without a value and one set to an empty string must both lead to Chrome's own
  // folder.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    Env env = {{"LOCALAPPDATA", value},
               {"HOME", home.path().string()},
               {"XDG_CONFIG_HOME", std::nullopt},
               {"XDG_DATA_HOME", std::nullopt},
               {"TZ", "Europe/Berlin"}};
    ProcessResult profiles = test::run_tabfinch({"profiles"}, env);
    EXPECT_EQ(profiles.status, 0) << profiles.err;
    EXPECT_EQ(profiles.out, "Default\tWork\t" + (user_data / "Default").string() + "\n" +
                                "Profile 1\tFamilie M\xC3\xBCller\t" + (user_data / "Profile 1").string() + "\n");
    ProcessResult scan = test::run_tabfinch({"scan", "--hours", "87600", "--format", "json"}, env);
    EXPECT_EQ(scan.status, 0) << scan.err;
    // The same 16 merged pages as in the scan through LOCALAPPDATA, since the fixture data is the
    // same.
    EXPECT_EQ(nlohmann::json::parse(scan.out).size(), 16u);
  }
}

// Chrome starts a native messaging host with the calling extension's origin as the first argument
// and may add others of its own. The host must therefore be chosen by that argument before normal
// parsing, which would reject "--bogus" with status 2.
TEST(CommandLine, AnExtensionOriginGoesStraightToTheHost) {
  // Nothing after the origin is parsed: no usage error however odd it is.
  TempFolder appdata;
  ProcessResult result =
      test::run_tabfinch({"chrome-extension://abcdefghijklmnop/", "--bogus", "x"}, env_for(appdata.path()), "");
  EXPECT_NE(result.status, 2);
  EXPECT_THAT(result.err, ::testing::Not(HasSubstr("usage:")));
}

}  // namespace
}  // namespace tabfinch
