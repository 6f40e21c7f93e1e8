/*
 * Drives the native messaging host, in process and as a real process, and checks its framing, its
 * replies, its exit codes and what it leaves in the archive. frame() puts a four-byte length
 * before a JSON body, the bytes go to run_host_loop through string streams or to the built program
 * through pipes, and replies() splits the output back into bodies. The HostLoop tests mostly use
 * fake_store, so they need no database, while the process tests point TABFINCH_ARCHIVE_PATH at a
 * temporary file. That file is then read with read_archived_tabs or with plain SQL. HostChild
 * serves the tests that must kill a host midway, and SnapshotsThroughTheHost those that follow
 * tabs from one snapshot to the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "archive/native_host_internal.h"
#include "support/errors.h"
#include "support/time.h"
#include "testing/helpers.h"
#include "archive/tab_archive.h"

namespace tabfinch {
namespace {

using json = nlohmann::json;
using test::TempFolder;
namespace fs = std::filesystem;

// The length goes out lowest byte first, whatever the byte order of the machine: 10 becomes 0A 00
// 00 00. The shift binds tighter than the mask, so each term picks out one byte.
std::string header(std::uint32_t size) {
  return {static_cast<char>(size & 0xFF), static_cast<char>(size >> 8 & 0xFF), static_cast<char>(size >> 16 & 0xFF),
          static_cast<char>(size >> 24 & 0xFF)};
}

// The length counts bytes, not characters, and the body is not checked, so broken UTF-8 and broken
// JSON can be framed as well.
std::string frame(std::string_view body) { return header(static_cast<std::uint32_t>(body.size())) + std::string(body); }

// Splits framed replies; fails the test on a broken frame.
std::vector<std::string> replies(const std::string& out) {
  std::vector<std::string> list;
  std::size_t at = 0;
  while (at < out.size()) {
    EXPECT_GE(out.size() - at, 4u);
    // EXPECT_GE records a failure but does not leave the function; without this break the four
    // length bytes would be read past the end of the string.
    if (out.size() - at < 4) break;
    // Going through unsigned char matters where char is signed: a length byte of 0x90 would
    // otherwise widen to 0xFFFFFF90 and spoil the three other bytes in the OR.
    auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(out[at + k])); };
    std::uint32_t size = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
    EXPECT_LE(at + 4 + size, out.size());
    // With a length that runs past the end, substr gives what is there, and the step below then
    // moves past out.size(), so the loop still ends.
    list.push_back(out.substr(at + 4, size));
    at += 4 + size;
  }
  return list;
}

// A store that answers with the message's "n" member and fails on "fail".
nlohmann::ordered_json fake_store(const json& message) {
  // The message chooses the error text itself, which lets a test send any string through the
  // loop's error reply.
  if (message.contains("fail")) throw ValueError(message["fail"].get<std::string>());
  // ordered_json keeps members in the order they are set, so the reply can be compared as text
  // with literals such as OK1.
  nlohmann::ordered_json reply;
  reply["status"] = "ok";
  reply["tabs"] = message.value("n", 0);
  return reply;
}

// What one run of the loop gave: its return value, which is the host's exit code, and the reply
// bodies without their length prefixes.
struct LoopResult {
  int status;
  std::vector<std::string> replies;
};

// The whole input is there from the start and its end stops the loop, so the call needs no thread.
// Output is split after the loop has returned.
LoopResult run_loop(const std::string& input, const SnapshotStore& store = fake_store) {
  std::istringstream in(input);
  std::ostringstream out;
  int status = run_host_loop(in, out, store);
  return {status, replies(out.str())};
}

// Replies are compared byte for byte, so the order of members and the absence of spaces are part
// of what is checked.
const std::string OK1 = R"({"status":"ok","tabs":1})";
const std::string INVALID_SIZE = R"({"status":"error","error":"invalid message size"})";
const std::string NOT_OBJECT = R"({"status":"error","error":"message must be an object"})";

// The exit code tells where the input stopped: 0 between two messages, 1 inside a length, 2 at a
// length of zero or above the limit, 3 inside a body. Messages answered before the damage keep
// their replies. A whole message that is not an object is no framing damage: it gets an error
// reply and the loop goes on.
TEST(HostLoop, FramingAndExitCodes) {
  struct Case {
    const char* name;
    std::string input;
    int status;
    std::vector<std::string> replies;
  };
  // The object takes 7 bytes and spaces fill the rest, so the body is exactly MAX_MESSAGE_BYTES
  // long. JSON allows white space after the value, so it still parses.
  std::string max_body = R"({"n":1})" + std::string(MAX_MESSAGE_BYTES - 7, ' ');
  // Strings holding zero bytes are built with an explicit length, since a plain literal would end
  // at the first one. A bad length gets a reply before the loop stops, a cut length or body gets
  // none, and what follows a bad length is not read as another message.
  const Case cases[] = {
      {"empty input", "", 0, {}},
      {"two bytes of a length", std::string("\x05\x00", 2), 1, {}},
      {"three bytes of a length", frame(R"({"n":1})") + std::string("\x05\x00\x00", 3), 1, {OK1}},
      {"length zero", std::string(4, '\0') + "garbage", 2, {INVALID_SIZE}},
      {"length above the limit", header(MAX_MESSAGE_BYTES + 1) + "{}", 2, {INVALID_SIZE}},
      {"length 0xFFFFFFFF", std::string(4, '\xFF'), 2, {INVALID_SIZE}},
      {"length exactly at the limit", frame(max_body), 0, {OK1}},
      {"short body", header(10) + "{}", 3, {}},
      {"short body after a message", frame(R"({"n":1})") + header(10), 3, {OK1}},
      {"array, then a message", frame("[]") + frame(R"({"n":1})"), 0, {NOT_OBJECT, OK1}},
      {"three messages in order", frame(R"({"n":1})") + frame(R"({"n":2})") + frame(R"({"n":3})"), 0,
       {OK1, R"({"status":"ok","tabs":2})", R"({"status":"ok","tabs":3})"}},
      {"a string", frame(R"("text")"), 0, {NOT_OBJECT}},
  };
  for (const Case& c : cases) {
    LoopResult result = run_loop(c.input);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.replies, c.replies) << c.name;
  }
}

TEST(HostLoop, MalformedMessagesGetAnErrorAndTheLoopGoesOn) {
  // Each body has a correct length, so the loop can take it whole and find the next frame, however
  // broken the content is. The good message sent after it proves that the stream is still in step.
  const std::string bodies[] = {
      "\xFF\xFE{}",                        // not UTF-8
      "{\"a\":\"\xC3\"}",                  // cut UTF-8 sequence
      "{\"a\":\"\xED\xA0\x80\"}",          // encoded surrogate
      "{",                                  // not JSON
      "{} {}",                              // trailing data
      "{\"a\":1,}",                         // trailing comma
      "\"\\ud800\"",                        // lone surrogate escape
      std::string(100000, '[') + std::string(100000, ']'),  // nesting far beyond any real message
      "{\"fail\":\"store failed\"}",
  };
  for (const std::string& body : bodies) {
    LoopResult result = run_loop(frame(body) + frame(R"({"n":1})"));
    EXPECT_EQ(result.status, 0) << body.substr(0, 40);
    // This is an ASSERT because both replies are indexed below.
    ASSERT_EQ(result.replies.size(), 2u) << body.substr(0, 40);
    // Parsing throws on invalid JSON, so this also shows that the error text was escaped properly,
    // even when the message held bytes that are not UTF-8.
    json reply = json::parse(result.replies[0]);
    EXPECT_EQ(reply["status"], "error");
    EXPECT_FALSE(reply["error"].get<std::string>().empty());
    // rfind with position 0 looks at the very start and nowhere else, which makes it a prefix
    // test. The error text itself is left open.
    EXPECT_EQ(result.replies[0].rfind(R"({"status":"error","error":")", 0), 0u) << result.replies[0];
    EXPECT_EQ(result.replies[1], OK1);
  }
}

// Messages at the size limit made of many small values: each is parsed in one
// pass over the bytes (a parser that rescans the enclosing container after
// each value took minutes on the first of these).
TEST(HostLoop, WideMessagesAtTheSizeLimitAreParsedInOnePass) {
  // Repeats the item until one more, with its comma, would no longer leave room for the tail, so
  // the result comes close to the limit and does not pass it. An item of two bytes adds three per
  // round. The first one follows a bracket and takes no comma, though the size check counts one.
  auto filled = [](std::string head, std::string_view item, std::string tail) {
    std::string body = std::move(head);
    while (body.size() + item.size() + 1 + tail.size() <= MAX_MESSAGE_BYTES) {
      if (body.back() != '[') body += ',';
      body += item;
    }
    return body + tail;
  };
  // The "n" member stands in each head, so fake_store answers OK1 as it does for a small message.
  // The last two bodies put the long list inside further containers: one list of windows, or eight
  // nested arrays.
  const std::string bodies[] = {
      filled(R"({"n":1,"tabs":[)", "{}", "]}"),
      filled(R"({"n":1,"tabs":[)", "[]", "]}"),
      filled(R"({"n":1,"windows":[{"tabs":[)", R"({"u":0})", "]}]}"),
      filled(R"({"n":1,"deep":[[[[[[[[)", "{}", "]]]]]]]]}"),
  };
  for (const std::string& body : bodies) {
    ASSERT_LE(body.size(), MAX_MESSAGE_BYTES);
    LoopResult result = run_loop(frame(body) + frame(R"({"n":1})"));
    EXPECT_EQ(result.status, 0) << body.substr(0, 40);
    EXPECT_EQ(result.replies, (std::vector<std::string>{OK1, OK1})) << body.substr(0, 40);
  }
  // Depth is still limited: exactly at the limit passes, one more is refused.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The object around the arrays is a level of its own, so MAX_MESSAGE_DEPTH - 1 arrays reach the
  // limit exactly, and the next message goes one level past it.
  LoopResult at_limit = run_loop(frame(R"({"n":1,"a":)" + nested(MAX_MESSAGE_DEPTH - 1) + "}"));
  EXPECT_EQ(at_limit.replies, std::vector<std::string>{OK1});
  LoopResult beyond = run_loop(frame(R"({"n":1,"a":)" + nested(MAX_MESSAGE_DEPTH) + "}"));
  ASSERT_EQ(beyond.replies.size(), 1u);
  EXPECT_THAT(beyond.replies[0], ::testing::HasSubstr("nested too deeply"));
}

TEST(HostLoop, ErrorTextsAreCutToThreeHundredCharacters) {
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += "\xC3\xA9";  // é, written as it is
  LoopResult result = run_loop(frame(json{{"fail", long_text}}.dump()));
  ASSERT_EQ(result.replies.size(), 1u);
  // Each é takes two bytes, so 300 characters are 600 bytes of the 800 sent. A cut counted in
  // bytes would keep just 150 of them, and one at an odd byte would split a character.
  EXPECT_EQ(result.replies[0], R"({"status":"error","error":")" + long_text.substr(0, 600) + "\"}");

  // Control characters and quotes are escaped, nothing else.
  result = run_loop(frame(json{{"fail", "a\"b\\c\nd\x01"}}.dump()));
  EXPECT_EQ(result.replies[0], R"({"status":"error","error":"a\"b\\c\nd\u0001"})");
}

TEST(HostLoop, StoresRealSnapshots) {
  TempFolder dir;
  fs::path db = dir / "archive.sqlite";
  SnapshotStore store = [&](const json& message) { return record_snapshot(message, db); };
  // The new tab page is not archived, which is why the expected reply counts one tab out of two.
  json snapshot = {{"profileId", "p"},
                   {"eventId", "e1"},
                   {"tabs", json::array({{{"url", "https://a.example/"}}, {{"url", "chrome://newtab"}}})}};
  // Lacks the eventId, so record_snapshot refuses it and the loop must still reach the message
  // after it.
  json invalid = {{"profileId", "p"}, {"tabs", json::array()}};
  // The same event is sent twice. The second time it is answered with ok and 0 tabs, so a sender
  // may repeat a message without storing it again.
  LoopResult result = run_loop(frame(snapshot.dump()) + frame(invalid.dump()) + frame(snapshot.dump()), store);
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.replies,
              ::testing::ElementsAre(OK1, R"({"status":"error","error":"profileId, eventId and tabs are required"})",
                                     R"({"status":"ok","tabs":0})"));
  // The snapshot carries no timestamp, yet it is found within the last hour. A count of one shows
  // that the repeat added no row.
  EXPECT_EQ(read_archived_tabs(now_utc() - std::chrono::hours(1), db).size(), 1u);
}

TEST(HostProcess, EntryHooksRunTheHost) {
  TempFolder dir;
  fs::path db = dir / "archive.sqlite";
  // An empty optional takes the variable out of the child's environment, so a value set on the
  // developer's machine has no influence.
  std::map<std::string, std::optional<std::string>> env = {{"TABFINCH_ARCHIVE_PATH", db.string()},
                                                           {"LOCALAPPDATA", std::nullopt}};
  json snapshot = {{"profileId", "p"}, {"eventId", "e1"}, {"tabs", json::array({{{"url", "https://a.example/"}}})}};
  // A browser extension's origin as first argument starts the host just as the native-host command
  // does, and further arguments are accepted without complaint.
  const std::vector<std::string> invocations[] = {
      {"chrome-extension://abcdefghijklmnop/", "--anything", "goes", "--hours", "x"},
      {"native-host"},
      {"native-host", "chrome-extension://abcdefghijklmnop/", "--parent-window", "1234"},
  };
  for (const auto& args : invocations) {
    auto result = test::run_tabfinch(args, env, frame(snapshot.dump()) + frame("[]"));
    EXPECT_EQ(result.status, 0) << args[0] << result.err;
    EXPECT_EQ(result.err, "");
    // All invocations share one archive and send the same event, so the first stores its tab and
    // the later ones answer 0. Comparing the whole output also shows that nothing but frames
    // reaches standard output, where a stray byte would break the protocol.
    EXPECT_EQ(result.out, frame(args == invocations[0] ? OK1 : R"({"status":"ok","tabs":0})") + frame(NOT_OBJECT));
  }
  // Exit codes of damaged framing, straight from the process.
  EXPECT_EQ(test::run_tabfinch({"native-host"}, env, std::string("\x01\x00", 2)).status, 1);
  auto result = test::run_tabfinch({"native-host"}, env, std::string(4, '\0'));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, frame(INVALID_SIZE));
  // The length promises 100 bytes and two arrive before the input ends.
  result = test::run_tabfinch({"native-host"}, env, header(100) + "{}");
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, "");
  // An archive that cannot be opened fails every message, and the host goes on.
  std::ofstream(dir / "junk") << std::string(2048, 'j');
  // The file holds 2048 letters and no SQLite header, so opening it as a database fails.
  env["TABFINCH_ARCHIVE_PATH"] = (dir / "junk").string();
  result = test::run_tabfinch({"native-host"}, env, frame(snapshot.dump()) + frame(snapshot.dump()));
  EXPECT_EQ(result.status, 0);
  std::vector<std::string> failed = replies(result.out);
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0], failed[1]);
  EXPECT_EQ(json::parse(failed[0])["status"], "error");
  // Without LOCALAPPDATA or an override the archive is in the XDG data folder
  // here (Windows' "LOCALAPPDATA is not available" is checked with the path rules).
  env["TABFINCH_ARCHIVE_PATH"] = std::nullopt;
  // TABFINCH_ARCHIVE_PATH was cleared above, as it would take precedence over this folder.
  env["XDG_DATA_HOME"] = (dir / "data").string();
  result = test::run_tabfinch({"native-host"}, env, frame(snapshot.dump()));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, frame(OK1));
  EXPECT_TRUE(fs::exists(dir / "data" / "Tabfinch" / "tab_archive.sqlite"));
}

TEST(HostProcess, LeavesACheckpointedArchiveWhenInputEnds) {
  TempFolder dir;
  fs::path db = dir / "archive.sqlite";
  std::string input;
  // Each round has its own event id and its own address, so no snapshot counts as a repeat and all
  // five rows remain.
  for (int i = 0; i < 5; ++i) {
    input += frame(json{{"profileId", "p"}, {"eventId", "e" + std::to_string(i)},
                        {"tabs", json::array({{{"url", "https://a.example/" + std::to_string(i)}}})}}
                       .dump());
  }
  auto result = test::run_tabfinch({"native-host"}, {{"TABFINCH_ARCHIVE_PATH", db.string()}}, input);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(replies(result.out).size(), 5u);
  // The last connection to close folded the write-ahead log into the database.
  EXPECT_FALSE(fs::exists(dir / "archive.sqlite-wal"));
  // Reading comes after the check for the log, because opening a database in write-ahead mode can
  // create that file again.
  EXPECT_EQ(read_archived_tabs(now_utc() - std::chrono::hours(1), db).size(), 5u);
}

// A host process with its own pipes, fed and read piece by piece.
class HostChild {
 public:
  // Starts the built program with its standard input and output on two pipes and keeps the
  // opposite ends. The host runs from here on, so the destructor has to end its input and collect
  // it.
  HostChild(const fs::path& archive) {
    // A killed host shows up as a failed write, not as a signal to the test.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    // Close-on-exec keeps these descriptors out of programs started later. A pipe end held by a
    // stranger would hide the end of input or output from the other side.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::string archive_env = "TABFINCH_ARCHIVE_PATH=" + archive.string();
    pid_ = fork();
    if (pid_ == 0) {
      // Descriptors made by dup2 do not inherit close-on-exec, so 0 and 1 stay open in the program
      // started below.
      dup2(in[0], 0);
      dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      // putenv keeps the pointer and makes no copy. The string lives until execl replaces the
      // process, which is long enough.
      putenv(archive_env.data());
      execl(TABFINCH_EXE, TABFINCH_EXE, "native-host", static_cast<char*>(nullptr));
      // Reached when execl failed. _exit leaves the child without running the test program's exit
      // handlers or flushing its copied output buffers a second time.
      _exit(127);
    }
    // The parent must give up the child's ends. With out[1] still open here, reading after the
    // host's death would wait forever instead of seeing the end, and with in[0] open a write to a
    // dead host would not fail.
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  // Closing the input lets a live host finish. The output is closed before the wait, so a host
  // stuck on a full pipe gets a write error and the wait can end.
  ~HostChild() {
    if (to_ >= 0) close(to_);
    close(from_);
    if (pid_ > 0) wait_status();
  }
  // A pipe may take part of the data at a time, so the rest is offered again. The call blocks
  // while the pipe is full; a long stream therefore needs another thread that reads the replies.
  void send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(to_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) throw std::runtime_error("write to host failed");
      done += static_cast<std::size_t>(n);
    }
  }
  // Takes exactly one frame, first the length and then that many bytes, and leaves later replies
  // in the pipe for the next call.
  std::string read_reply() {
    std::string head = read_exactly(4);
    auto b = [&](int k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(head[k])); };
    return read_exactly(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
  }
  // SIGKILL cannot be caught, so the host gets no chance to finish a write or close its database.
  // Call this before wait_status, which sets pid_ to -1: for kill that means every process the
  // caller may signal.
  void kill_now() { ::kill(pid_, SIGKILL); }
  // Returns the raw status for macros such as WIFSIGNALED. Resetting pid_ keeps the destructor
  // from waiting for the same process again.
  int wait_status() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  std::string read_exactly(std::size_t size) {
    std::string data(size, '\0');
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = read(from_, data.data() + done, size - done);
      // Zero means that the host closed its output, a negative value that the read failed; in both
      // cases the wanted bytes will not come.
      if (n <= 0) throw std::runtime_error("host closed its output");
      done += static_cast<std::size_t>(n);
    }
    return data;
  }
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

// The event id is part of each address, so tabs of different snapshots do not match and none folds
// into a newer snapshot. Each stored snapshot thus keeps its full number of rows, which
// expect_complete_snapshots relies on.
json tab_snapshot(const std::string& event_id, int tabs) {
  json list = json::array();
  for (int t = 0; t < tabs; ++t) {
    list.push_back({{"id", t}, {"windowId", 1}, {"url", "https://site.example/" + event_id + "/" + std::to_string(t)},
                    {"title", "Tab " + std::to_string(t)}});
  }
  return {{"profileId", "profile"}, {"eventId", event_id}, {"tabs", list}};
}

// Checks that the file is intact and that each snapshot has exactly tabs_each rows. Two queries
// are needed: grouping the observations finds snapshots with too few or too many rows, but one
// with no rows forms no group and is found by the second query.
void expect_complete_snapshots(const fs::path& db, int tabs_each) {
  SQLite::Database conn(db.string());
  EXPECT_EQ(conn.execAndGet("PRAGMA integrity_check").getString(), "ok");
  SQLite::Statement orphans(conn, "PRAGMA foreign_key_check");
  EXPECT_FALSE(orphans.executeStep());
  EXPECT_EQ(conn.execAndGet("SELECT count(*) FROM (SELECT snapshot_id FROM tab_observations GROUP BY snapshot_id "
                            "HAVING count(*) != " + std::to_string(tabs_each) + ")")
                .getInt64(),
            0);
  EXPECT_EQ(conn.execAndGet("SELECT count(*) FROM snapshots s WHERE NOT EXISTS (SELECT 1 FROM tab_observations o "
                            "WHERE o.snapshot_id=s.id)")
                .getInt64(),
            0);
}

TEST(HostProcess, KilledInsideAMessageLosesOnlyThatMessage) {
  TempFolder dir;
  fs::path db = dir / "archive.sqlite";
  {
    HostChild host(db);
    for (int i = 0; i < 5; ++i) {
      host.send(frame(tab_snapshot("kept-" + std::to_string(i), 20).dump()));
      // Waiting for each reply before going on makes sure that all five snapshots are stored when
      // the kill comes.
      EXPECT_EQ(host.read_reply(), R"({"status":"ok","tabs":20})");
    }
    std::string partial = frame(tab_snapshot("lost", 20).dump());
    // Half of the frame holds the complete length and part of the body, so the host is left in the
    // middle of reading a message.
    host.send(partial.substr(0, partial.size() / 2));
    host.kill_now();
    int status = host.wait_status();
    // Shows that the host died from the signal and had not ended by itself on the partial message.
    EXPECT_TRUE(WIFSIGNALED(status));
  }
  expect_complete_snapshots(db, 20);
  SQLite::Database conn(db.string());
  EXPECT_EQ(conn.execAndGet("SELECT count(*) FROM snapshots").getInt64(), 5);
  EXPECT_EQ(conn.execAndGet("SELECT count(*) FROM snapshots WHERE event_id='lost'").getInt64(), 0);
}

TEST(HostProcess, KilledWhileWritingLeavesOnlyWholeSnapshots) {
  // Each round kills a host at a different moment of a stream of messages that
  // it is busy storing; whatever was answered must be there, and whatever is
  // there must be whole.
  for (int round = 0; round < 4; ++round) {
    TempFolder dir;
    fs::path db = dir / "archive.sqlite";
    int answered = 0;
    const int sent = 40;
    {
      HostChild host(db);
      std::string stream;
      for (int i = 0; i < sent; ++i) stream += frame(tab_snapshot("m" + std::to_string(i), 50).dump());
      // The stream can be larger than the pipe holds, so it is written from a second thread while
      // this one reads replies. The exception has to be caught inside the thread, since one that
      // escapes it would end the whole test program.
      std::thread writer([&] {
        try {
          host.send(stream);
        } catch (const std::exception&) {
          // The host was killed before it read everything.
        }
      });
      // The rounds kill the host after 3, 8, 13 and 18 replies.
      for (; answered < 3 + round * 5; ++answered) {
        EXPECT_EQ(host.read_reply(), R"({"status":"ok","tabs":50})");
      }
      host.kill_now();
      host.wait_status();
      // Once the host is dead, a blocked write fails and the thread ends. It must be joined before
      // the host object it uses goes out of scope.
      writer.join();
    }
    expect_complete_snapshots(db, 50);
    SQLite::Database conn(db.string());
    std::int64_t stored = conn.execAndGet("SELECT count(*) FROM snapshots").getInt64();
    // A reply is sent after its snapshot is stored, so there are at least as many snapshots as
    // replies read. There may be more, stored before the kill but with their replies unread.
    EXPECT_GE(stored, answered);
    // Proves that the kill came before the stream was used up: in the second round, 8 to 39
    // snapshots may be there.
    EXPECT_LT(stored, sent);
    // Stored snapshots are exactly the first ones sent.
    EXPECT_EQ(conn.execAndGet("SELECT max(CAST(substr(event_id,2) AS INTEGER)) FROM snapshots").getInt64(),
              stored - 1);
  }
}

TEST(HostProcess, ConcurrentWritersAndReaders) {
  TempFolder dir;
  fs::path db = dir / "archive.sqlite";
  const int hosts = 4, per_host = 40, tabs = 10;
  std::map<std::string, std::optional<std::string>> env = {{"TABFINCH_ARCHIVE_PATH", db.string()},
                                                           {"LOCALAPPDATA", (dir / "appdata").string()}};
  // Every host also repeats a few snapshots of the host before it.
  std::vector<std::string> inputs(hosts);
  for (int h = 0; h < hosts; ++h) {
    for (int i = 0; i < per_host; ++i) {
      inputs[h] += frame(tab_snapshot("h" + std::to_string(h) + "-" + std::to_string(i), tabs).dump());
      if (i % 10 == 0) {
        // Adding hosts before the remainder keeps the number from going negative: host 0 repeats
        // host 3. This happens at i = 0, 10, 20 and 30. Whichever of the two hosts comes second
        // with an event gets the reply with 0 tabs.
        inputs[h] += frame(tab_snapshot("h" + std::to_string((h + hosts - 1) % hosts) + "-" + std::to_string(i), tabs).dump());
      }
    }
  }
  std::atomic<int> writers_left{hosts};
  // The vector has its full size before the threads start, so each writes its own element and no
  // lock is needed.
  std::vector<test::ProcessResult> results(hosts);
  std::vector<std::thread> threads;
  for (int h = 0; h < hosts; ++h) {
    // h is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, h] {
      results[h] = test::run_tabfinch({"native-host"}, env, inputs[h]);
      --writers_left;
    });
  }
  std::vector<std::string> reader_failures;
  int reads = 0;
  // Reads the archive through the program's own commands for as long as a host is still writing.
  // The failures and the count belong to this thread until it is joined, so they need no lock
  // either.
  std::thread readers([&] {
    while (writers_left > 0) {
      auto status = test::run_tabfinch({"logger-status"}, env);
      if (status.status != 0) reader_failures.push_back("logger-status: " + status.err);
      else if (!json::accept(status.out)) reader_failures.push_back("logger-status output: " + status.out);
      auto scan = test::run_tabfinch({"scan", "--format", "json", "--duplicates"}, env);
      if (scan.status != 0) reader_failures.push_back("scan: " + scan.err);
      else if (!json::accept(scan.out)) reader_failures.push_back("scan output");
      ++reads;
    }
  });
  // The writers are joined first: the readers' loop ends when the last of them has counted itself
  // off.
  for (auto& t : threads) t.join();
  readers.join();
  EXPECT_THAT(reader_failures, ::testing::IsEmpty());
  EXPECT_GT(reads, 0);

  int stored_replies = 0;
  for (int h = 0; h < hosts; ++h) {
    EXPECT_EQ(results[h].status, 0) << results[h].err;
    std::vector<std::string> list = replies(results[h].out);
    // 40 snapshots of its own and 4 repeats make 44 replies for each host.
    EXPECT_EQ(list.size(), static_cast<std::size_t>(per_host + per_host / 10));
    for (const std::string& reply : list) {
      EXPECT_TRUE(reply == R"({"status":"ok","tabs":10})" || reply == R"({"status":"ok","tabs":0})") << reply;
      if (reply == R"({"status":"ok","tabs":10})") ++stored_replies;
    }
  }
  // Of the 176 replies, 160 report stored tabs and the 16 repeats report none, whichever host was
  // first.
  EXPECT_EQ(stored_replies, hosts * per_host);
  SQLite::Database conn(db.string());
  EXPECT_EQ(conn.execAndGet("SELECT count(*) FROM snapshots").getInt64(), hosts * per_host);
  EXPECT_EQ(conn.execAndGet("SELECT count(DISTINCT event_id) FROM snapshots").getInt64(), hosts * per_host);
  EXPECT_EQ(conn.execAndGet("SELECT count(*) FROM tab_observations").getInt64(), hosts * per_host * tabs);
  expect_complete_snapshots(db, tabs);
}

// ------------------------------------------------------------ snapshots through the real host

}  // namespace

// GoogleTest finds PrintTo by looking in the namespace of the argument's type, and that lookup
// does not enter an unnamed namespace. That is why the unnamed one is closed before this function
// and opened again after it.
void PrintTo(const WindowPlace& place, std::ostream* out) {
  *out << "{" << place.window << " #" << place.index << (place.pinned ? " pinned" : "");
  if (place.group) {
    *out << " group " << place.group->id << " '" << place.group->title << "' " << place.group->colour
         << (place.group->collapsed ? " collapsed" : "");
  }
  *out << "}";
}

namespace {

// Snapshots sent one after another to the built host, observed a minute apart
// and ending a minute ago, as the extension sends them.
class SnapshotsThroughTheHost {
 public:
  explicit SnapshotsThroughTheHost(const fs::path& db) : db_(db) {}
  // Sends the snapshots (arrays of tabs) and returns the replies.
  std::vector<std::string> send(const std::vector<json>& snapshots, const json& groups = nullptr) {
    std::string input;
    const std::int64_t now_ms = micros_since_epoch(now_utc()) / 1000;
    for (const json& tabs : snapshots) {
      // The braces are evaluated from left to right, so the timestamp already sees the raised
      // counter: the first snapshot is dated 59 minutes ago, the second 58. The counter runs on
      // across calls, so a later send gets new ids and later times.
      json message = {{"profileId", "p"},
                      {"eventId", "e" + std::to_string(++events_)},
                      {"timestamp", now_ms - 3600000 + events_ * 60000},
                      {"tabs", tabs}};
      // Without groups the member is left out altogether and is not sent as null.
      if (!groups.is_null()) message["groups"] = groups;
      input += frame(message.dump());
    }
    // All snapshots of one call go to a single host process; the next call starts another one on
    // the same archive.
    auto result = test::run_tabfinch({"native-host"}, {{"TABFINCH_ARCHIVE_PATH", db_.string()}}, input);
    EXPECT_EQ(result.status, 0) << result.err;
    return replies(result.out);
  }
  std::vector<ArchivedTab> read() const {
    // Two hours cover the timestamps that send gives out, which begin less than one hour back.
    return read_archived_tabs(now_utc() - std::chrono::hours(2), db_);
  }
  // url + " | " + title of every archived row, newest snapshot first.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (const ArchivedTab& tab : read()) out.push_back(tab.url + " | " + tab.title);
    return out;
  }

 private:
  fs::path db_;
  int events_ = 0;
};

json page(std::int64_t id, const std::string& url, const std::string& title) {
  return {{"id", id}, {"windowId", 1}, {"url", url}, {"title", title}};
}

// A tab folds into the newer snapshot only with its address and title
// unchanged: no title a page has shown is lost, and of two tabs on one
// address the one with the same title (then the same tab id) is carried on.
TEST(HostSnapshots, FoldingKeepsEveryTitle) {
  const std::string invoice = "https://bank.example/invoice/4711";
  const std::string plan = "https://docs.example/plan";
  const std::string mail = "https://mail.example/";
  struct Case {
    const char* name;
    std::vector<json> snapshots;
    std::vector<std::string> rows;  // newest snapshot first, each in reverse tab order
  };
  // In the first case the addresses match but the titles do not, so nothing folds and four rows
  // remain. In the second, tab 7 has a new id, so the title decides: the draft's row moves to the
  // new snapshot and the inbox stays in the old one. In the last, all three move and take the new
  // order B, C, A, which reads back reversed as A, C, B.
  const Case cases[] = {
      {"retitled pages keep their old titles",
       {json::array({page(1, invoice, "Invoice 4711 - paid to ACME"), page(2, plan, "Quarterly plan 2027")}),
        json::array({page(1, invoice, "Session expired"), page(2, plan, "Untitled")})},
       {plan + " | Untitled", invoice + " | Session expired", plan + " | Quarterly plan 2027",
        invoice + " | Invoice 4711 - paid to ACME"}},
      {"after a restart the tab left on the address keeps its own row",
       {json::array({page(1, mail, "Mail - Inbox (3)"), page(2, mail, "Mail - Draft to Bob")}),
        json::array({page(7, mail, "Mail - Draft to Bob")})},
       {mail + " | Mail - Draft to Bob", mail + " | Mail - Inbox (3)"}},
      {"the other one of the two",
       {json::array({page(1, mail, "Mail - Inbox (3)"), page(2, mail, "Mail - Draft to Bob")}),
        json::array({page(8, mail, "Mail - Inbox (3)")})},
       {mail + " | Mail - Inbox (3)", mail + " | Mail - Draft to Bob"}},
      {"an unchanged snapshot reads back in its new order",
       {json::array({page(1, "https://a.example/", "A"), page(2, "https://b.example/", "B"),
                     page(3, "https://c.example/", "C")}),
        json::array({page(2, "https://b.example/", "B"), page(3, "https://c.example/", "C"),
                     page(1, "https://a.example/", "A")})},
       {"https://a.example/ | A", "https://c.example/ | C", "https://b.example/ | B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    SnapshotsThroughTheHost host(dir / "archive.sqlite");
    std::vector<std::string> answers = host.send(c.snapshots);
    ASSERT_EQ(answers.size(), c.snapshots.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
      // The reply counts the tabs of the message, including those that took over an older row, so
      // it can be larger than the number of rows gained.
      EXPECT_EQ(answers[i], R"({"status":"ok","tabs":)" + std::to_string(c.snapshots[i].size()) + "}");
    }
    EXPECT_EQ(host.rows(), c.rows);
  }
}

// Of two tabs with the same address and title, the one with the same tab id
// moves on; the other stays where it was last seen.
TEST(HostSnapshots, TheSameTabMovesOnBeforeATwinOfIt) {
  TempFolder dir;
  fs::path db = dir / "archive.sqlite";
  SnapshotsThroughTheHost host(db);
  const std::string mail = "https://mail.example/";
  // Address and title fit both rows of the first snapshot, so the tab id is what is left to choose
  // between them.
  host.send({json::array({page(1, mail, "Mail"), page(2, mail, "Mail")}), json::array({page(2, mail, "Mail")})});
  SQLite::Database conn(db.string());
  // Joining the two tables shows under which event each row now stands: tab 1 remains with e1,
  // where it was last seen, and tab 2 has moved to e2.
  SQLite::Statement query(conn,
                          "SELECT s.event_id,o.tab_id FROM tab_observations o JOIN snapshots s ON "
                          "s.id=o.snapshot_id ORDER BY o.id");
  std::vector<std::string> rows;
  while (query.executeStep()) rows.push_back(query.getColumn(0).getString() + ":" + query.getColumn(1).getString());
  EXPECT_THAT(rows, ::testing::ElementsAre("e1:1", "e2:2"));
}

// The extension's window facts through the host into the archive and back.
TEST(HostSnapshots, WindowPlacesAndGroupsComeBack) {
  TempFolder dir;
  fs::path db = dir / "archive.sqlite";
  SnapshotsThroughTheHost host(db);
  auto tab = [](std::int64_t id, std::int64_t window, std::int64_t index, const std::string& name,
                std::optional<std::int64_t> group = std::nullopt, bool pinned = false) {
    json t = {{"id", id},        {"windowId", window},
              {"index", index},  {"url", "https://" + name + ".example/"},
              {"title", name},   {"pinned", pinned}};
    // The browser reports -1 for a tab that is in no group, so the member is present either way.
    t["groupId"] = group ? *group : -1;
    return t;
  };
  // Group 5 is complete, 6 has a colour the archive does not know, 9 has no tab in it, and the
  // last entry is not even an object. None of them may cause the snapshot to be refused.
  const json groups = json::array({
      {{"id", 5}, {"title", "Trip \xE2\x9C\x88"}, {"color", "cyan"}, {"collapsed", true}},
      {{"id", 6}, {"title", ""}, {"color", "mauve"}, {"collapsed", false}},
      {{"id", 9}, {"title", "Holds no tab"}, {"color", "red"}},
      "not a group",
  });
  // Tab d names group 77, which the list above does not describe.
  const json first = json::array({tab(1, 10, 0, "pinned", std::nullopt, true), tab(2, 10, 1, "a", 5),
                                  tab(3, 10, 2, "b", 5), tab(4, 20, 0, "c", 6), tab(5, 20, 1, "d", 77)});
  std::vector<std::string> answers = host.send({first}, groups);
  ASSERT_EQ(answers, std::vector<std::string>{R"({"status":"ok","tabs":5})"});
  std::vector<ArchivedTab> tabs = host.read();
  ASSERT_EQ(tabs.size(), 5u);
  std::map<std::string, WindowPlace> places;
  for (const ArchivedTab& t : tabs) {
    // The place is optional and is dereferenced on the next line, so a missing one has to stop the
    // test here.
    ASSERT_TRUE(t.place) << t.url;
    places[t.title] = *t.place;
  }
  SQLite::Database conn(db.string());
  const std::string snapshot = conn.execAndGet("SELECT id FROM snapshots").getString();
  // The window's name contains the snapshot's id, so window 10 of one snapshot is not taken for
  // window 10 of another.
  const std::string w10 = "archive:p:" + snapshot + ":10", w20 = "archive:p:" + snapshot + ":20";
  const TabGroup trip{"5", "Trip \xE2\x9C\x88", "cyan", true};
  EXPECT_EQ(places["pinned"], (WindowPlace{w10, 0, true, std::nullopt}));
  EXPECT_EQ(places["a"], (WindowPlace{w10, 1, false, trip}));
  EXPECT_EQ(places["b"], (WindowPlace{w10, 2, false, trip}));
  // An unknown colour is kept as unknown; a group the snapshot did not describe is untitled.
  EXPECT_EQ(places["c"], (WindowPlace{w20, 0, false, TabGroup{"6", "", "", false}}));
  EXPECT_EQ(places["d"], (WindowPlace{w20, 1, false, TabGroup{"77", "", "", false}}));
  // Groups 5 and 6 are stored. Group 9 is not, as no tab is in it, and 77 gets no row although its
  // tab keeps the number.
  EXPECT_EQ(conn.execAndGet("SELECT count(*) FROM tab_groups").getInt64(), 2);

  // The next snapshot: b moved to the front, unpinned tab pinned, the group
  // renamed and opened. The rows carried on hold the newest facts.
  const json renamed = json::array({{{"id", 5}, {"title", "Trip 2027"}, {"color", "blue"}, {"collapsed", false}}});
  // Tabs c and d are missing here, so their rows stay with the first snapshot while the three
  // others move on.
  json second = json::array({tab(3, 10, 0, "b", 5), tab(1, 10, 1, "pinned"), tab(2, 10, 2, "a", 5, true)});
  answers = host.send({second}, renamed);
  ASSERT_EQ(answers, std::vector<std::string>{R"({"status":"ok","tabs":3})"});
  const std::string newer = conn.execAndGet("SELECT max(id) FROM snapshots").getString();
  const std::string n10 = "archive:p:" + newer + ":10";
  const TabGroup trip2{"5", "Trip 2027", "blue", false};
  std::vector<ArchivedTab> after = host.read();
  // Three rows moved and two stayed; nothing was added, since addresses and titles are the same as
  // before.
  ASSERT_EQ(after.size(), 5u);
  std::vector<std::pair<std::string, WindowPlace>> got;
  for (const ArchivedTab& t : after) got.emplace_back(t.title, *t.place);
  using Seen = std::pair<std::string, WindowPlace>;
  // The newer snapshot comes first and each one in reverse of the order sent: a, pinned, b, then
  // d, c. The last two are compared with the places read before, so the second snapshot must not
  // have touched them.
  EXPECT_THAT(got, ::testing::ElementsAre(Seen{"a", WindowPlace{n10, 2, true, trip2}},
                                          Seen{"pinned", WindowPlace{n10, 1, false, std::nullopt}},
                                          Seen{"b", WindowPlace{n10, 0, false, trip2}},
                                          Seen{"d", places["d"]}, Seen{"c", places["c"]}));
  // Each snapshot keeps its own groups, and they go with it.
  EXPECT_EQ(conn.execAndGet("SELECT count(*) FROM tab_groups WHERE snapshot_id=" + newer).getInt64(), 1);
  EXPECT_EQ(conn.execAndGet("SELECT count(*) FROM pragma_foreign_key_check").getInt64(), 0);
  // conn was opened with the library's default, which is read-only, so deleting needs a connection
  // of its own.
  SQLite::Database writer(db.string(), SQLite::OPEN_READWRITE);
  // SQLite enforces foreign keys per connection and by default leaves them off; without this line
  // the delete would not take the group rows along.
  writer.exec("PRAGMA foreign_keys=ON");
  writer.exec("DELETE FROM snapshots WHERE id=" + snapshot);
  EXPECT_EQ(conn.execAndGet("SELECT count(*) FROM tab_groups WHERE snapshot_id=" + snapshot).getInt64(), 0);
}

// An address is stored whole or not at all: one that the archive would have
// to cut is left out (the reply counts what was stored).
TEST(HostSnapshots, AddressesTooLongToKeepAreLeftOut) {
  TempFolder dir;
  fs::path db = dir / "archive.sqlite";
  SnapshotsThroughTheHost host(db);
  // Fills up with a letter of one byte, so size() equals the number of characters. For a longer
  // unit the last letter is replaced, which keeps the character count and raises the byte count.
  auto address = [](std::size_t characters, const std::string& unit) {
    std::string url = "https://long.example/?";
    while (url.size() < characters) url += "a";
    if (unit != "a") {
      url.resize(characters - 1);
      url += unit;  // one character of several bytes at the end
    }
    return url;
  };
  // One character below the limit, with a last character of three bytes, makes
  // MAX_ARCHIVED_URL_CHARS + 1 bytes. That it is kept shows that the limit counts characters and
  // not bytes.
  const std::string kept = address(MAX_ARCHIVED_URL_CHARS - 1, "\xE2\x82\xAC");
  // An address of exactly MAX_ARCHIVED_URL_CHARS characters is already left out, like the much
  // longer one. The short address after them shows that the rest of the snapshot is still stored.
  const json tabs = json::array({page(1, kept, "kept"), page(2, address(MAX_ARCHIVED_URL_CHARS, "a"), "cap"),
                                 page(3, address(40000, "a"), "longer"), page(4, "https://short.example/", "short")});
  EXPECT_EQ(host.send({tabs}), std::vector<std::string>{R"({"status":"ok","tabs":2})"});
  EXPECT_EQ(host.rows(), (std::vector<std::string>{"https://short.example/ | short", kept + " | kept"}));
  SQLite::Database conn(db.string());
  EXPECT_EQ(conn.execAndGet("SELECT count(*) FROM tab_observations").getInt64(), 2);
}

}  // namespace
}  // namespace tabfinch
