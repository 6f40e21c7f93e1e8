/*
 * Exercises loading and saving of the settings on real files below temporary folders. The fixture
 * redirects LOCALAPPDATA and HOME, the tests write raw bytes to the settings file or call
 * save_settings, and then compare either the loaded values or the exact bytes on disk. Loading
 * lays the file's entries over the defaults, and unusable content gives the defaults alone. The
 * later tests make a save fail in several ways and check that it throws and leaves no half-written
 * file behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "app/i18n.h"
#include "app/settings.h"
#include "support/paths.h"
#include "support/errors.h"
#include "testing/helpers.h"

namespace tabfinch {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Creates the parent folders first, as a stream can't. Binary mode keeps the bytes exactly as
// given, which matters for the invalid UTF-8 cases.
void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Lists files and folders alike, sorted because a directory is read in no fixed order. The tests
// use it to notice temporary files left behind.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Gives the keys in stored order, unsorted, since that order decides how the file is written.
std::vector<std::string> keys_of(const Settings& settings) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : settings.items()) keys.push_back(key);
  return keys;
}

// The members depend on their order: the variables and the file path are all built from the
// temporary folders declared before them.
class SettingsFile : public ::testing::Test {
 protected:
  TempFolder local, home;
  test::ScopedEnv local_env{"LOCALAPPDATA", local.path().string()};
  test::ScopedEnv home_env{"HOME", home.path().string()};
  fs::path file = local.path() / "Tabfinch" / "settings.json";
};

TEST_F(SettingsFile, DataFolderFollowsLocalAppDataOrTheXdgDataFolder) {
  EXPECT_EQ(data_dir(), local.path() / "Tabfinch");
  EXPECT_TRUE(fs::is_directory(local.path() / "Tabfinch"));
  EXPECT_EQ(data_dir(), local.path() / "Tabfinch");  // an existing folder is fine
  // An empty LOCALAPPDATA must lead to the same folders as an absent one.
  for (std::optional<std::string> value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    // Covers the fixture's value for one round of the loop; the fixture's own object stays in
    // place underneath.
    test::ScopedEnv unset("LOCALAPPDATA", value);
    {
      test::ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
      EXPECT_EQ(data_dir(), home.path() / ".local" / "share" / "Tabfinch");
      EXPECT_TRUE(fs::is_directory(home.path() / ".local" / "share" / "Tabfinch"));
    }
    // The inner block above has ended, so XDG_DATA_HOME is no longer held unset and this value
    // takes effect.
    test::ScopedEnv xdg("XDG_DATA_HOME", (home.path() / "data").string());
    EXPECT_EQ(data_dir(), home.path() / "data" / "Tabfinch");
    EXPECT_TRUE(fs::is_directory(home.path() / "data" / "Tabfinch"));
  }
  // Neither a nor b exists yet, so data_dir has to deal with several missing levels at once.
  test::ScopedEnv deep("LOCALAPPDATA", (local.path() / "a" / "b").string());
  EXPECT_EQ(data_dir(), local.path() / "a" / "b" / "Tabfinch");
}

TEST_F(SettingsFile, DefaultsComeInTheirOrderWithTheSystemLanguage) {
  Settings defaults = default_settings();
  EXPECT_EQ(keys_of(defaults), (std::vector<std::string>{"hours", "language", "profile", "tile_size"}));
  EXPECT_EQ(defaults["hours"], 24);
  EXPECT_EQ(defaults["language"], system_language());
  EXPECT_EQ(defaults["profile"], "*");
  EXPECT_EQ(defaults["tile_size"], "medium");
  // No settings file has been written at this point, so a missing file is covered too.
  EXPECT_EQ(load_settings(), default_settings());
  // Taken once per process: a later change of the locale does not move it.
  test::ScopedEnv german("LC_ALL", std::string(system_language() == "de" ? "en_US" : "de_DE"));
  // The locale was switched to a language other than the current one, so a fresh lookup would give
  // a different answer here.
  EXPECT_EQ(default_settings()["language"], defaults["language"]);
}

TEST_F(SettingsFile, FilesThatAreNotAUtf8JsonObjectGiveTheDefaults) {
  // The first four are valid JSON but not objects. The others are cut off, empty, start with a
  // byte order mark, hold bad UTF-8 or have text after the object. In the bad UTF-8, C3 announces
  // a second byte between 80 and BF, but 28 follows.
  for (std::string content : {std::string("[1, 2]"), std::string("\"text\""), std::string("null"), std::string("42"),
                              std::string("{\"hours\": 5"), std::string(""), std::string("\xEF\xBB\xBF{\"hours\": 5}"),
                              std::string("{\"profile\": \"\xC3\x28\"}"), std::string("{\"hours\": 5} x")}) {
    write_bytes(file, content);
    EXPECT_EQ(load_settings(), default_settings()) << content;
  }
  fs::remove(file);
  fs::create_directories(file);  // a folder in the file's place
  EXPECT_EQ(load_settings(), default_settings());
}

TEST_F(SettingsFile, FileEntriesOverlayTheDefaultsAndAreSavedInMapOrder) {
  // The file names tile_size first and hours last, yet the keys come out in the order of the
  // defaults. Known keys take their new value in place, and unknown ones are added behind them in
  // file order.
  write_bytes(file, R"({"tile_size": "large", "view_mode": "domain", "zz_unknown": {"a": [1, true]}, "hours": 48})");
  Settings settings = load_settings();
  EXPECT_EQ(keys_of(settings),
            (std::vector<std::string>{"hours", "language", "profile", "tile_size", "view_mode", "zz_unknown"}));
  EXPECT_EQ(settings["tile_size"], "large");
  EXPECT_EQ(settings["hours"], 48);
  settings["profile"] = "Profil Jürgen";
  // A new key goes to the end, after zz_unknown, which shows that saving doesn't sort.
  settings["show_duplicates"] = true;
  save_settings(settings);
  std::string language = default_settings()["language"].get<std::string>();
  EXPECT_EQ(test::read_text(file), "{\n  \"hours\": 48,\n  \"language\": \"" + language +
                                       "\",\n  \"profile\": \"Profil J\xC3\xBCrgen\",\n  \"tile_size\": \"large\",\n"
                                       "  \"view_mode\": \"domain\",\n  \"zz_unknown\": {\n    \"a\": [\n      1,\n"
                                       "      true\n    ]\n  },\n  \"show_duplicates\": true\n}");
  EXPECT_EQ(load_settings(), settings);
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFile, TheDefaultsAreSavedAsSixLines) {
  save_settings(load_settings());
  std::string language = default_settings()["language"].get<std::string>();
  EXPECT_EQ(test::read_text(file), "{\n  \"hours\": 24,\n  \"language\": \"" + language +
                                       "\",\n  \"profile\": \"*\",\n  \"tile_size\": \"medium\"\n}");
}

TEST_F(SettingsFile, ValuesAreKeptAsTheyAre) {
  Settings settings = default_settings();
  // Neither loading nor saving checks the type of a value, so text in a number field and a null
  // both survive. Code that uses a setting has to expect this.
  settings["hours"] = "not a number";
  settings["tile_size"] = nullptr;
  settings["profile"] = "tab\there \"quoted\" \u00E4";
  save_settings(settings);
  // The raw part holds the backslashes as they stand in the file. The umlaut needs a second,
  // ordinary literal, because a raw one doesn't read \x escapes.
  EXPECT_NE(test::read_text(file).find(R"("profile": "tab\there \"quoted\" )" "\xC3\xA4\""), std::string::npos);
  EXPECT_EQ(load_settings(), settings);
}

TEST_F(SettingsFile, NamesPlantedBesideTheFileNeitherRedirectNorBlockTheWrite) {
  // Calling data_dir first creates the folder, which the planted names need.
  fs::path folder = data_dir();
  fs::path elsewhere = local.path() / "elsewhere.txt";
  write_bytes(elsewhere, "not to be touched");
  // Links and folders under the old fixed temporary names.
  fs::create_symlink(elsewhere, folder / "settings.tmp");
  fs::create_directories(folder / "settings.json.tmp");
  Settings settings = default_settings();
  settings["hours"] = 7;
  save_settings(settings);
  EXPECT_EQ(test::read_text(elsewhere), "not to be touched");
  EXPECT_EQ(load_settings()["hours"], 7);
  // is_symlink looks at the entry itself and doesn't follow it, so this shows that a real file was
  // put in place.
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsFile, AFailedRenameLeavesNoTemporaryFile) {
  fs::path folder = file.parent_path();
  // Writing a file below the path turns settings.json into a folder with content, over which a
  // file can't be renamed.
  write_bytes(file / "inside", "settings.json is a folder that is not empty");
  EXPECT_THROW(save_settings(default_settings()), OsError);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFile, AFailedWriteKeepsTheOldFile) {
  Settings settings = default_settings();
  settings["hours"] = 7;
  save_settings(settings);
  std::string before = test::read_text(file);
  fs::path folder = file.parent_path();
  settings["hours"] = 8;
  // Writes beyond a few bytes fail as on a full disk, for every user
  // (folder modes would not bind the superuser that CI runs as).
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // The settings text is longer than 8 bytes, so the write breaks off partway. Only the soft limit
  // is lowered; the hard one stays, so the old value can be set again without special rights.
  small.rlim_cur = 8;
  setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_THROW(save_settings(settings), OsError);
  // EXPECT_THROW goes on after a failure, so this line is reached either way. Without it, later
  // file writes of the test program would fail too.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  EXPECT_EQ(test::read_text(file), before);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFile, AFolderThatCannotBeCreatedIsAnOsError) {
  // A file stands where the folder should be. Unlike a damaged settings file, this makes
  // load_settings throw instead of giving the defaults.
  write_bytes(local.path() / "Tabfinch", "a file, not a folder");
  EXPECT_THROW(data_dir(), OsError);
  EXPECT_THROW(load_settings(), OsError);
  EXPECT_THROW(save_settings(default_settings()), OsError);
}

}  // namespace
}  // namespace tabfinch
