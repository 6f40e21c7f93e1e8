/*
 * Checks which folders the location rules give for chosen environment variables, under both the
 * xdg and the windows rules. Cases write paths with a leading "T/", which is replaced by a fresh
 * temporary folder, and PathCase holds the variables in place while the rules run. Errors are
 * turned into their message, so a path and a failure are compared in the same way. The last tests
 * cover the overrides and check that the functions without a rules argument agree with the rules
 * of the running system.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/identity.h"
#include "app/updates.h"
#include "model/browsers.h"
#include "support/errors.h"
#include "testing/helpers.h"
#include "support/paths.h"
#include "support/paths_internal.h"

namespace tabfinch {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempFolder;
using Value = std::optional<std::string>;

// An absent variable, as opposed to Value(""), which is a variable that is present but empty. The
// tests use both, since the rules must treat them alike.
const Value UNSET;
// Compared with the whole message of the error, so changing its wording in the program breaks
// these tests.
const std::string FAILS = "LOCALAPPDATA is not available";

// A value or expected path written with "T" for the test's temporary folder.
std::string in(const fs::path& root, const std::string& text) {
  // rfind with position 0 matches at the start only: "T/home" becomes home below the root, while
  // "config", "" and "/base" stay as they are. Both characters are cut off because joining a path
  // that starts with a slash would discard the root.
  return text.rfind("T/", 0) == 0 ? (root / text.substr(2)).string() : text;
}

// The variables of one case, in the order in which the tables list them. The folder list has a
// default, so a case that needs no folder can leave it out.
struct Environment {
  Value home, config_home, data_home, local;
  std::vector<std::string> chrome_folders = {};  // created before the lookup
};

// Sets up one case for as long as the object lives. Keep it in a named variable: a temporary would
// be destroyed before the rules are asked.
class PathCase {
 public:
  // The archive override is unset in each case, so that a value from the developer's own
  // environment can't replace the path under test.
  PathCase(const fs::path& root, const Environment& env)
      : home_("HOME", of(root, env.home)),
        config_("XDG_CONFIG_HOME", of(root, env.config_home)),
        data_("XDG_DATA_HOME", of(root, env.data_home)),
        local_("LOCALAPPDATA", of(root, env.local)),
        archive_("TABFINCH_ARCHIVE_PATH", UNSET) {
    // The folders must exist before a rule runs, because the choice between Chrome and Chromium
    // depends on which of them is found.
    for (const std::string& folder : env.chrome_folders) fs::create_directories(in(root, folder));
  }

 private:
  // Static, so that the initialisers above can call it before the object is complete. An absent
  // value stays absent and is not turned into an empty one.
  static Value of(const fs::path& root, const Value& value) {
    return value ? Value(in(root, *value)) : UNSET;
  }
  ScopedEnv home_, config_, data_, local_, archive_;
};

// The path a rule gives, or the message of its RuntimeError.
template <typename Rule>
std::string outcome(Rule rule) {
  // Any other type of exception passes through and fails the test.
  try {
    return rule().string();
  } catch (const RuntimeError& error) {
    return error.what();
  }
}

// What each rule should give, as a "T/" path or FAILS. The two vendor fields belong to the two
// VendorFallback values.
struct Expected {
  std::string chrome, own, archive, vendor_home, vendor_app_data_local;
};

void expect_rules(PathRules rules, const Environment& env, const Expected& expected,
                  const std::string& label) {
  TempFolder temp;
  const fs::path& root = temp.path();
  PathCase scope(root, env);
  auto want = [&](const std::string& text) { return text == FAILS ? text : in(root, text); };
  // Chrome's data root is the table's (model/browsers), under the same rules.
  auto chrome_root = [&] {
    // The lookup reports a missing root as an empty optional. Throwing the common message lets
    // outcome treat it like the rules that throw by themselves.
    std::optional<fs::path> found =
        browser_data_root(chrome_browser(), rules, current_root_environment());
    if (!found) throw RuntimeError(FAILS);
    return *found;
  };
  EXPECT_EQ(outcome(chrome_root), want(expected.chrome)) << label;
  EXPECT_EQ(outcome([&] { return own_dir(rules); }), want(expected.own)) << label;
  EXPECT_EQ(outcome([&] { return tab_archive_path(rules); }), want(expected.archive)) << label;
  EXPECT_EQ(outcome([&] { return vendor_dir(rules, VendorFallback::home, std::nullopt); }),
            want(expected.vendor_home))
      << label;
  EXPECT_EQ(
      outcome([&] { return vendor_dir(rules, VendorFallback::home_app_data_local, std::nullopt); }),
      want(expected.vendor_app_data_local))
      << label;
  // Working out a location creates nothing.
  for (const char* folder : {"T/home/.local", "T/home/Tabfinch", "T/data", "T/local"}) {
    // These are the places where a rule that creates its folder would leave a trace. The
    // configuration folders are not in the list, because some cases create browser folders there
    // themselves.
    EXPECT_FALSE(fs::exists(in(root, folder))) << label << ": " << folder;
  }
}

// Both vendor paths are the same here: the fallback matters only when LOCALAPPDATA gives nothing.
const Expected BELOW_LOCAL_APP_DATA = {"T/local/Google/Chrome/User Data", "T/local/Tabfinch",
                                       "T/local/Tabfinch/tab_archive.sqlite",
                                       "T/local/Veskaro/Tabfinch", "T/local/Veskaro/Tabfinch"};
const Expected BELOW_HOME_XDG = {"T/home/.config/google-chrome", "T/home/.local/share/Tabfinch",
                                 "T/home/.local/share/Tabfinch/tab_archive.sqlite",
                                 "T/home/.local/share/Veskaro/Tabfinch",
                                 "T/home/.local/share/Veskaro/Tabfinch"};

TEST(PathRulesXdg, ChromeFoldersAndXdgBaseFoldersWithoutLocalAppData) {
  struct Case {
    const char* label;
    Environment env;
    Expected expected;
  };
  const Expected xdg_set = {"T/config/google-chrome", "T/data/Tabfinch",
                            "T/data/Tabfinch/tab_archive.sqlite", "T/data/Veskaro/Tabfinch",
                            "T/data/Veskaro/Tabfinch"};
  // Only the browser's path is changed in the copy, since finding Chromium must not move the
  // program's own folders.
  Expected chromium = BELOW_HOME_XDG;
  chromium.chrome = "T/home/.config/chromium";
  Expected chromium_in_config = xdg_set;
  chromium_in_config.chrome = "T/config/chromium";
  // With neither browser folder present the answer is still google-chrome, as in the case with
  // nothing but HOME. Chromium is chosen when its folder exists and Chrome's does not, and the
  // search stays below the one configuration folder in force.
  const Case cases[] = {
      {"LOCALAPPDATA wins over everything",
       {"T/home", "T/config", "T/data", "T/local", {"T/config/chromium"}},
       BELOW_LOCAL_APP_DATA},
      {"nothing but HOME", {"T/home", UNSET, UNSET, UNSET}, BELOW_HOME_XDG},
      {"empty values count as unset", {"T/home", "", "", ""}, BELOW_HOME_XDG},
      {"relative XDG values are ignored", {"T/home", "config", "data", UNSET}, BELOW_HOME_XDG},
      {"XDG folders set", {"T/home", "T/config", "T/data", UNSET}, xdg_set},
      {"only Chromium's folder",
       {"T/home", UNSET, UNSET, UNSET, {"T/home/.config/chromium"}},
       chromium},
      {"Chrome's folder only",
       {"T/home", UNSET, UNSET, UNSET, {"T/home/.config/google-chrome"}},
       BELOW_HOME_XDG},
      {"both: Chrome first",
       {"T/home", UNSET, UNSET, UNSET, {"T/home/.config/google-chrome", "T/home/.config/chromium"}},
       BELOW_HOME_XDG},
      {"Chromium below XDG_CONFIG_HOME",
       {"T/home", "T/config", "T/data", "", {"T/config/chromium"}},
       chromium_in_config},
      {"Chromium below the home folder is not looked at when XDG_CONFIG_HOME is set",
       {"T/home", "T/config", "T/data", UNSET, {"T/home/.config/chromium"}},
       xdg_set},
  };
  // expect_rules makes a new temporary folder for each case, so folders created for one can't
  // affect the choice in the next.
  for (const Case& c : cases) expect_rules(PathRules::xdg, c.env, c.expected, c.label);
}

TEST(PathRulesWindows, LocalAppDataOrTheOldFallbacksBelowTheHomeFolder) {
  // Without LOCALAPPDATA the browser root and the archive fail, while the own folder and the
  // vendor folders fall back below the home folder. The two vendor fallbacks differ here.
  const Expected missing = {FAILS, "T/home/Tabfinch", FAILS, "T/home/Veskaro/Tabfinch",
                            "T/home/AppData/Local/Veskaro/Tabfinch"};
  expect_rules(PathRules::windows, {"T/home", "T/config", "T/data", "T/local"},
               BELOW_LOCAL_APP_DATA, "set");
  for (const Value& local : {UNSET, Value("")}) {
    // The XDG folders and a Chrome folder there play no part.
    expect_rules(PathRules::windows,
                 {"T/home", "T/config", "T/data", local, {"T/config/google-chrome"}}, missing,
                 local ? "empty" : "unset");
  }
}

TEST(PathRules, TheArchiveOverrideAndAGivenVendorBaseComeFirst) {
  TempFolder temp;
  for (PathRules rules : {PathRules::windows, PathRules::xdg}) {
    PathCase scope(temp.path(), {"T/home", UNSET, UNSET, UNSET});
    {
      // Set after PathCase, which has unset the same variable. The relative path has to come back
      // unchanged, not joined to any folder.
      ScopedEnv over("TABFINCH_ARCHIVE_PATH", "rel/archive.db");
      EXPECT_EQ(tab_archive_path(rules), fs::path("rel/archive.db"));
    }
    for (VendorFallback fallback : {VendorFallback::home, VendorFallback::home_app_data_local}) {
      // With a base given, the rules and the fallback make no difference, and the base need not
      // exist.
      EXPECT_EQ(vendor_dir(rules, fallback, fs::path("/base")), fs::path("/base/Veskaro/Tabfinch"));
    }
  }
}

TEST(PathRules, ThisSystemsFoldersAndTheirUsers) {
  TempFolder temp;
  const fs::path& root = temp.path();
  PathRules native = native_path_rules();
#ifdef _WIN32
  EXPECT_EQ(native, PathRules::windows);
#else
  EXPECT_EQ(native, PathRules::xdg);
#endif
  // The second environment has no LOCALAPPDATA, so xdg rules answer from T/data and windows rules
  // from T/home.
  for (const Environment& env : {Environment{"T/home", UNSET, UNSET, "T/local"},
                                 Environment{"T/home", "T/config", "T/data", UNSET}}) {
    PathCase scope(root, env);
    fs::path own = own_dir(native);
    // This has to come before data_dir, which gives the same path but also creates the folder.
    EXPECT_FALSE(fs::exists(own));
    EXPECT_EQ(data_dir(), own);
    EXPECT_TRUE(fs::is_directory(own));
    EXPECT_EQ(history_copy_dir(), own / "cache");
    EXPECT_EQ(preview_dir(), own / "previews");
    // Under windows rules the second environment has no archive path, so the two error messages
    // are compared instead.
    EXPECT_EQ(outcome([] { return tab_archive_path(); }),
              outcome([&] { return tab_archive_path(native); }));
    EXPECT_EQ(default_identity_path(),
              vendor_dir(native, VendorFallback::home_app_data_local, std::nullopt) /
                  "installation-id.txt");
    EXPECT_EQ(default_state_path(),
              vendor_dir(native, VendorFallback::home, std::nullopt) / "update-state.json");
    // Both rounds share one root, so what data_dir created is taken away again.
    fs::remove_all(own);
  }
}

}  // namespace
}  // namespace tabfinch
