// The program's own files (settings, update state, installation identity) as
// someone else may have left them: each reader gives its fallback, never
// blocks, never crashes, and what it keeps is written back as it was read.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "app/identity_internal.h"
#include "app/settings.h"
#include "app/updates_internal.h"
#include "support/files.h"
#include "support/json.h"
#include "testing/helpers.h"

namespace tabfinch {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using json = nlohmann::ordered_json;

// Runs `check` in a child process, so that a reader that blocks or crashes
// fails the case instead of the whole test program. The child's answer is its
// exit status: 0 when `check` held.
std::string outcome_in_child(const std::function<bool()>& check, int seconds = 20) {
  // The child starts with a copy of this process, environment variables included, so check can use
  // the caller's locals by reference. Changes it makes in memory stay in the child; files it
  // writes are seen by the parent.
  pid_t pid = fork();
  if (pid == 0) {
    bool ok = false;
    try {
      ok = check();
    } catch (...) {
      ok = false;
    }
    // Leaving with _exit keeps the child from returning into the test loop, and skips exit
    // handlers and stdio buffers that belong to the parent.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  // With WNOHANG waitpid returns 0 while the child still runs. The default of 20 seconds gives 400
  // polls of 50 ms each.
  for (int waited = 0; waited < seconds * 20; ++waited) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // The signal is looked at first, because WEXITSTATUS has a meaning only for a child that
      // exited by itself. A stack overflow in a recursive reader ends up here.
      if (WIFSIGNALED(status)) return "crashed with signal " + std::to_string(WTERMSIG(status));
      return WEXITSTATUS(status) == 0 ? "ok" : "wrong result";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  // This wait has no WNOHANG, so the killed child is reaped and has let go of the file before the
  // caller removes it.
  waitpid(pid, &status, 0);
  return "did not return";
}

enum class Kind { TEXT, FIFO, FOLDER, SPARSE };

// One thing that may lie at the path of an own file. The name is just the label printed when its
// case fails.
struct HostileFile {
  const char* name;
  Kind kind;
  std::string content;  // the text, or for SPARSE the text at the start of a 2 MiB file
};

// Several entries hold hours 5, which is neither the default of 24 nor an empty object. A reader
// that accepts the good beginning and ignores the rest therefore gives a wrong result and is
// noticed.
std::vector<HostileFile> hostile_files() {
  // The brackets balance, so the text is valid JSON 20000 levels deep. Rejecting it must come from
  // a depth check, and a parser that recurses without one can run out of stack.
  std::string deep = std::string(20000, '[') + std::string(20000, ']');
  std::string deep_object;
  for (int i = 0; i < 20000; ++i) deep_object += "{\"a\":";
  deep_object += "1" + std::string(20000, '}');
  // The explicit lengths keep the NUL bytes, where a plain C string would end. The object takes 12
  // characters, so 13 adds the NUL alone and 17 adds the NUL and the four letters after it.
  return {
      {"fifo", Kind::FIFO, ""},
      {"folder", Kind::FOLDER, ""},
      {"nested arrays", Kind::TEXT, "{\"hours\": 5, \"x\": " + deep + "}"},
      {"nested objects", Kind::TEXT, deep_object},
      {"nul and more", Kind::TEXT, std::string("{\"hours\": 5}\0junk", 17)},
      {"nul at the end", Kind::TEXT, std::string("{\"hours\": 5}\0", 13)},
      {"second document", Kind::TEXT, "{\"hours\": 5} {}"},
      {"larger than any real file", Kind::SPARSE, "{\"hours\": 5}"},
  };
}

void make(const fs::path& path, const HostileFile& file) {
  fs::create_directories(path.parent_path());
  switch (file.kind) {
    case Kind::TEXT:
      std::ofstream(path, std::ios::binary) << file.content;
      break;
    case Kind::FIFO:
      // Opening a FIFO for reading waits until someone opens it for writing, and no one does here.
      // ASSERT_EQ is allowed because make returns void; a failure leaves make, not the calling
      // test.
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      break;
    case Kind::FOLDER:
      // The inner folder keeps the outer one from being empty, so it can't be removed or replaced
      // as an empty folder could.
      fs::create_directories(path / "inside");
      break;
    case Kind::SPARSE:
      std::ofstream(path, std::ios::binary) << file.content;
      // Growing the file to 2 << 20 = 2097152 bytes fills the rest with zero bytes, so the text at
      // its start is followed by NULs up to the end.
      fs::resize_file(path, 2 << 20);
      break;
  }
}

// remove_all takes a file, a FIFO or a filled folder alike, so the next round of a loop finds the
// path free whatever the last one made.
void remove_made(const fs::path& path) { fs::remove_all(path); }

// Points both variables at temporary folders, so that no test reads or writes the real user's
// files. The folders are declared first because the variables are initialised from their paths,
// and members are destroyed in reverse order.
class OwnFiles : public ::testing::Test {
 protected:
  TempFolder local, home;
  test::ScopedEnv local_env{"LOCALAPPDATA", local.path().string()};
  test::ScopedEnv home_env{"HOME", home.path().string()};
};

TEST_F(OwnFiles, HostileSettingsFilesGiveTheDefaults) {
  fs::path file = local.path() / "Tabfinch" / "settings.json";
  for (const HostileFile& hostile : hostile_files()) {
    make(file, hostile);
    // The lambda captures nothing: the child finds the file through the LOCALAPPDATA it inherited
    // from the fixture.
    EXPECT_EQ(outcome_in_child([] { return load_settings() == default_settings(); }), "ok")
        << hostile.name;
    remove_made(file);
  }
}

TEST_F(OwnFiles, HostileStateFilesCountAsEmpty) {
  fs::path file = local.path() / "state" / "update-state.json";
  for (const HostileFile& hostile : hostile_files()) {
    make(file, hostile);
    // The expected value is an empty object, which differs from JSON null. read_state gets the
    // path directly, so the environment plays no part here.
    EXPECT_EQ(outcome_in_child([&] { return read_state(file) == json::object(); }), "ok")
        << hostile.name;
    remove_made(file);
  }
}

TEST_F(OwnFiles, HostileIdentityFilesCountAsEmptyAndAreReplaced) {
  fs::path file = local.path() / "id" / "installation-id.txt";
  const std::string id = "3f2b8c1e-7a4d-4e2f-9b6a-0c1d2e3f4a5b";
  // The id is well formed in both size cases, so an empty answer has to come from the size. The
  // padded text is 36 + 70000 = 70036 bytes.
  std::vector<HostileFile> files = {
      {"fifo", Kind::FIFO, ""},
      {"folder", Kind::FOLDER, ""},
      {"larger than any real file", Kind::SPARSE, id},
      {"padded beyond any real file", Kind::TEXT, id + std::string(70000, ' ')},
  };
  for (const HostileFile& hostile : files) {
    make(file, hostile);
    EXPECT_EQ(outcome_in_child([&] { return read_file_id(file).empty(); }), "ok") << hostile.name;
    // The folder case ends with the read, since a rename can't put a file over a folder.
    if (hostile.kind != Kind::FOLDER) {
      // The next identity call puts a regular file in its place.
      EXPECT_EQ(outcome_in_child([&] {
                  // The first callback offers no id and the second drops what it is given, so the
                  // made id can be found again just through the file.
                  std::string made = ensure_identity([] { return std::string(); },
                                                     [](const std::string&) {}, file);
                  return read_file_id(file) == made && fs::is_regular_file(file);
                }),
                "ok")
          << hostile.name;
    }
    remove_made(file);
  }
}

TEST_F(OwnFiles, WholeNumbersBeyondSixtyFourBitsAreWrittenBackAsTheyWereRead) {
  // The big and negative values and the nested one lie outside the 64-bit range. Held as a double,
  // each would lose its last digits and be printed with an exponent.
  const std::string stored =
      R"({"big": 123456789012345678901234567890, "negative": -98765432109876543210, "limit": 18446744073709551615, )"
      R"("nested": [99999999999999999999], "fraction": 1.5, "exponent": 1e3})";
  fs::path settings_file = local.path() / "Tabfinch" / "settings.json";
  fs::create_directories(settings_file.parent_path());
  std::ofstream(settings_file, std::ios::binary) << stored;
  Settings settings = load_settings();
  save_settings(settings);
  std::string saved = test::read_text(settings_file);
  // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value. Not every spelling
  // survives: 1e3 is a floating-point value and comes back as 1000.0.
  for (const char* digits : {"123456789012345678901234567890", "-98765432109876543210",
                             "18446744073709551615", "99999999999999999999", "1.5", "1000.0"}) {
    EXPECT_NE(saved.find(digits), std::string::npos) << digits << " in " << saved;
  }
  EXPECT_EQ(load_settings(), settings);

  fs::path state_file = local.path() / "state" / "update-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file, std::ios::binary) << stored;
  StoredUpdateState state = read_state(state_file);
  write_state(state_file, state);
  // The digits follow the colon without a quote, so the value is still a JSON number and not a
  // string.
  EXPECT_NE(test::read_text(state_file).find("\"big\": 123456789012345678901234567890,"),
            std::string::npos);
  EXPECT_EQ(read_state(state_file), state);
  // The text of such a value is its digits.
  EXPECT_EQ(json_scalar_text(state["big"]), "123456789012345678901234567890");
}

TEST_F(OwnFiles, NestingUpToTheLimitIsKept) {
  std::string deepest = std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']');
  std::string deeper = std::string(MAX_JSON_DEPTH + 1, '[') + std::string(MAX_JSON_DEPTH + 1, ']');
  EXPECT_TRUE(parse_json_document(deepest).has_value());
  EXPECT_FALSE(parse_json_document(deeper).has_value());
  // The enclosing object takes one level itself, so MAX_JSON_DEPTH - 1 arrays inside it reach the
  // limit exactly. One more array, as in the next check, goes past it.
  EXPECT_TRUE(parse_settings_text("{\"x\": " + std::string(MAX_JSON_DEPTH - 1, '[') +
                                  std::string(MAX_JSON_DEPTH - 1, ']') + "}")
                  .has_value());
  EXPECT_FALSE(parse_settings_text("{\"x\": " + deepest + "}").has_value());
  // White space after the document is part of JSON text.
  EXPECT_TRUE(parse_settings_text("{\"hours\": 5}\r\n \t").has_value());
}

TEST_F(OwnFiles, FilesAndFoldersAreCreatedForTheUserOnly) {
  auto mode_of = [](const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::all;
  };
  const fs::perms file_mode = fs::perms::owner_read | fs::perms::owner_write;
  ::umask(022);
  // Under umask 022 a plain creation would give files 0644 and folders 0755. The expected 0600 and
  // 0700 therefore have to be asked for by the code that creates them.
  save_settings(default_settings());
  EXPECT_EQ(mode_of(local.path() / "Tabfinch"), fs::perms::owner_all);
  EXPECT_EQ(mode_of(local.path() / "Tabfinch" / "settings.json"), file_mode);

  fs::path vendor = local.path() / "Veskaro" / "Tabfinch";
  // Neither level of the vendor folder exists yet. The outer one is checked below as well, because
  // a mode applied just to the last folder would leave it open to others.
  write_state(vendor / "update-state.json", json::object());
  write_file_id(vendor / "installation-id.txt", "3f2b8c1e-7a4d-4e2f-9b6a-0c1d2e3f4a5b");
  EXPECT_EQ(mode_of(local.path() / "Veskaro"), fs::perms::owner_all);
  EXPECT_EQ(mode_of(vendor), fs::perms::owner_all);
  EXPECT_EQ(mode_of(vendor / "update-state.json"), file_mode);
  EXPECT_EQ(mode_of(vendor / "installation-id.txt"), file_mode);
  // A replaced file gets the mode too, whatever the old one had.
  fs::permissions(vendor / "update-state.json", fs::perms::all);
  write_state(vendor / "update-state.json", json::object());
  EXPECT_EQ(mode_of(vendor / "update-state.json"), file_mode);

  fs::path unique = make_unique_dir(local.path(), "copy-");
  EXPECT_EQ(mode_of(unique), fs::perms::owner_all);
}

TEST_F(OwnFiles, TemporaryNamesAreNewEachTimeAndNeverFollowALink) {
  fs::path vendor = local.path() / "Veskaro" / "Tabfinch";
  fs::create_directories(vendor);
  fs::path elsewhere = local.path() / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  // Links under the names the files were once written through.
  fs::create_symlink(elsewhere, vendor / "update-state.json.tmp");
  fs::create_symlink(elsewhere, vendor / "installation-id.txt.tmp");
  // Opening either planted link for writing would empty or overwrite the file it points to, so the
  // unchanged text there shows that the writes went through other names.
  write_state(vendor / "update-state.json", json{{"a", 1}});
  write_file_id(vendor / "installation-id.txt", "3f2b8c1e-7a4d-4e2f-9b6a-0c1d2e3f4a5b");
  EXPECT_EQ(test::read_text(elsewhere), "keep");
  EXPECT_EQ(read_state(vendor / "update-state.json"), json({{"a", 1}}));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(vendor))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // Two files and the two planted links are all that is left: the links are not removed, and no
  // temporary file remains. The names are sorted because a directory is read in no fixed order.
  EXPECT_EQ(names, (std::vector<std::string>{"installation-id.txt", "installation-id.txt.tmp",
                                             "update-state.json", "update-state.json.tmp"}));
}

TEST_F(OwnFiles, TemporaryFilesLeftByAnInterruptedWriteAreSweptAfterAnHour) {
  fs::path vendor = local.path() / "Veskaro" / "Tabfinch";
  fs::create_directories(vendor);
  fs::path stale = vendor / "update-state.json.abcdefghij.tmp";
  fs::path fresh = vendor / "update-state.json.klmnopqrst.tmp";
  fs::path other = vendor / "update-state.json.other.tmp";
  for (const fs::path& path : {stale, fresh, other}) std::ofstream(path) << "{";
  for (const fs::path& path : {stale, other}) {
    // Setting the time back two hours makes these two old enough. Of the three, stale is old with
    // a ten-letter middle part, fresh has such a part but is new, and other is old with five
    // letters.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(2));
  }
  // The sweep is part of a normal write to the same folder; no separate call is needed.
  write_state(vendor / "update-state.json", json::object());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));  // perhaps a write in progress elsewhere
  EXPECT_TRUE(fs::exists(other));  // not a name this program makes
}

}  // namespace
}  // namespace tabfinch
