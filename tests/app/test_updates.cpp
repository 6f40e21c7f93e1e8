/*
 * Tests the update check from its pure parts up to the finished program. Version comparison,
 * address building and the meaning of a stored state are tested as plain functions, with the
 * current time passed in. The daily check then runs against FakeServer, a scripted fetch, and is
 * judged by the returned status and by the exact text of the state file it leaves. The HTTPS
 * request runs against a local Python server that the tests share. The last group starts the
 * program as a child process on the real clock, so its stored states are dated relative to today.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "config.h"
#include "app/identity.h"
#include "testing/helpers.h"
#include "testing/update_state.h"
#include "app/updates_internal.h"
#include "support/json.h"

// Handed to posix_spawnp, so that the Python server inherits this process's environment.
extern char** environ;

namespace tabfinch {
namespace {

using test::TempFolder;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The time of day is added to midnight of the date, so an hour of 24 would roll into the next day
// instead of being refused.
Instant utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0, int us = 0) {
  using namespace std::chrono;
  return Instant(sys_days(year_month_day(year(y), month(m), day(d)))) + hours(hh) + minutes(mm) + seconds(ss) +
         microseconds(us);
}

void write_text(const fs::path& path, const std::string& text) {
  // The stream below does not create folders, so the parents must exist first. The stream is a
  // temporary that closes at the end of its statement, so the file is complete when this function
  // returns. Binary mode keeps "\n" as one byte on every platform.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// "Kind: message" of what `fn` throws, or "" when it returns.
template <typename Fn>
std::string failure_of(Fn fn) {
  try {
    fn();
  } catch (const std::exception& error) {
    // Kind and text in one string let a test pin both with one comparison. Tests that care only
    // about the kind look for "Kind: " at position 0. Something thrown that is not a
    // std::exception is not caught here and fails the test.
    return error_kind_name(error) + ": " + error.what();
  }
  return "";
}

// Derived from a fixed identifier, so tests that send the token and tests that expect it back see
// the same text.
const std::string TOKEN = installation_token("3f2b8c1e-7a4d-4e2f-9b6a-0c1d2e3f4a5b");

// ---- Versions and addresses -------------------------------------------------

TEST(Versions, ComparesNumericVersions) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  // Parts compare as numbers, so 0.10 is above 0.9, and a missing part counts as zero, so 0.2 and
  // 0.2.0 are equal and neither is newer. The 23-digit parts do not fit in 64 bits, so a
  // comparison through machine integers would fail here. Blanks around the version are ignored.
  const Case cases[] = {
      {"0.2.1", "0.2.0", true},  {"0.2", "0.2.0", false},   {"0.2.0", "0.2", false}, {"0.10", "0.9", true},
      {"1.02", "1.2", false},    {"1.2.0.1", "1.2", true},  {" 1.3 ", "1.2", true},  {"0.1.9", "0.2.0", false},
      {"99999999999999999999999.0", "99999999999999999999998.9", true},
      {"\xD9\xA1.\xD9\xA3", "1.2", true},  // Arabic-Indic digits 1.3
  };
  for (const Case& c : cases) EXPECT_EQ(is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  // Leading zeros go but a trailing zero part stays, so the equality of 0.2 and 0.2.0 has to come
  // from the comparison and not from this split.
  EXPECT_EQ(version_tuple(" 1.02.0 "), (std::vector<std::string>{"1", "2", "0"}));
}

TEST(Versions, RejectsWhatIsNotANumericVersion) {
  // Blanks are tolerated only around the whole version: "1 .2" is refused. The message quotes the
  // value as it was given, so the empty string shows up as ''.
  for (const char* value : {"1.0-beta", "", " ", "1..2", ".1", "1.", "v1.2", "1.2a", "1 .2", "-1.0", "+1"}) {
    EXPECT_EQ(failure_of([&] { version_tuple(value); }),
              std::string("ValueError: Invalid numeric version: '") + value + "'");
  }
}

TEST(UrlWithInstallationId, ReplacesTheParameterAndKeepsTheOthers) {
  struct Case {
    const char* url;
    const char* expected;
  };
  // Old installation_id parameters are removed wherever they stand, and the new one goes last but
  // before the fragment. The rest of the query is decoded and encoded again: a bare "c" becomes
  // "c=", an empty pair between two "&" disappears, %20 becomes "+", the malformed %zz becomes
  // %25zz, and the cut-off sequence %E2%82 becomes the replacement character %EF%BF%BD. The scheme
  // is lowercased while the host keeps its case.
  const Case cases[] = {
      {"https://h.example/v.json", "https://h.example/v.json?installation_id=TOK"},
      {"https://h.example/v.json?a=1&installation_id=old&b=&c&installation_id=x#frag",
       "https://h.example/v.json?a=1&b=&c=&installation_id=TOK#frag"},
      {"HTTPS://H.example/p?q=a+b%2Bc%20d&&e=%zz", "https://H.example/p?q=a+b%2Bc+d&e=%25zz&installation_id=TOK"},
      {"https://h.example/p?x=%C3%A9&y=\xC3\xA9&z=%E2%82#", "https://h.example/p?x=%C3%A9&y=%C3%A9&z=%EF%BF%BD&installation_id=TOK"},
      {"https://h.example?k=~_.-!", "https://h.example?k=~_.-%21&installation_id=TOK"},
  };
  for (const Case& c : cases) EXPECT_EQ(url_with_installation_id(c.url, "TOK"), c.expected) << c.url;
  EXPECT_EQ(url_with_installation_id(VERSIONS_URL, TOKEN), std::string(VERSIONS_URL) + "?installation_id=" + TOKEN);
  // The identifier is encoded as well, so a "&" inside it cannot start another parameter.
  EXPECT_EQ(url_with_installation_id("https://h.example/", "a b&c"), "https://h.example/?installation_id=a+b%26c");
}

TEST(UtcText, LeavesOutZeroMicroseconds) {
  // A time on the whole second has no fraction at all; otherwise the fraction has six digits, so
  // 500 microseconds read .000500.
  EXPECT_EQ(utc_micros_text(utc(2027, 3, 1, 10, 15, 30)), "2027-03-01T10:15:30Z");
  EXPECT_EQ(utc_micros_text(utc(2027, 3, 1, 10, 15, 30, 500)), "2027-03-01T10:15:30.000500Z");
  EXPECT_EQ(utc_micros_text(utc(1999, 12, 31, 23, 59, 59, 999999)), "1999-12-31T23:59:59.999999Z");
}

TEST(ParseManifest, TheBodyIsOneDocumentAndNothingMore) {
  // White space after the document, here CR LF, is still accepted.
  EXPECT_EQ(parse_manifest("{\"currentVersion\": \"9.1.0\"}\r\n")["currentVersion"], "9.1.0");
  // The explicit lengths keep the NUL bytes in the strings: the object is 27 characters long, so
  // 28 takes in the NUL and 32 the word after it. The last body is well-formed JSON, but its 300
  // nested arrays go deeper than the parser accepts, and it fails with the same message.
  const std::string bodies[] = {
      std::string("{\"currentVersion\": \"9.1.0\"}\0junk", 32),
      std::string("{\"currentVersion\": \"9.1.0\"}\0", 28),
      R"({"currentVersion": "9.1.0"} {})",
      R"({"currentVersion": "9.1.0", "x": )" + std::string(300, '[') + std::string(300, ']') + "}",
  };
  for (const std::string& body : bodies) {
    EXPECT_EQ(failure_of([&] { parse_manifest(body); }),
              "ValueError: Update manifest is not valid JSON")
        << body;
  }
}

// ---- Meaning of a stored state ----------------------------------------------------

TEST(EvaluateState, FollowsCalendarDaysAndTheGracePeriod) {
  struct Case {
    const char* state;
    Instant now;
    const char* status;
    // Days left before the version is blocked; nullopt when there is no newer version to count
    // for.
    std::optional<long long> days;
  };
  // Noon, so that a stamp from the same date lies before or after it without changing the count.
  const Instant d = utc(2027, 3, 1, 12);
  // Days left are the grace period minus the calendar days since detection. From 2026-12-02 to
  // 2027-03-01 is 89 days, which leaves 1 of 90; from 2026-12-01 it is 90, which blocks although
  // the last 24 hours are not over at 09:00. One minute across midnight already costs a day. A
  // missing, empty, zero or negative period means 90, and a detection date in the future still
  // gives 90 and not more.
  const Case cases[] = {
      {R"({})", d, "current", std::nullopt},
      {R"({"newerVersion": "0.2.0", "newerDetectedUtc": "2027-03-01T00:00:00Z"})", d, "current",
       std::nullopt},
      {R"({"newerVersion": "0.3", "newerDetectedUtc": ""})", d, "current", std::nullopt},
      {R"({"newerVersion": "0.3", "newerDetectedUtc": "2027-03-01T00:00:00Z"})", d,
       "update-available", 90},
      {R"({"newerVersion": "0.3", "newerDetectedUtc": "2027-02-28T23:59:00Z"})", utc(2027, 3, 1),
       "update-available", 89},
      {R"({"newerVersion": "0.3", "newerDetectedUtc": "2026-12-02T10:00:00Z"})", utc(2027, 3, 1, 9),
       "update-available", 1},
      {R"({"newerVersion": "0.3", "newerDetectedUtc": "2026-12-01T10:00:00Z"})", utc(2027, 3, 1, 9),
       "blocked", 0},
      {R"({"newerVersion": "0.3", "newerDetectedUtc": "2026-01-01T10:00:00Z"})", d, "blocked", 0},
      // The calendar date counts in the stamp's own offset (here 2027-02-28).
      {R"({"newerVersion": "0.3", "newerDetectedUtc": "2027-02-28T22:00:00-05:00"})", d,
       "update-available", 89},
      {R"({"newerVersion": "0.3", "newerDetectedUtc": "2027-02-22", "graceDays": 7})", d, "blocked",
       0},
      {R"({"newerVersion": "0.3", "newerDetectedUtc": "2027-02-23T08:00", "graceDays": "7"})", d,
       "update-available", 1},
      {R"({"newerVersion": "0.3", "newerDetectedUtc": "2027-02-23T08:00:00.5+01:00", "graceDays": 7.0})",
       d, "update-available", 1},
      {R"({"newerVersion": "0.3", "newerDetectedUtc": "2027-03-01T00:00:00Z", "graceDays": 0})", d,
       "update-available", 90},
      {R"({"newerVersion": "0.3", "newerDetectedUtc": "2027-03-01T00:00:00Z", "graceDays": null})",
       d, "update-available", 90},
      {R"({"newerVersion": "0.3", "newerDetectedUtc": "2027-03-01T00:00:00Z", "graceDays": ""})", d,
       "update-available", 90},
      // A state file written before negative periods were read as missing.
      {R"({"newerVersion": "0.3", "newerDetectedUtc": "2027-03-01T00:00:00Z", "graceDays": -5})", d,
       "update-available", 90},
      {R"({"newerVersion": "0.3", "newerDetectedUtc": "2027-04-01T00:00:00Z"})", d,
       "update-available", 90},
  };
  for (const Case& c : cases) {
    UpdateStatus status = evaluate_state(json::parse(c.state), "0.2.0", c.now);
    EXPECT_EQ(update_state_name(status.state), c.status) << c.state;
    EXPECT_EQ(status.days_remaining, c.days) << c.state;
    EXPECT_EQ(status.blocked(), std::string(c.status) == "blocked");
    // None of these states has a downloadUrl, so the built-in page is expected, even when the
    // version is current.
    EXPECT_EQ(status.download_url, DOWNLOAD_URL);
    // A stored newerVersion that is not above the running 0.2.0 is not reported: the second case
    // stores 0.2.0 itself and expects an empty text.
    EXPECT_EQ(status.latest_version, std::string(c.status) == "current" ? "" : "0.3") << c.state;
  }
}

TEST(EvaluateState, UsesOnlyHttpsDownloadPages) {
  auto url_of = [](const char* value) {
    // Everything but downloadUrl is valid and fixed, so the address alone decides the outcome.
    json state = {{"newerVersion", "0.3"}, {"newerDetectedUtc", "2027-03-01T00:00:00Z"}, {"downloadUrl", value}};
    return evaluate_state(state, "0.2.0", utc(2027, 3, 1)).download_url;
  };
  EXPECT_EQ(url_of("https://downloads.example.org/x"), "https://downloads.example.org/x");
  // An https scheme is not enough: a control character or a blank in the address also leads to the
  // built-in page. The command line prints this address to the terminal.
  for (const char* unsafe : {"", "file:///C:/Windows/System32/calc.exe", "C:\\evil.exe", "http://plain.example.org/",
                             "https://x.example.org/\x1b[2J", "https://x.example.org/a b"}) {
    EXPECT_EQ(url_of(unsafe), DOWNLOAD_URL) << unsafe;
  }
}

TEST(EvaluateState, StoredValuesThatCannotBeReadAreValueErrors) {
  // Each text is well-formed JSON with a single value that cannot be used. Dates are checked
  // against the calendar and the clock, so 30 February and hour 24 fail, and text after the zone
  // does too. The last period is too large for a 64-bit integer.
  const char* states[] = {
      R"({"newerVersion": "0.3-rc", "newerDetectedUtc": "2027-03-01T00:00:00Z"})",
      R"({"newerVersion": "0.3", "newerDetectedUtc": "yesterday"})",
      R"({"newerVersion": "0.3", "newerDetectedUtc": "2027-02-30T00:00:00Z"})",
      R"({"newerVersion": "0.3", "newerDetectedUtc": "2027-03-01T24:00:00Z"})",
      R"({"newerVersion": "0.3", "newerDetectedUtc": "2027-03-01T00:00:00Zulu"})",
      R"({"newerVersion": "0.3", "newerDetectedUtc": "2027-03-01T00:00:00Z", "graceDays": "ninety"})",
      R"({"newerVersion": "0.3", "newerDetectedUtc": "2027-03-01T00:00:00Z", "graceDays": [90]})",
      R"({"newerVersion": "0.3", "newerDetectedUtc": "2027-03-01T00:00:00Z", "graceDays": true})",
      // A stored period is a whole number; only the manifest's may have a fraction.
      R"({"newerVersion": "0.3", "newerDetectedUtc": "2027-03-01T00:00:00Z", "graceDays": 7.5})",
      R"({"newerVersion": "0.3", "newerDetectedUtc": "2027-03-01T00:00:00Z", "graceDays": -0.5})",
      R"({"newerVersion": "0.3", "newerDetectedUtc": "2027-03-01T00:00:00Z", "graceDays": 99999999999999999999})",
  };
  for (const char* state : states) {
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins with
    // ValueError". The wording after the kind is left open.
    EXPECT_EQ(failure_of([&] {
                evaluate_state(*parse_json_document(state), "0.2.0", utc(2027, 3, 2));
              }).rfind("ValueError: ", 0),
              0u)
        << state;
  }
}

// ---- The daily check with an injected clock and fetch -----------------------------

// Answers with the manifests (or failures) it is given, in turn, and counts calls.
struct FakeServer {
  // Functions rather than values, so that an entry can return a manifest or throw.
  std::vector<std::function<json()>> answers;
  // Also the index of the next answer. Resetting the server therefore means setting this to 0 and
  // clearing the answers together.
  int calls = 0;
  std::string last_url, last_identifier;
  double last_timeout = 0;

  ManifestFetch fetch() {
    // The returned function points back to this object, so the server must outlive it. check()
    // asks for a new one on each run.
    return [this](const std::string& url, const std::string& identifier, double timeout) {
      last_url = url;
      last_identifier = identifier;
      last_timeout = timeout;
      // The count goes up before the answer runs, so a request that fails is counted too. A
      // request beyond the prepared answers gets std::out_of_range from at() instead of a repeated
      // manifest.
      return answers.at(static_cast<std::size_t>(calls++))();
    };
  }
  void answer(json manifest) {
    answers.push_back([manifest] { return manifest; });
  }
  void fail(std::string message) {
    // The return type must be spelled out: a body that only throws would be deduced as void, which
    // does not fit a function returning json.
    answers.push_back([message]() -> json { throw NetworkError(message); });
  }
};

// GoogleTest builds a new fixture for each test, so each starts with an empty folder, no state
// file and an unused server. The running version is 0.2.0 throughout; a test moves time forward by
// passing a later moment to check().
class UpdateCheck : public ::testing::Test {
 protected:
  TempFolder folder;
  // Built from folder, which must stay declared above it. The parent folders are not created here,
  // so the first check that stores a state has to create them.
  fs::path state_path = folder.path() / "Veskaro" / "Tabfinch" / "update-state.json";
  FakeServer server;

  UpdateStatus check(Instant now) { return check_for_update("0.2.0", TOKEN, state_path, now, server.fetch()); }
  std::string file() { return test::read_text(state_path); }
};

// Builds the expected state file exactly as stored: two blanks of indent, a comma after each
// member but the last, and a line break at the end. Comparing whole texts also pins the order of
// the keys.
std::string lines(std::initializer_list<std::string> members) {
  std::string out = "{\n";
  std::size_t i = 0;
  // i is raised before the comparison, so it counts the current member: with three members the
  // third gives 3 < 3, which is false, and gets no comma.
  for (const std::string& m : members) out += "  " + m + (++i < members.size() ? ",\n" : "\n");
  return out + "}\n";
}

TEST_F(UpdateCheck, GracePeriodRunsFromTheFirstSightingAndEndsInABlock) {
  const std::string download = "\"downloadUrl\": \"" + std::string(DOWNLOAD_URL) + "\"";
  server.answer({{"currentVersion", "0.3.0"}});
  UpdateStatus first = check(utc(2027, 3, 1, 10, 15, 30, 500000));
  EXPECT_EQ(first.state, UpdateState::UPDATE_AVAILABLE);
  EXPECT_EQ(first.days_remaining, 90);
  EXPECT_EQ(first.latest_version, "0.3.0");
  EXPECT_EQ(first.download_url, DOWNLOAD_URL);
  EXPECT_EQ(first.error, "");
  EXPECT_EQ(server.last_url, VERSIONS_URL);
  EXPECT_EQ(server.last_identifier, TOKEN);
  EXPECT_EQ(server.last_timeout, 4.0);
  // The moment of the check appears twice because this is also the first sighting of 0.3.0. Later
  // checks move the first stamp and leave newerDetectedUtc alone.
  const std::string day1 = lines({R"("lastSuccessfulCheckDate": "2027-03-01")",
                                  R"("lastSuccessfulCheckUtc": "2027-03-01T10:15:30.500000Z")",
                                  R"("newerDetectedUtc": "2027-03-01T10:15:30.500000Z")",
                                  R"("newerVersion": "0.3.0")", R"("graceDays": 90)", download});
  EXPECT_EQ(file(), day1);

  // Later that UTC day: no request, nothing written, same result.
  fs::last_write_time(state_path, fs::last_write_time(state_path) - std::chrono::hours(1));
  // The file was dated back an hour so that a rewrite would show even if it fell within the
  // clock's resolution. The stamp is read back because the file system may round what was set.
  auto stamp = fs::last_write_time(state_path);
  UpdateStatus again = check(utc(2027, 3, 1, 23, 59, 59));
  // Still one: only one answer was prepared, and the stored date of the last success is today's.
  EXPECT_EQ(server.calls, 1);
  EXPECT_EQ(again.state, UpdateState::UPDATE_AVAILABLE);
  EXPECT_EQ(again.days_remaining, 90);
  EXPECT_EQ(file(), day1);
  EXPECT_EQ(fs::last_write_time(state_path), stamp);

  // D+89: the same release keeps its first-seen moment.
  server.answer({{"currentVersion", "0.3.0"}, {"requiredAfterDays", nullptr}, {"downloadUrl", ""}});
  // 1 March to 29 May is 30 + 30 + 29 = 89 days, which leaves 1.
  UpdateStatus day89 = check(utc(2027, 5, 29, 8));
  EXPECT_EQ(day89.state, UpdateState::UPDATE_AVAILABLE);
  EXPECT_EQ(day89.days_remaining, 1);
  EXPECT_EQ(file(), lines({R"("lastSuccessfulCheckDate": "2027-05-29")", R"("lastSuccessfulCheckUtc": "2027-05-29T08:00:00Z")",
                           R"("newerDetectedUtc": "2027-03-01T10:15:30.500000Z")", R"("newerVersion": "0.3.0")",
                           R"("graceDays": 90)", download}));

  // D+90: blocked.
  server.answer({{"currentVersion", "0.3.0"}});
  // One second into the UTC day is enough. Less than 90 times 24 hours have passed since 10:15:30
  // on 1 March, but the dates are 90 days apart.
  UpdateStatus day90 = check(utc(2027, 5, 30, 0, 0, 1));
  EXPECT_EQ(day90.state, UpdateState::BLOCKED);
  EXPECT_TRUE(day90.blocked());
  EXPECT_EQ(day90.days_remaining, 0);

  // D+91 without network: still blocked, with the error; the date of the last success stays.
  server.fail("Could not connect to server");
  UpdateStatus offline = check(utc(2027, 5, 31, 7));
  EXPECT_EQ(offline.state, UpdateState::BLOCKED);
  EXPECT_EQ(offline.error, "NetworkError: Could not connect to server");
  // The failure adds its two keys at the end and leaves the others as the last success wrote them.
  // The block is worked out from those stored values, so going offline does not lift it.
  const std::string blocked_offline =
      lines({R"("lastSuccessfulCheckDate": "2027-05-30")", R"("lastSuccessfulCheckUtc": "2027-05-30T00:00:01Z")",
             R"("newerDetectedUtc": "2027-03-01T10:15:30.500000Z")", R"("newerVersion": "0.3.0")", R"("graceDays": 90)",
             download, R"("lastError": "NetworkError: Could not connect to server")",
             R"("lastAttemptUtc": "2027-05-31T07:00:00Z")"});
  EXPECT_EQ(file(), blocked_offline);
  // ... so the next run that day tries again.
  server.fail("Could not connect to server");
  EXPECT_EQ(check(utc(2027, 5, 31, 8)).state, UpdateState::BLOCKED);
  // Six checks and five requests: the second check on 1 March made none, while both failed
  // attempts on 31 May did.
  EXPECT_EQ(server.calls, 5);

  // The running version is the newest again: back to current, the four keys go.
  server.answer({{"currentVersion", "0.2.0"}});
  UpdateStatus current = check(utc(2027, 6, 1, 9));
  EXPECT_EQ(current.state, UpdateState::CURRENT);
  EXPECT_EQ(current.latest_version, "");
  EXPECT_EQ(current.days_remaining, std::nullopt);
  // A success removes lastError too, but lastAttemptUtc stays and still names the last failed
  // attempt.
  EXPECT_EQ(file(), lines({R"("lastSuccessfulCheckDate": "2027-06-01")", R"("lastSuccessfulCheckUtc": "2027-06-01T09:00:00Z")",
                           R"("lastAttemptUtc": "2027-05-31T08:00:00Z")"}));
}

TEST_F(UpdateCheck, ADifferentNewerReleaseRestartsTheCount) {
  server.answer({{"currentVersion", "0.3.0"}});
  check(utc(2027, 3, 1, 10));
  server.answer({{"currentVersion", "0.4.0"}, {"requiredAfterDays", 90}});
  // 30 days after the first sighting of 0.3.0. Had the old moment been kept, 60 days would be left
  // instead of 90.
  UpdateStatus status = check(utc(2027, 3, 31, 11));
  EXPECT_EQ(status.state, UpdateState::UPDATE_AVAILABLE);
  EXPECT_EQ(status.days_remaining, 90);
  EXPECT_EQ(status.latest_version, "0.4.0");
  json state = json::parse(file());
  EXPECT_EQ(state["newerDetectedUtc"], "2027-03-31T11:00:00Z");
  // Keys set again keep their places.
  std::vector<std::string> keys;
  // json is the ordered variant here, so items() yields the keys in the order of the file and not
  // sorted by name.
  for (const auto& [key, value] : state.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"lastSuccessfulCheckDate", "lastSuccessfulCheckUtc", "newerDetectedUtc",
                                            "newerVersion", "graceDays", "downloadUrl"}));
}

TEST_F(UpdateCheck, GracePeriodFromTheManifest) {
  struct Case {
    json required;
    long long grace;
  };
  // Numbers and numeric strings are both read, and a fraction is cut off, so 7.9 becomes 7.
  const Case cases[] = {{7, 7}, {0, 90}, {"7", 7}, {" 12 ", 12}, {7.9, 7}, {"", 90}, {nullptr, 90},
                        // Below 1 day there would be no grace period at all.
                        {-1.5, 90}, {-7, 90}, {"-3", 90}, {0.5, 90}};
  for (const Case& c : cases) {
    // Without removing the state, the date stored by the previous case would count as today's
    // check and the new manifest would never be fetched.
    fs::remove(state_path);
    server = FakeServer{};
    server.answer({{"currentVersion", "1.0"}, {"requiredAfterDays", c.required}});
    check(utc(2027, 3, 1));
    EXPECT_EQ(json::parse(file())["graceDays"], c.grace) << c.required.dump();
  }
  // requiredAfterDays 7: blocked from day D+7 on.
  fs::remove(state_path);
  server = FakeServer{};
  // Three equal answers, because the three checks below fall on three different days and each
  // makes its own request.
  server.answer({{"currentVersion", "1.0"}, {"requiredAfterDays", 7}});
  server.answer({{"currentVersion", "1.0"}, {"requiredAfterDays", 7}});
  server.answer({{"currentVersion", "1.0"}, {"requiredAfterDays", 7}});
  EXPECT_EQ(check(utc(2027, 3, 1, 23)).days_remaining, 7);
  EXPECT_EQ(check(utc(2027, 3, 7)).state, UpdateState::UPDATE_AVAILABLE);
  // Detected on 1 March, so 7 March is 6 days later with 1 left, and 8 March is day 7. The block
  // starts at midnight, although the detection was at 23:00.
  EXPECT_EQ(check(utc(2027, 3, 8)).state, UpdateState::BLOCKED);
  // A negative period does not block on the first check.
  fs::remove(state_path);
  server = FakeServer{};
  server.answer({{"currentVersion", "1.0"}, {"requiredAfterDays", -30}});
  UpdateStatus first = check(utc(2027, 3, 1));
  // Taken literally, -30 would have ended the period before the first check; it is stored as the
  // default instead.
  EXPECT_EQ(first.state, UpdateState::UPDATE_AVAILABLE);
  EXPECT_EQ(first.days_remaining, 90);
}

TEST_F(UpdateCheck, AManifestFailureKeepsWhatWasAlreadySet) {
  // The version is usable and only the period is not. The newer version is recorded before the
  // period is read, so the failure leaves newerVersion and newerDetectedUtc in place but no
  // graceDays or downloadUrl.
  server.answer({{"currentVersion", "0.3.0"}, {"requiredAfterDays", "ninety"}});
  UpdateStatus status = check(utc(2027, 3, 1, 10));
  EXPECT_EQ(status.state, UpdateState::UPDATE_AVAILABLE);
  // graceDays was never stored, so the default of 90 applies.
  EXPECT_EQ(status.days_remaining, 90);
  EXPECT_EQ(status.error, "ValueError: Invalid grace period: \"ninety\"");
  EXPECT_EQ(file(), lines({R"("lastSuccessfulCheckDate": "2027-03-01")", R"("lastSuccessfulCheckUtc": "2027-03-01T10:00:00Z")",
                           R"("newerDetectedUtc": "2027-03-01T10:00:00Z")", R"("newerVersion": "0.3.0")",
                           R"("lastError": "ValueError: Invalid grace period: \"ninety\"")",
                           R"("lastAttemptUtc": "2027-03-01T10:00:00Z")"}));
  // The day counts as checked.
  check(utc(2027, 3, 1, 11));
  // The date of the last success was set before the failure, so the second check of that day does
  // not ask again.
  EXPECT_EQ(server.calls, 1);
}

TEST_F(UpdateCheck, WithoutNetworkAndWithoutANewerVersionTheResultIsUnavailable) {
  // The unknown key must survive the rewrite. The date is two days old, so the check is due.
  write_text(state_path, "{\n  \"custom\": [1, 2],\n  \"lastSuccessfulCheckDate\": \"2027-02-27\"\n}\n");
  server.fail("Could not resolve host: updates.tabfinch.example");
  UpdateStatus status = check(utc(2027, 3, 1, 6));
  // Nothing stored says that a newer version exists, and no manifest arrived to say that there is
  // none, so the result is neither available nor current.
  EXPECT_EQ(status.state, UpdateState::UNAVAILABLE);
  EXPECT_FALSE(status.blocked());
  EXPECT_EQ(status.error, "NetworkError: Could not resolve host: updates.tabfinch.example");
  // The file is written anew in the usual layout, which spreads the array over several lines.
  EXPECT_EQ(file(), "{\n  \"custom\": [\n    1,\n    2\n  ],\n  \"lastSuccessfulCheckDate\": \"2027-02-27\",\n"
                    "  \"lastError\": \"NetworkError: Could not resolve host: updates.tabfinch.example\",\n"
                    "  \"lastAttemptUtc\": \"2027-03-01T06:00:00Z\"\n}\n");
  // 0.2 equals the running 0.2.0. The request goes out on the same day because the failed attempt
  // did not set the date of the last success.
  server.answer({{"currentVersion", "0.2"}});
  EXPECT_EQ(check(utc(2027, 3, 1, 7)).state, UpdateState::CURRENT);
  EXPECT_EQ(server.calls, 2);
}

TEST_F(UpdateCheck, UnreadableStateFilesCountAsEmpty) {
  // In order: valid JSON that is not an object, a document that breaks off, a byte order mark in
  // front, and a byte that is not valid UTF-8.
  for (std::string content : {std::string("[1]"), std::string("{\"a\": "), std::string("\xEF\xBB\xBF{}"),
                              std::string("{\"x\": \"\xFF\"}")}) {
    write_text(state_path, content);
    EXPECT_EQ(read_state(state_path), json::object()) << content;
  }
  fs::remove(state_path);
  EXPECT_EQ(read_state(state_path), json::object());
}

TEST_F(UpdateCheck, FailuresToStoreTheStateReachTheCaller) {
  // The state's folder is a file.
  write_text(folder.path() / "Veskaro" / "Tabfinch", "x");
  server.answer({{"currentVersion", "0.3"}});
  server.fail("offline");
  // Unlike a network failure, a failure to write is not turned into a status with an error text:
  // it leaves the check as an exception.
  EXPECT_EQ(failure_of([&] { check(utc(2027, 3, 1)); }).rfind("OsError: ", 0), 0u);
  fs::remove(folder.path() / "Veskaro" / "Tabfinch");
}

TEST_F(UpdateCheck, AStateThatCannotBeInterpretedCountsAsUnreadable) {
  // Checked today, but a stored value cannot be interpreted: rather than every
  // command failing until tomorrow, the state counts as empty and is replaced.
  const char* corrupt[] = {
      R"({"lastSuccessfulCheckDate": "2027-03-01", "newerVersion": "0.3", "newerDetectedUtc": "soon"})",
      R"({"lastSuccessfulCheckDate": "2027-03-01", "newerVersion": "0.3", "newerDetectedUtc": "2027-03-01T00:00:00Z", "graceDays": 7.5})",
      R"({"lastSuccessfulCheckDate": "2027-03-01", "newerVersion": "0.3-x", "newerDetectedUtc": "2027-03-01T00:00:00Z"})",
  };
  for (const char* content : corrupt) {
    write_text(state_path, content);
    // Both are reset together, since calls picks the next entry of answers.
    server.calls = 0;
    server.answers.clear();
    server.answer({{"currentVersion", "0.3"}});
    // The stored detection moment is gone with the rest of the state, so this check counts as the
    // first sighting and the full 90 days are left.
    UpdateStatus status = check(utc(2027, 3, 1, 5));
    EXPECT_EQ(server.calls, 1) << content;
    EXPECT_EQ(update_state_name(status.state), "update-available") << content;
    EXPECT_EQ(status.days_remaining, 90) << content;
    // An hour later the replaced state is readable and dated today, so no second request is made.
    EXPECT_EQ(update_state_name(check(utc(2027, 3, 1, 6)).state), "update-available") << content;
    EXPECT_EQ(server.calls, 1) << content;
  }
  // Without the server the result is "unavailable", and the next run tries again.
  write_text(state_path, corrupt[0]);
  server.calls = 0;
  server.answers.clear();
  server.fail("offline");
  EXPECT_EQ(update_state_name(check(utc(2027, 3, 1, 7)).state), "unavailable");
  // The stored file no longer holds the value that could not be read, even though no manifest came
  // in to replace it.
  EXPECT_EQ(json::parse(file()).count("newerDetectedUtc"), 0u);
}

TEST_F(UpdateCheck, ManifestDownloadPagesMustBeHttps) {
  // An unusable address does not make the manifest fail: the version still counts, and the
  // built-in page is both returned and stored.
  server.answer({{"currentVersion", "0.3"}, {"downloadUrl", "file:///C:/Windows/System32/calc.exe"}});
  EXPECT_EQ(check(utc(2027, 3, 1)).download_url, DOWNLOAD_URL);
  EXPECT_EQ(json::parse(file())["downloadUrl"], DOWNLOAD_URL);
  // Checked on the next day, because a second check on 1 March would not fetch this manifest.
  server.answer({{"currentVersion", "0.3"}, {"downloadUrl", "https://downloads.example.org/tabfinch"}});
  EXPECT_EQ(check(utc(2027, 3, 2)).download_url, "https://downloads.example.org/tabfinch");
}

// ---- The request against a local HTTPS server -------------------------------------

class LocalServer : public ::testing::Test {
 protected:
  // Started by the first test, not in SetUpTestSuite: a failure there would
  // mark the tests skipped, and a server that cannot start must fail them.
  void SetUp() override {
    if (base_.empty()) start_server();
    // An ASSERT that fails inside start_server() leaves only that function, so this one is needed
    // to keep the test body from running without a server.
    ASSERT_FALSE(base_.empty()) << "the local HTTPS server did not start";
  }
  // Makes a certificate, starts the Python server with it and waits for the file that holds its
  // port. base_ is set as the last step, so a non-empty base_ means that the server is up.
  static void start_server() {
    if (folder_ != nullptr) return;  // an earlier start failed
    // Set before any step that can fail, so a failed start is not repeated by later tests, which
    // would each wait again. TearDownTestSuite() deletes it.
    folder_ = new TempFolder();
    const fs::path& dir = folder_->path();
    auto made = test::run_process("/usr/bin/env",
                                  {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                   "-nodes", "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(),
                                   "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string script = std::string(TABFINCH_SOURCE_DIR) + "/tests/data/update_server.py";
    // Named variables, because argv below points into their buffers and they must live until the
    // process has been started.
    std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string(),
                port_file = (dir / "port").string();
    std::vector<char*> argv = {const_cast<char*>("python3"), script.data(), cert.data(), key.data(), port_file.data(),
                               nullptr};
    ASSERT_EQ(posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ), 0);
    // Waits at most 200 times 50 ms, which is 10 seconds, and ends as soon as the port file
    // exists.
    for (int i = 0; i < 200 && !fs::exists(dir / "port"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(dir / "port")) << "the local HTTPS server did not start";
    base_ = "https://127.0.0.1:" + test::read_text(dir / "port");
  }
  static void TearDownTestSuite() {
    // pid_ stays 0 when no server was started, and kill() with 0 would signal the whole process
    // group, this test program included.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Waits for the server to end, so that no zombie is left and its folder is not deleted while
      // it runs.
      waitpid(pid_, nullptr, 0);
    }
    delete folder_;
  }

  // The local server must be reached directly, whatever proxy the machine sets.
  test::ScopedEnv no_proxy1{"https_proxy", std::nullopt}, no_proxy2{"HTTPS_PROXY", std::nullopt},
      no_proxy3{"all_proxy", std::nullopt}, no_proxy4{"ALL_PROXY", std::nullopt}, no_proxy5{"no_proxy", "*"};

  // Goes through the real request with the test's certificate as trust anchor. Being static, it
  // can be called from lambdas that capture nothing.
  static json get(const std::string& path, double timeout = 4.0) {
    return request_manifest(base_ + path, TOKEN, timeout, folder_->path() / "cert.pem");
  }

  // Static because one server serves all tests of this suite, while GoogleTest creates a new
  // fixture object for each.
  static inline TempFolder* folder_ = nullptr;
  static inline pid_t pid_ = 0;
  static inline std::string base_;
};

TEST_F(LocalServer, AnswersAndFailuresOfTheManifestRequest) {
  struct Case {
    std::string path;
    std::string failure;  // "" for success
  };
  // The largest accepted body is 262144 bytes; one more is refused. A 204 is reported by its
  // status and not as an empty body. The last two rows give only the kind, since the text after it
  // is not fixed here.
  const Case cases[] = {
      {"/ok", ""},
      {"/size/262144", ""},
      {"/redirect", ""},
      {"/status/404", "RuntimeError: Update server returned HTTP 404"},
      {"/status/500", "RuntimeError: Update server returned HTTP 500"},
      {"/status/204", "RuntimeError: Update server returned HTTP 204"},
      {"/body/empty", "ValueError: Update manifest is empty or too large"},
      {"/size/262145", "ValueError: Update manifest is empty or too large"},
      {"/size/5000000", "ValueError: Update manifest is empty or too large"},
      {"/body/invalid-utf8", "ValueError: Update manifest is not valid UTF-8"},
      {"/body/invalid-json", "ValueError: Update manifest is not valid JSON"},
      {"/body/bom", "ValueError: Update manifest is not valid JSON"},
      {"/body/array", "ValueError: Update manifest does not contain currentVersion"},
      {"/body/no-version", "ValueError: Update manifest does not contain currentVersion"},
      {"/body/number-version", "ValueError: Update manifest does not contain currentVersion"},
      {"/body/null-version", "ValueError: Update manifest does not contain currentVersion"},
      {"/body/beta-version", "ValueError: Invalid numeric version: '1.0-beta'"},
      {"/redirect-http", "NetworkError: "},
      {"/loop", "NetworkError: "},
  };
  for (const Case& c : cases) {
    std::string failure = failure_of([&] {
      json manifest = get(c.path);
      // A failed EXPECT does not throw, so it is reported by itself and failure_of() still returns
      // "".
      EXPECT_EQ(manifest["currentVersion"], "9.1.0") << c.path;
    });
    if (c.failure.empty()) {
      EXPECT_EQ(failure, "") << c.path;
    } else {
      // Only the beginning is compared, which lets a row leave out the end of the message.
      EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << c.path << ": " << failure;
    }
  }
}

TEST_F(LocalServer, SendsTheTokenAndTheTwoHeaders) {
  json echo = get("/echo");
  EXPECT_EQ(echo["path"], "/echo?installation_id=" + TOKEN);
  EXPECT_EQ(echo["accept"], "application/json");
  EXPECT_EQ(echo["userAgent"], "Tabfinch");
  // A redirect is followed to the address the server names, without adding the token again; the
  // Accept header is sent again.
  json redirected = get("/redirect");
  EXPECT_EQ(redirected["path"], "/echo?from=redirect");
  EXPECT_EQ(redirected["accept"], "application/json");
}

TEST_F(LocalServer, RefusesPlainHttpAndUntrustedServers) {
  std::string plain = "http" + base_.substr(5) + "/ok";
  EXPECT_EQ(failure_of([&] { request_manifest(plain, TOKEN); }), "ValueError: Update manifests must use HTTPS");
  // The scheme is recognised in any case. The ValueError, rather than a NetworkError, shows that
  // the address itself was refused.
  EXPECT_EQ(failure_of([&] { request_manifest("HTTP://127.0.0.1:1/ok", TOKEN); }),
            "ValueError: Update manifests must use HTTPS");
  // Without the test's own certificate as trust anchor the server is not trusted.
  EXPECT_EQ(failure_of([&] { request_manifest(base_ + "/ok", TOKEN); }).rfind("NetworkError: ", 0), 0u);
}

TEST_F(LocalServer, GivesUpOnAServerThatStalls) {
  // The second argument is the timeout in seconds, lowered from the default of 4 to keep the test
  // short. Whatever detail follows the common beginning of the message is left open.
  EXPECT_EQ(failure_of([] { get("/stall", 1.0); }).rfind("NetworkError: Update request timed out", 0), 0u);
  EXPECT_EQ(failure_of([] { get("/stall-body", 1.0); }).rfind("NetworkError: Update request timed out", 0), 0u);
}

TEST_F(LocalServer, GivesUpOnARequestThatNeverEnds) {
  // Each step makes progress well within the stall limit, but the whole
  // request, redirects included, does not end within the deadline.
  auto slow = [](const std::string& path) {
    // 1.0 is the stall limit and 2.0 the deadline for the whole request, both in seconds; the
    // deadline appears in the message as 2000 ms.
    return failure_of(
        [&] { request_manifest(base_ + path, TOKEN, 1.0, folder_->path() / "cert.pem", 2.0); });
  };
  const std::string expected =
      "NetworkError: Update request timed out: not finished within 2000 ms";
  EXPECT_EQ(slow("/trickle"), expected);
  EXPECT_EQ(slow("/slow-redirect/8"), expected);
  // A request that ends within the deadline is unaffected.
  EXPECT_EQ(slow("/slow-redirect/1"), "");
}

TEST_F(LocalServer, ReservedHostsAreNeverLookedUp) {
  // No certificate is passed because no connection is made. The message has the form of an
  // ordinary failed lookup, so callers need no special case.
  EXPECT_EQ(failure_of([] { request_manifest(std::string(VERSIONS_URL), TOKEN); }),
            "NetworkError: Could not resolve host: " + std::string(config::UPDATE_HOST));
  // The host is cut out of the address before it is judged: the user name, the port, the final dot
  // and the capitals are gone in the message, which names updates.example.
  EXPECT_EQ(failure_of([] { request_manifest("https://user@Updates.Example.:443/x", TOKEN); }),
            "NetworkError: Could not resolve host: updates.example");
  EXPECT_EQ(failure_of([] { request_manifest("https://a.invalid/x", TOKEN); }),
            "NetworkError: Could not resolve host: a.invalid");
}

TEST_F(LocalServer, TheCheckThroughTheRealRequest) {
  TempFolder state_folder;
  fs::path state_path = state_folder.path() / "update-state.json";
  auto via = [&](const std::string& path) -> ManifestFetch {
    // Ignores the address that the check passes in and asks the local server for path instead,
    // while the identifier and timeout go through unchanged. path is copied, since the function
    // outlives the call to via(); base_ and folder_ are static and need no capture.
    return [path](const std::string&, const std::string& identifier, double timeout) {
      return request_manifest(base_ + path, identifier, timeout, folder_->path() / "cert.pem");
    };
  };
  UpdateStatus status = check_for_update("0.2.0", TOKEN, state_path, utc(2027, 3, 1, 9), via("/body/full"));
  EXPECT_EQ(status.state, UpdateState::UPDATE_AVAILABLE);
  // The 7 days come from the served manifest and replace the default of 90.
  EXPECT_EQ(status.days_remaining, 7);
  EXPECT_EQ(status.download_url, "https://downloads.example.org/tabfinch");

  // A manifest that fails validation changes nothing but the error fields.
  fs::remove(state_path);
  status = check_for_update("0.2.0", TOKEN, state_path, utc(2027, 3, 1, 9), via("/body/beta-version"));
  EXPECT_EQ(status.state, UpdateState::UNAVAILABLE);
  // No date of a last success is stored, so the next check asks again. That differs from a bad
  // grace period, where the version was already accepted and the day counts as checked.
  EXPECT_EQ(test::read_text(state_path),
            lines({R"("lastError": "ValueError: Invalid numeric version: '1.0-beta'")",
                   R"("lastAttemptUtc": "2027-03-01T09:00:00Z")"}));
}

// ---- The update gate of the command line -----------------------------------------

std::string today_utc() {
  std::string text = utc_micros_text(now_utc());
  // The first ten characters are the date, as in 2027-03-01, which is the form of
  // lastSuccessfulCheckDate.
  return text.substr(0, 10);
}

// Runs the program as a child process whose data and home folders are temporary, so it neither
// reads nor changes the stores of the user who runs the tests. The program uses the real clock,
// which is why store() dates its check with today_utc().
class UpdateGate : public ::testing::Test {
 protected:
  TempFolder local, home;
  fs::path state_path = local.path() / "Veskaro" / "Tabfinch" / "update-state.json";

  // An empty Chrome data folder, so that the commands say nothing of a missing one.
  void SetUp() override { fs::create_directories(local.path() / "Google" / "Chrome" / "User Data"); }

  test::ProcessResult run(const std::vector<std::string>& args) {
    return test::run_tabfinch(args, {{"LOCALAPPDATA", local.path().string()}, {"HOME", home.path().string()}});
  }
  // A state checked today, so that the gate makes no request.
  void store(const std::string& newer, const std::string& detected) {
    // No graceDays is written, so the default of 90 applies and the detected moment alone decides
    // between announced and blocked. The values are pasted in without escaping and must not
    // contain quotes or backslashes.
    write_text(state_path, "{\n  \"lastSuccessfulCheckDate\": \"" + today_utc() + "\",\n  \"newerVersion\": \"" + newer +
                               "\",\n  \"newerDetectedUtc\": \"" + detected +
                               "\",\n  \"downloadUrl\": \"https://downloads.example.org/tabfinch\"\n}\n");
  }
};

TEST_F(UpdateGate, ABlockedVersionRefusesEveryCommandButTheNativeHost) {
  // Detected years ago, so the 90 days are over whatever today's date is.
  store("0.9.0", "2020-01-01T00:00:00Z");
  std::string before = test::read_text(state_path);
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"profiles"}, {"scan"}, {"scan", "--hours", "0", "--format", "json"}, {"apply"}, {"apply", "--yes"},
           {"logger-status"}}) {
    auto result = run(args);
    // Status 6 is the gate's own, apart from the 1 of a failed command and the 2 of a usage error,
    // so a caller can tell a block from either.
    EXPECT_EQ(result.status, 6) << args[0];
    EXPECT_EQ(result.err, "Tabfinch 0.9.0 is required: https://downloads.example.org/tabfinch\n") << args[0];
    EXPECT_EQ(result.out, "") << args[0];
  }
  // Six refused commands have left the file byte for byte as it was.
  EXPECT_EQ(test::read_text(state_path), before);
  // Chrome starts a native host with the extension's origin as first argument, so that form must
  // pass the gate without the word native-host, whatever follows it.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"native-host"}, {"native-host", "chrome-extension://abc/", "--parent-window", "1234"},
           {"chrome-extension://abc/", "anything", "--at-all"}}) {
    auto result = run(args);
    // Only the gate's status and notice are ruled out; how the host itself ends is not fixed here.
    EXPECT_NE(result.status, 6) << args[0];
    EXPECT_EQ(result.err.find("is required"), std::string::npos) << args[0];
  }
  // Usage errors and help end before the gate.
  EXPECT_EQ(run({"scan", "--hours", "x"}).status, 2);
  EXPECT_EQ(run({"--help"}).status, 0);
}

TEST_F(UpdateGate, AnAvailableUpdateIsAnnouncedAndTheCommandRuns) {
  store("0.9.0", today_utc() + "T00:00:00Z");
  auto result = run({"profiles"});
  EXPECT_EQ(result.status, 0);
  std::smatch match;
  // regex_match must cover the whole error output, so the notice has to be the only line. 89 is
  // allowed because midnight UTC may pass between store() and the program's own look at the clock.
  EXPECT_TRUE(std::regex_match(result.err, match,
                               std::regex("Tabfinch 0\\.9\\.0 is available; mandatory in (90|89) days: "
                                          "https://downloads\\.example\\.org/tabfinch\n")))
      << result.err;
  auto scan = run({"scan", "--hours", "0"});
  EXPECT_EQ(scan.status, 1);  // the command ran and rejected the hours
  EXPECT_NE(scan.err.find("is available; mandatory in"), std::string::npos);
  EXPECT_NE(scan.err.find("\nError: "), std::string::npos) << scan.err;
}

TEST_F(UpdateGate, CurrentAndUnavailableStatesPrintNothing) {
  // 0.1.0 was stored long ago but is below the running version, so the expired period does not
  // matter.
  store("0.1.0", "2020-01-01T00:00:00Z");
  auto current = run({"profiles"});
  EXPECT_EQ(current.status, 0);
  EXPECT_EQ(current.err, "");

  // No state: the development build's reserved host fails at once, without a notice.
  fs::remove(state_path);
  auto unavailable = run({"profiles"});
  EXPECT_EQ(unavailable.status, 0);
  EXPECT_EQ(unavailable.err, "");
  json state = json::parse(test::read_text(state_path));
  EXPECT_EQ(state["lastError"], "NetworkError: Could not resolve host: " + std::string(config::UPDATE_HOST));
  // The failed check still writes the file, but without a date, so the next command tries again.
  EXPECT_FALSE(state.contains("lastSuccessfulCheckDate"));
  std::string identifier = read_file_id(local.path() / "Veskaro" / "Tabfinch" / "installation-id.txt");
  // The length of a UUID in text form: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(identifier.size(), 36u);
  run({"profiles"});
  // The second run must reuse the stored identifier instead of making a new one.
  EXPECT_EQ(read_file_id(local.path() / "Veskaro" / "Tabfinch" / "installation-id.txt"), identifier);
}

TEST_F(UpdateGate, FailuresToStoreTheIdentityOrStateEndTheCommand) {
  // A file where the vendor folder belongs, so neither the identifier nor the state can be stored.
  write_text(local.path() / "Veskaro", "not a folder");
  auto no_identity = run({"profiles"});
  EXPECT_EQ(no_identity.status, 1);
  EXPECT_EQ(no_identity.err.rfind("Error: ", 0), 0u) << no_identity.err;
  fs::remove(local.path() / "Veskaro");

  // This also creates the folder around it, so the identifier can be stored and only the state
  // fails.
  fs::create_directories(state_path);  // a folder where the state file belongs
  auto no_state = run({"logger-status"});
  EXPECT_EQ(no_state.status, 1);
  EXPECT_EQ(no_state.err.rfind("Error: ", 0), 0u) << no_state.err;

  // fs::remove deletes a folder only while it is empty; the path must be free before the file
  // below can be written.
  fs::remove(state_path);
  write_text(state_path, "{\"lastSuccessfulCheckDate\": \"" + today_utc() +
                             "\", \"newerVersion\": \"0.9\", \"newerDetectedUtc\": \"later\"}");
  // A state that cannot be interpreted counts as unreadable: the command runs
  // (the request to the development host fails) and the file is replaced.
  auto bad_state = run({"profiles"});
  EXPECT_EQ(bad_state.status, 0) << bad_state.err;
  EXPECT_EQ(bad_state.err, "");
  // The unreadable value is gone from the file, so the next run does not meet it again.
  EXPECT_EQ(test::read_text(state_path).find("later"), std::string::npos);
}

TEST_F(UpdateGate, AStateCheckedTodayKeepsTheGateQuietAndUnchanged) {
  test::write_update_state_checked_today(local.path());
  std::string before = test::read_text(state_path);
  auto result = run({"profiles"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // Unchanged text shows that a check already made today leads to no write.
  EXPECT_EQ(test::read_text(state_path), before);
}

TEST_F(UpdateGate, WithoutLocalAppDataTheStoresLiveBelowTheHomeFolder) {
  // Windows' fallbacks (AppData\Local, the home folder) are checked with the path rules.
  auto result = test::run_tabfinch({"profiles"}, {{"LOCALAPPDATA", std::nullopt},
                                                  {"HOME", home.path().string()},
                                                  {"XDG_CONFIG_HOME", std::nullopt},
                                                  {"XDG_DATA_HOME", std::nullopt}});
  // The unset variables keep the machine's own settings from deciding where the stores go, which
  // leaves HOME as the base.
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");  // no Chrome folder, no profiles
  fs::path vendor = home.path() / ".local" / "share" / "Veskaro" / "Tabfinch";
  EXPECT_TRUE(fs::exists(vendor / "installation-id.txt"));
  // The state file is there even without a stored state to begin with, since a failed check
  // records its error as well.
  EXPECT_TRUE(fs::exists(vendor / "update-state.json"));
}

}  // namespace
}  // namespace tabfinch
