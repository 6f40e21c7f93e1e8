// The cross-built libraries of the Windows build, linked the way the program
// links them and exercised the way it uses them: SQLite and SQLiteCpp on a
// file, ICU's normalisation, case mapping and character properties, curl's
// TLS backend and protocols, zlib on a gzip member, and the two header-only
// libraries. The program's own title patterns run in the comparison of the
// whole program (scripts/windows-exe-tests.sh).
// Built and run under Wine by scripts/build-windows-deps.sh --smoke.
// Ends with the line "N passed, M failed".

// curl.h brings winsock2.h, which must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <curl/curl.h>
#include <sqlite3.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <zlib.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Shared by all tests: run() sets the name, check() does the counting, and main() turns the totals
// into the last line and the exit code.
int passed = 0;
int failed = 0;
std::string current_test;

// A failure is counted and printed, but the test goes on, so the lines after a failed check still
// run.
void check(bool ok, const char* expression, int line, const std::string& detail = {}) {
  if (ok) {
    ++passed;
    return;
  }
  ++failed;
  std::printf("FAILED %s: line %d: %s %s\n", current_test.c_str(), line, expression,
              detail.c_str());
  // Flushed at once, so the message survives if a later library call crashes the process.
  std::fflush(stdout);
}

// The cast lets pointers and masked flag bits serve as conditions.
#define CHECK(expr) check(static_cast<bool>(expr), #expr, __LINE__)
// Each argument is bound once, so a call with effects, such as sqlite3_step(), runs only once
// although its value is both compared and shown.
#define CHECK_EQ(a, b)                                             \
  do {                                                             \
    const auto& actual_ = (a);                                     \
    const auto& expected_ = (b);                                   \
    check(actual_ == expected_, #a " == " #b, __LINE__,            \
          "[" + show(actual_) + "] vs [" + show(expected_) + "]"); \
  } while (0)

std::string show(const std::string& s) { return s; }
// Needed for string literals: without it they would pick the template below, and std::to_string()
// takes no pointer.
std::string show(const char* s) { return s; }
template <typename Number>
std::string show(Number v) {
  return std::to_string(v);
}

// Runs one test; an exception counts as a failure instead of ending the run.
template <typename Fn>
void run(const char* name, Fn fn) {
  current_test = name;
  try {
    fn();
  } catch (const std::exception& e) {
    // The line is 0 because the place of the throw is not known. The rest of that test is skipped,
    // and the next test still runs.
    check(false, "no exception", 0, e.what());
  }
}

std::filesystem::path temp_folder() {
  wchar_t buffer[MAX_PATH + 1];
  // The returned length leaves out the terminating null, so the string built from it holds the
  // path alone.
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  auto folder = std::filesystem::path(std::wstring(buffer, n)) /
                (L"deps_smoke_" + std::to_wstring(GetCurrentProcessId()));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);  // left by an earlier run that failed
  std::filesystem::create_directories(folder);
  return folder;
}

// Generic form gives forward slashes, which the file: URI below needs. Going through UTF-8 keeps
// characters that the narrow Windows code page might lack.
std::string utf8(const std::filesystem::path& p) {
  std::u8string s = p.generic_u8string();
  return std::string(s.begin(), s.end());
}

// --- SQLite and SQLiteCpp

void test_sqlite(const std::filesystem::path& folder) {
  // 1 means the library was built in serialized mode.
  CHECK_EQ(sqlite3_threadsafe(), 1);
  // getOriginName() in test_sqlitecpp() depends on this option.
  CHECK(sqlite3_compileoption_used("ENABLE_COLUMN_METADATA"));
  CHECK(sqlite3_compileoption_used("USE_URI"));

  // A non-ASCII folder name: the file name must reach Windows as UTF-16.
  auto path = folder / L"h\u00e9llo \u00fc.sqlite";
  sqlite3* db = nullptr;
  // Creates the database that test_sqlitecpp() opens later, so this test must run first.
  CHECK_EQ(
      sqlite3_open_v2(utf8(path).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
      SQLITE_OK);
  char* error = nullptr;
  // The literal is split before the "e" because a hex escape takes in every hex digit that
  // follows: \x9fe would be read as one character. The fts5 table makes the script fail if that
  // module is not built in.
  int rc = sqlite3_exec(db,
                        "CREATE TABLE urls(id INTEGER PRIMARY KEY, url TEXT, title TEXT);"
                        "INSERT INTO urls(url, title) VALUES('https://example.org/', 'Example'),"
                        " ('https://example.com/a', 'Stra\xc3\x9f"
                        "e');"
                        "CREATE VIRTUAL TABLE words USING fts5(text);"
                        "INSERT INTO words VALUES('tabs and windows');",
                        nullptr, nullptr, &error);
  CHECK_EQ(rc, SQLITE_OK);
  if (error) {
    std::printf("  %s\n", error);
    // The message was allocated by SQLite, so it goes back through sqlite3_free().
    sqlite3_free(error);
  }
  sqlite3_stmt* stmt = nullptr;
  // Text compares byte by byte here, so "S" (0x53) beats "E" (0x45) and the maximum is the title
  // with the non-ASCII letter.
  CHECK_EQ(sqlite3_prepare_v2(db, "SELECT count(*), max(title) FROM urls", -1, &stmt, nullptr),
           SQLITE_OK);
  CHECK_EQ(sqlite3_step(stmt), SQLITE_ROW);
  CHECK_EQ(sqlite3_column_int(stmt, 0), 2);
  // Copied into a string because SQLite's pointer ends with the statement.
  CHECK_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1))),
           "Stra\xc3\x9f"
           "e");
  sqlite3_finalize(stmt);
  CHECK_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM words WHERE words MATCH 'windows'", -1,
                              &stmt, nullptr),
           SQLITE_OK);
  CHECK_EQ(sqlite3_step(stmt), SQLITE_ROW);
  CHECK_EQ(sqlite3_column_int(stmt, 0), 1);
  sqlite3_finalize(stmt);
  // Closing reports SQLITE_BUSY while a statement is still open, so this also checks that both
  // were finalized.
  CHECK_EQ(sqlite3_close(db), SQLITE_OK);
  // Looks the file up by its wide name, which fails if SQLite created it under a garbled one.
  CHECK(std::filesystem::is_regular_file(path));
}

void test_sqlitecpp(const std::filesystem::path& folder) {
  auto path = folder / L"h\u00e9llo \u00fc.sqlite";
  // Read-only through a file: URI, as the program opens browser databases.
  std::string uri = "file:///" + utf8(path) + "?mode=ro";
  // A space becomes "%20", which holds no space itself, so searching again from the same position
  // moves on and the loop ends.
  for (std::size_t at = uri.find(' '); at != std::string::npos; at = uri.find(' ', at)) {
    uri.replace(at, 1, "%20");
  }
  SQLite::Database db(uri, SQLite::OPEN_READONLY | SQLite::OPEN_URI);
  SQLite::Statement query(db, "SELECT url, title FROM urls WHERE id = ?");
  // Parameters count from 1, columns from 0. The first row inserted into the empty table got id 1.
  query.bind(1, 1);
  CHECK(query.executeStep());
  CHECK_EQ(query.getColumn(0).getString(), "https://example.org/");
  CHECK_EQ(std::string(query.getColumn(1).getOriginName()), "title");
  // Stays false if the DELETE goes through, so the check fails when the connection turns out to be
  // writable.
  bool refused = false;
  try {
    db.exec("DELETE FROM urls");
  } catch (const SQLite::Exception&) {
    refused = true;
  }
  CHECK(refused);

  SQLite::Database writable(utf8(folder / L"second.sqlite"),
                            SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  writable.exec("CREATE TABLE t(v TEXT)");
  // Rolls back in its destructor unless commit() was reached, for instance when an insert throws.
  SQLite::Transaction transaction(writable);
  SQLite::Statement insert(writable, "INSERT INTO t VALUES(?)");
  for (const char* v : {"a", "b", "c"}) {
    insert.bind(1, v);
    insert.exec();
    // A statement that has run must be reset before it takes a new value.
    insert.reset();
  }
  transaction.commit();
  CHECK_EQ(writable.execAndGet("SELECT group_concat(v, '') FROM t").getString(), "abc");
}

// --- ICU

std::u16string from_utf8(const std::string& s) {
  // UTF-16 never needs more units than UTF-8 needs bytes, so the byte count plus one for the
  // terminator is enough.
  std::u16string out(s.size() + 1, u'\0');
  int32_t n = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &n,
                       s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  // A visible marker makes the comparison in the caller fail instead of hiding the error.
  if (U_FAILURE(status)) return u"<error>";
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string to_utf8(const std::u16string& s) {
  // One UTF-16 unit takes at most three UTF-8 bytes; a surrogate pair takes four for its two
  // units.
  std::string out(s.size() * 3 + 1, '\0');
  int32_t n = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n,
                     reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()),
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return "<error>";
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// One of ICU's UTF-16 case mappings, applied to UTF-8 text.
template <typename Map>
std::string case_mapped(const std::string& s, Map map) {
  std::u16string src = from_utf8(s);
  // A case mapping can lengthen text, up to three units for one, so the buffer is sized for that
  // and cut to the returned length afterwards.
  std::u16string out(src.size() * 3 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = map(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                  reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), &status);
  if (U_FAILURE(status)) return std::string("<") + u_errorName(status) + ">";
  out.resize(static_cast<std::size_t>(n));
  return to_utf8(out);
}

// Full folding, which may change the length: one sharp s becomes "ss".
std::string fold_case(const std::string& s) {
  return case_mapped(s, [](UChar* dest, int32_t capacity, const UChar* src, int32_t length, UErrorCode* status) {
    return u_strFoldCase(dest, capacity, src, length, U_FOLD_CASE_DEFAULT, status);
  });
}

std::string lower(const std::string& s) {
  return case_mapped(s, [](UChar* dest, int32_t capacity, const UChar* src, int32_t length, UErrorCode* status) {
    return u_strToLower(dest, capacity, src, length, "", status);
  });
}

std::string nfkc(const std::string& s) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance, so it must not be deleted.
  const icu::Normalizer2* norm = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return std::string("<") + u_errorName(status) + ">";
  icu::UnicodeString out = norm->normalize(icu::UnicodeString::fromUTF8(s), status);
  if (U_FAILURE(status)) return std::string("<") + u_errorName(status) + ">";
  std::string result;
  out.toUTF8String(result);
  return result;
}

void test_icu_text() {
  // These are compatibility mappings: plain NFC would leave both the ligature and the circled
  // digit as they are.
  CHECK_EQ(nfkc("\xef\xac\x81\xe2\x91\xa0"), "fi1");  // U+FB01 U+2460
  CHECK_EQ(nfkc("\xef\xbc\xa1\xe3\x80\x80"), "A ");   // fullwidth A, ideographic space
  CHECK_EQ(fold_case("Stra\xc3\x9f"
                     "e"),
           "strasse");                                                          // Straße
  // Folding ignores position, so both sigmas become the same letter. Lowercasing would end the
  // word with the final form instead.
  CHECK_EQ(fold_case("\xce\xa3\xce\x91\xce\xa3"), "\xcf\x83\xce\xb1\xcf\x83");  // ΣΑΣ
  // The last letter becomes "i" plus a combining dot (U+0307), so three characters turn into four.
  CHECK_EQ(lower("\xc3\x80"
                 "B\xc4\xb0"),
           "\xc3\xa0"
           "bi\xcc\x87");                                // ÀBİ, root rules
  CHECK_EQ(u_charType(0x0967), U_DECIMAL_DIGIT_NUMBER);  // DEVANAGARI DIGIT ONE
  CHECK_EQ(u_charDigitValue(0x0967), 1);
  CHECK_EQ(u_charType(0x2460), U_OTHER_NUMBER);  // circled one: not a digit
  CHECK_EQ(u_charType(0x0915), U_OTHER_LETTER);
  // Invalid UTF-8 is replaced, not refused.
  CHECK(from_utf8("a\xff"
                  "b") ==
        u"a\uFFFD"
        "b");
  // A character outside the BMP passes through a surrogate pair and must come back as the same
  // four bytes.
  std::string round;
  icu::UnicodeString::fromUTF8("\xf0\x9f\x99\x82 ok").toUTF8String(round);
  CHECK_EQ(round, "\xf0\x9f\x99\x82 ok");
}

// --- curl

void test_curl() {
  // Comes before the other curl calls; its counterpart at the end follows the release of the easy
  // handle.
  CHECK_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // The field is null in a build without TLS, and a std::string must not be made from null.
  std::string ssl = info->ssl_version ? info->ssl_version : "";
  CHECK(ssl.find("Schannel") != std::string::npos);
  std::vector<std::string> protocols;
  for (const char* const* p = info->protocols; *p; ++p) protocols.emplace_back(*p);
  std::string joined;
  for (const std::string& p : protocols) joined += p + " ";
  // The whole list is compared, so an extra protocol fails as surely as a missing one. The loop
  // leaves the trailing space.
  CHECK_EQ(joined, "http https ");
  CHECK(info->features & CURL_VERSION_SSL);
  CHECK(info->features & CURL_VERSION_LIBZ);
  CHECK(info->features & CURL_VERSION_ASYNCHDNS);
  std::printf("  curl %s, %s, zlib %s\n", info->version, ssl.c_str(),
              info->libz_version ? info->libz_version : "-");

  CURL* easy = curl_easy_init();
  CHECK(easy != nullptr);
  // The options are only stored; no transfer is started, so the test needs no network.
  CHECK_EQ(curl_easy_setopt(easy, CURLOPT_URL, "https://example.invalid/"), CURLE_OK);
  // curl refuses a protocol name that the build does not support, so the result code matters here.
  CHECK_EQ(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https"), CURLE_OK);
  curl_easy_cleanup(easy);
  curl_global_cleanup();
}

// --- zlib

void test_zlib() {
  // gzip member of "tabfinch gzip member\n", made by another implementation.
  const unsigned char member[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x2b,
                                  0x49, 0x4c, 0x4a, 0xcb, 0xcc, 0x4b, 0xce, 0x50, 0x48, 0xaf, 0xca,
                                  0x2c, 0x50, 0xc8, 0x4d, 0xcd, 0x4d, 0x4a, 0x2d, 0xe2, 0x02, 0x00,
                                  0xe9, 0x00, 0x80, 0x06, 0x15, 0x00, 0x00, 0x00};
  // Zeroed allocator fields make zlib use its default allocation functions.
  z_stream zs{};
  // Adding 16 to the window bits (15 + 16 = 31) makes zlib expect a gzip header and trailer rather
  // than its own format.
  CHECK_EQ(inflateInit2(&zs, 16 + MAX_WBITS), Z_OK);
  char out[64] = {};
  zs.next_in = const_cast<unsigned char*>(member);
  zs.avail_in = sizeof member;
  zs.next_out = reinterpret_cast<unsigned char*>(out);
  zs.avail_out = sizeof out;
  // One call is enough because all the input is present and the 21 bytes of output fit into 64.
  // Z_STREAM_END comes only after the checksum and length in the trailer have matched.
  CHECK_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  CHECK_EQ(std::string(out, zs.total_out), "tabfinch gzip member\n");
  inflateEnd(&zs);
}

// --- Header-only libraries

void test_headers() {
  auto j = nlohmann::json::parse(R"({"tag_name": "v1.2.3", "n": [1, 2]})");
  CHECK_EQ(j.at("tag_name").get<std::string>(), "v1.2.3");
  CHECK_EQ(j.at("n").size(), 2u);

  CLI::App app{"deps_smoke"};
  std::string profile;
  app.add_option("--profile", profile);
  // False says that the string holds arguments only, with no program name in front. A parse error
  // would throw and be counted by run().
  app.parse("--profile Default", false);
  CHECK_EQ(profile, "Default");
}

}  // namespace

int main() {
  std::filesystem::path folder = temp_folder();
  // The order matters for the first two tests, which share the folder and a database file.
  run("sqlite", [&] { test_sqlite(folder); });
  run("sqlitecpp", [&] { test_sqlitecpp(folder); });
  run("icu text", test_icu_text);
  run("curl", test_curl);
  run("zlib", test_zlib);
  run("header-only", test_headers);
  std::error_code ignored;
  // The tests' database objects are gone by now, which matters because Windows may refuse to
  // delete open files. A failure to delete does not change the result.
  std::filesystem::remove_all(folder, ignored);
  std::printf("%d passed, %d failed\n", passed, failed);
  // The exit code lets a calling script see a failure without reading the output.
  return failed == 0 ? 0 : 1;
}
