#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "model/browsers.h"
#include "sources/firefox_profiles.h"
#include "sources/history.h"
#include "support/files.h"
#include "testing/helpers.h"

namespace tabfinch {
namespace {

using test::TempFolder;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_of(const std::vector<FirefoxProfileEntry>& entries) {
  std::vector<std::string> names;
  for (const FirefoxProfileEntry& entry : entries) names.push_back(entry.name);
  return names;
}

// A file as the browser writes it: two installs, a profile group's keys, a
// legacy default and an absolute profile elsewhere.
TEST(FirefoxProfiles, TheFileGivesEveryProfileTheInstallsDefaultFirst) {
  TempFolder temp;
  const fs::path root = temp / "firefox";
  fs::create_directories(root / "Profiles/ab12.default-release");
  fs::create_directories(root / "Profiles/cd34.default");
  fs::create_directories(temp / "elsewhere/work");
  const std::string text =
      "\xEF\xBB\xBF[General]\r\nStartWithLastProfile=1\r\nVersion=2\r\n\r\n"
      "[Profile0]\r\nName=default\r\nIsRelative=1\r\nPath=Profiles/"
      "cd34.default\r\nDefault=1\r\n\r\n"
      "[Profile1]\r\nName=default-release\r\nIsRelative=1\r\nPath=Profiles/ab12.default-release\r\n"
      "StoreID=x1\r\n\r\n"
      "[Profile2]\r\nName=Work\r\nIsRelative=0\r\nPath=" +
      (temp / "elsewhere/work").string() +
      "\r\n\r\n"
      "; a comment\r\n[Install308046B0AF4A39CB]\r\nDefault=Profiles/ab12.default-release\r\n"
      "Locked=1\r\n";
  write(root / "profiles.ini", text);
  std::vector<FirefoxProfileEntry> entries = parse_profiles_ini(text, root);
  ASSERT_EQ(names_of(entries), (std::vector<std::string>{"default-release", "default", "Work"}));
  EXPECT_TRUE(entries[0].is_default);
  EXPECT_FALSE(entries[1].is_default);  // Default=1 counts only without an install's default
  EXPECT_EQ(entries[0].path, root / "Profiles/ab12.default-release");
  EXPECT_EQ(entries[2].path, temp / "elsewhere/work");

  std::vector<BrowserProfile> profiles = detect_firefox_profiles(browser(BrowserId::firefox), root);
  ASSERT_EQ(profiles.size(), 3u);
  EXPECT_EQ(profiles[0].key, "Firefox:default-release");
  EXPECT_EQ(profiles[0].name, "default-release (Firefox)");
  EXPECT_EQ(profiles[0].browser, BrowserId::firefox);
  EXPECT_EQ(profiles[2].key, "Firefox:Work");
  // The table's hook finds them the same way.
  EXPECT_EQ(detect_browser_profiles(browser(BrowserId::firefox), root), profiles);

  // Without an install section, the file's Default=1 decides.
  const std::string legacy = text.substr(0, text.find("; a comment"));
  EXPECT_EQ(names_of(parse_profiles_ini(legacy, root)),
            (std::vector<std::string>{"default", "default-release", "Work"}));
  // installs.ini counts only for a file without a Version, as the browser
  // imports it only then.
  const std::string installs = "[308046B0AF4A39CB]\nDefault=Profiles/ab12.default-release\n";
  EXPECT_EQ(names_of(parse_profiles_ini(legacy, root, installs)),
            (std::vector<std::string>{"default", "default-release", "Work"}));
  std::string unversioned = legacy;
  unversioned.erase(unversioned.find("Version=2\r\n"), 11);
  EXPECT_EQ(names_of(parse_profiles_ini(unversioned, root, installs)),
            (std::vector<std::string>{"default-release", "default", "Work"}));
  write(root / "profiles.ini", unversioned);
  write(root / "installs.ini", installs);
  EXPECT_EQ(detect_firefox_profiles(browser(BrowserId::firefox), root).front().key,
            "Firefox:default-release");
}

TEST(FirefoxProfiles, NamesAreKeptApartAndCleanedAndNumbersStopAtAGap) {
  TempFolder temp;
  const fs::path root = temp.path();
  for (const char* folder : {"a", "b", "c", "d", "e"}) fs::create_directories(root / folder);
  write(root / "profiles.ini",
        "[Profile0]\nName=same\nIsRelative=1\nPath=a\n"
        "[Profile1]\nName=same\nIsRelative=1\nPath=b\n"
        "[Profile2]\nName=\nIsRelative=1\nPath=c\n"
        "[Profile3]\nName=tab\there\nIsRelative=1\nPath=d\n"
        // The same folder again, by another spelling: read once.
        "[Profile4]\nName=again\nIsRelative=1\nPath=./a\n"
        // After the gap nothing is read, as the browser reads nothing.
        "[Profile6]\nName=late\nIsRelative=1\nPath=e\n");
  std::vector<BrowserProfile> profiles =
      detect_firefox_profiles(browser(BrowserId::librewolf), root);
  std::vector<std::string> keys;
  for (const BrowserProfile& profile : profiles) keys.push_back(profile.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"LibreWolf:same", "LibreWolf:same (2)", "LibreWolf:c",
                                            "LibreWolf:tab here"}));
  EXPECT_EQ(profiles[1].path, root / "b");
  EXPECT_EQ(profiles[1].name, "same (2) (LibreWolf)");
}

// The file is outside input: no Path may lead the reader out of the root, to
// a link, or to anything but a folder.
TEST(FirefoxProfiles, AHostilePathIsRefused) {
  TempFolder temp;
  const fs::path root = temp / "root";
  fs::create_directories(root / "Profiles/good");
  fs::create_directories(temp / "outside");
  write(root / "Profiles/file", "x");
  fs::create_directory_symlink(temp / "outside", root / "Profiles/link");
  fs::create_directory_symlink(temp / "outside", root / "linked");
  fs::create_directories(temp / "outside/inner");
  struct Case {
    std::string is_relative, path;
    bool kept;
  };
  const std::string outside = (temp / "outside").string();
  const std::vector<Case> cases = {
      {"1", "Profiles/good", true},
      {"1", "Profiles\\good", true},
      {"1", "../outside", false},
      {"1", "Profiles/../../outside", false},
      {"1", "Profiles\\..\\..\\outside", false},
      {"1", outside, false},  // absolute although relative
      {"1", "/" + std::string("Profiles/good"), false},
      {"1", "C:/Profiles/good", false},
      {"1", "Profiles/link", false},  // a link below the root
      {"1", "linked/inner", false},   // a link on the way
      {"1", "Profiles/file", false},  // not a folder
      {"1", "Profiles/missing", false},
      {"1", "", false},
      {"0", outside, true},           // absolute and a folder: the user's choice
      {"0", "Profiles/good", false},  // relative although absolute
      {"0", outside + "/../root/Profiles/good", false},
      {"0", (root / "Profiles/link").string(), false},
      {"", "Profiles/good", false},  // no IsRelative: absolute, as the browser reads it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.is_relative + " " + c.path);
    std::string text = "[Profile0]\nName=p\nPath=" + c.path + "\n";
    if (!c.is_relative.empty()) text += "IsRelative=" + c.is_relative + "\n";
    EXPECT_EQ(parse_profiles_ini(text, root).size(), c.kept ? 1u : 0u);
  }
}

TEST(FirefoxProfiles, AFileThatIsNotAPlainSmallFileGivesNoProfiles) {
  TempFolder temp;
  const fs::path root = temp.path();
  fs::create_directories(root / "p");
  const std::string entry = "[Profile0]\nName=p\nIsRelative=1\nPath=p\n";
  write(root / "profiles.ini", entry);
  EXPECT_EQ(detect_firefox_profiles(browser(BrowserId::firefox), root).size(), 1u);
  // Too large: not read at all.
  write(root / "profiles.ini", entry + std::string(PROFILES_INI_MAX_BYTES, ';'));
  EXPECT_TRUE(detect_firefox_profiles(browser(BrowserId::firefox), root).empty());
  fs::remove(root / "profiles.ini");
  EXPECT_TRUE(detect_firefox_profiles(browser(BrowserId::firefox), root).empty());
  fs::create_directory(root / "profiles.ini");
  EXPECT_TRUE(detect_firefox_profiles(browser(BrowserId::firefox), root).empty());
}

}  // namespace
}  // namespace tabfinch
