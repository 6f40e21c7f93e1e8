// The list rules by which the installer adds the program's folder to the
// user's PATH and the uninstaller takes it out again.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/user_path.h"
#include "app/user_path_internal.h"
#include "support/text.h"

namespace tabfinch {
namespace {

const std::string FOLDER = "C:\\Users\\J\u00f6rg\\AppData\\Local\\Programs\\Tabfinch";

std::optional<std::string> added(const std::string& value, const std::string& folder = FOLDER) {
  auto result = path_with_folder(to_utf16(value), to_utf16(folder));
  return result ? std::optional<std::string>(from_utf16(*result)) : std::nullopt;
}

std::optional<std::string> removed(const std::string& value, const std::string& folder = FOLDER) {
  auto result = path_without_folder(to_utf16(value), to_utf16(folder));
  return result ? std::optional<std::string>(from_utf16(*result)) : std::nullopt;
}

TEST(UserPath, EntriesAreSplitOnSemicolonsOutsideQuotes) {
  struct Case {
    std::string value;
    std::vector<std::string> entries;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a;b", {"a", "b"}},
      {"a;;b;", {"a", "", "b", ""}},
      {"\"C:\\x;y\";b", {"\"C:\\x;y\"", "b"}},
  };
  for (const Case& c : cases) {
    std::u16string value = to_utf16(c.value);
    std::vector<std::string> got;
    for (std::u16string_view entry : path_entries(value)) got.push_back(from_utf16(entry));
    EXPECT_EQ(got, c.entries) << c.value;
  }
}

TEST(UserPath, AnEntryNamesTheFolderAsWindowsComparesNames) {
  struct Case {
    std::string entry;
    bool names;
  } cases[] = {
      {FOLDER, true},
      {FOLDER + "\\", true},
      {"\"" + FOLDER + "\"", true},
      {"c:\\users\\j\u00d6rg\\appdata\\local\\programs\\TABFINCH", true},
      {FOLDER + "2", false},
      {"C:\\Users\\Jorg\\AppData\\Local\\Programs\\Tabfinch", false},
      {"%LOCALAPPDATA%\\Programs\\Tabfinch", false},  // the user's own entry, left to the user
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(names_folder(to_utf16(c.entry), to_utf16(FOLDER)), c.names) << c.entry;
}

TEST(UserPath, TheFolderIsAddedOnceAtTheEnd) {
  EXPECT_EQ(added(""), FOLDER);
  EXPECT_EQ(added("%USERPROFILE%\\bin"), "%USERPROFILE%\\bin;" + FOLDER);
  EXPECT_EQ(added("a;"), "a;" + FOLDER);
  EXPECT_EQ(added("a;;b"), "a;;b;" + FOLDER);
  EXPECT_EQ(added("a;" + FOLDER + "\\;b"), std::nullopt);
  EXPECT_EQ(added("C:\\a", "C:\\x;y"), "C:\\a;\"C:\\x;y\"");
  EXPECT_EQ(added("C:\\a;\"C:\\x;y\"", "C:\\x;y"), std::nullopt);
}

TEST(UserPath, OnlyTheFolderIsTakenOut) {
  EXPECT_EQ(removed(FOLDER), "");
  EXPECT_EQ(removed(FOLDER + ";a"), "a");
  EXPECT_EQ(removed("a;" + FOLDER), "a");
  EXPECT_EQ(removed("%USERPROFILE%\\bin;" + FOLDER + ";;b;"), "%USERPROFILE%\\bin;;b;");
  EXPECT_EQ(removed("a;" + FOLDER + ";b;" + FOLDER + "\\"), "a;b");
  EXPECT_EQ(removed("a;b"), std::nullopt);
  EXPECT_EQ(removed(""), std::nullopt);
}

// Several thousand characters, as a developer's PATH grows: nothing is cut.
TEST(UserPath, LongValuesKeepEveryEntry) {
  std::string value;
  for (int i = 0; value.size() < 9000; ++i)
    value += (i ? ";" : "") + std::string("C:\\Tools\\tool-") + std::to_string(i);
  std::optional<std::string> with = added(value);
  ASSERT_TRUE(with);
  EXPECT_EQ(*with, value + ";" + FOLDER);
  EXPECT_EQ(removed(*with), value);
}

// The text is kept as UTF-16 units, so even an unpaired surrogate (which no
// conversion to UTF-8 could carry) survives.
TEST(UserPath, OtherEntriesKeepTheirExactUnits) {
  std::u16string value = u"C:\\odd";
  value += static_cast<char16_t>(0xD800);
  value += u";C:\\b";
  auto with = path_with_folder(value, to_utf16(FOLDER));
  ASSERT_TRUE(with);
  EXPECT_EQ(*with, value + u";" + to_utf16(FOLDER));
  EXPECT_EQ(path_without_folder(*with, to_utf16(FOLDER)), value);
}

TEST(UserPath, TheCommandRefusesBadArgumentsAndNeedsTheRegistry) {
  EXPECT_EQ(run_user_path_command({}), 2);
  EXPECT_EQ(run_user_path_command({"append", FOLDER}), 2);
  EXPECT_EQ(run_user_path_command({"add", "relative\\folder"}), 1);
  EXPECT_EQ(run_user_path_command({"add", "C:\\with\"quote"}), 1);
  // Here there is no registry: it says so and fails rather than pretend.
  EXPECT_EQ(run_user_path_command({"add", FOLDER}), 1);
}

}  // namespace
}  // namespace tabfinch
