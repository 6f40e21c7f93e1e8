// The list rules by which the installer adds the program's folder to the
// user's PATH and the uninstaller takes it out again.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/user_path.h"
#include "app/user_path_internal.h"
#include "support/errors.h"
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
      // A quote with no partner is a plain character.
      {"C:\\a\";C:\\b", {"C:\\a\"", "C:\\b"}},
      {"\"a\";\"b;c", {"\"a\"", "\"b", "c"}},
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
      // Windows upper-cases unit by unit with its own table: the dotless
      // \u0131 and the long \u017f are not I and S.
      {"C:\\Users\\J\u00f6rg\\AppData\\Local\\Programs\\Tabf\u0131nch", false},
      {"C:\\Users\\J\u00f6rg\\AppData\\Local\\Program\u017f\\Tabfinch", false},
      {"C:\\USERS\\J\u00d6RG\\APPDATA\\LOCAL\\PROGRAMS\\TABFINCH\\\\", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(names_folder(to_utf16(c.entry), to_utf16(FOLDER)), c.names) << c.entry;
  // A drive's root is not the drive's current folder.
  struct Pair {
    std::string entry, folder;
    bool names;
  } pairs[] = {
      {"C:", "C:\\", false},
      {"C:\\", "C:", false},
      {"C:\\", "C:\\", true},
      {"c:\\\\", "C:\\", true},
      {"\"C:\\\"", "C:\\", true},
      {"D:\\", "C:\\", false},
      {"\\\\server\\share\\", "\\\\SERVER\\share", true},
      {"C:\\Tabf\u0131nch", "C:\\Tabfinch", false},
      {"C:\\TABF\u0130NCH", "C:\\Tabfinch", false},  // the dotted \u0130 is no I either
      {"C:\\\u00e9t\u00e9", "C:\\\u00c9T\u00c9", true},
      {"C:\\stra\u00dfe", "C:\\STRASSE", false},    // no full mapping: \u00df stays one unit
      {"C:\\\u0434\u043e\u043c", "C:\\\u0414\u041e\u041c", true},
  };
  for (const Pair& p : pairs)
    EXPECT_EQ(names_folder(to_utf16(p.entry), to_utf16(p.folder)), p.names) << p.entry << " / " << p.folder;
}

TEST(UserPath, TheFolderIsAddedOnceAtTheEnd) {
  EXPECT_EQ(added(""), FOLDER);
  EXPECT_EQ(added("%USERPROFILE%\\bin"), "%USERPROFILE%\\bin;" + FOLDER);
  EXPECT_EQ(added("a;"), "a;" + FOLDER + ";");  // the value's empty last entry stays last
  EXPECT_EQ(added("a;;b"), "a;;b;" + FOLDER);
  EXPECT_EQ(added("a;" + FOLDER + "\\;b"), std::nullopt);
  EXPECT_EQ(added("C:\\a", "C:\\x;y"), "C:\\a;\"C:\\x;y\"");
  EXPECT_EQ(added("C:\\a;\"C:\\x;y\"", "C:\\x;y"), std::nullopt);
}

// What the add writes the remove takes out again, and nothing else: every
// other unit of the value comes back exactly.
TEST(UserPath, AnAddThenARemoveGivesTheValueBack) {
  const std::string values[] = {"",
                                "a",
                                "a;",
                                "a;;b;",
                                ";",
                                "a;;",
                                "%USERPROFILE%\\bin;C:\\Tools",
                                "C:\\a\";C:\\b",  // a stray quote
                                "\"C:\\p;q\";b",
                                "C:\\Tabf\u0131nch;C:\\b"};
  std::vector<std::string> refused;
  for (const std::string& value : values) {
    for (const std::string& folder : {FOLDER, std::string("C:\\x;y"), std::string("C:\\")}) {
      std::optional<std::string> with;
      try {
        with = added(value, folder);
      } catch (const ValueError&) {
        refused.push_back(value + " + " + folder);
        continue;
      }
      ASSERT_TRUE(with) << value << " + " << folder;
      EXPECT_EQ(added(*with, folder), std::nullopt) << *with;
      EXPECT_EQ(removed(*with, folder), value) << *with;
    }
  }
  // Only a quoted folder after a stray quote cannot be an entry of its own.
  EXPECT_EQ(refused, std::vector<std::string>{"C:\\a\";C:\\b + C:\\x;y"});
  EXPECT_EQ(added("C:\\a\";C:\\b"), "C:\\a\";C:\\b;" + FOLDER);
  EXPECT_EQ(added("C:\\Tabf\u0131nch", "C:\\Tabfinch"), "C:\\Tabf\u0131nch;C:\\Tabfinch");
  EXPECT_EQ(removed("C:\\Tabf\u0131nch;C:\\Tabfinch", "C:\\Tabfinch"), "C:\\Tabf\u0131nch");
  EXPECT_EQ(removed("C:;D:\\", "C:\\"), std::nullopt);
  // Quotes that would make the folder part of another entry: refused.
  EXPECT_THROW(added("C:\\a\"", "C:\\x;y"), ValueError);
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

// The command's decision on a value as the registry gives it.
TEST(UserPath, TheCommandSaysWhatItDidAndTellsANoOpRemove) {
  struct Case {
    bool add;
    std::u16string value;
    int status;
    std::string message;
    std::optional<std::string> written;
  };
  std::u16string with_nul = u"C:\\a";
  with_nul += u'\0';
  with_nul += u"C:\\b";
  const Case cases[] = {
      {true, u"C:\\a", USER_PATH_DONE, "Added to the user's PATH: " + FOLDER, "C:\\a;" + FOLDER},
      {true, to_utf16("C:\\a;" + FOLDER), USER_PATH_DONE, "Already on the user's PATH: " + FOLDER,
       std::nullopt},
      {false, to_utf16("C:\\a;" + FOLDER), USER_PATH_DONE, "Removed from the user's PATH: " + FOLDER,
       "C:\\a"},
      {false, u"C:\\a", USER_PATH_NOT_FOUND, "Not on the user's PATH: " + FOLDER, std::nullopt},
      // Windows reads nothing after a NUL: such a value is never changed.
      {true, with_nul, USER_PATH_FAILED,
       "The user's PATH was left unchanged: its value holds a NUL character, after which Windows "
       "reads nothing",
       std::nullopt},
      {false, with_nul + u";" + to_utf16(FOLDER), USER_PATH_FAILED,
       "The user's PATH was left unchanged: its value holds a NUL character, after which Windows "
       "reads nothing",
       std::nullopt},
      {true, u"C:\\a\"", USER_PATH_DONE, "Added to the user's PATH: " + FOLDER,
       "C:\\a\";" + FOLDER},
  };
  for (const Case& c : cases) {
    UserPathPlan plan = plan_user_path(c.add, c.value, FOLDER);
    EXPECT_EQ(plan.status, c.status) << c.message;
    EXPECT_EQ(plan.message, c.message);
    EXPECT_EQ(plan.value ? std::optional<std::string>(from_utf16(*plan.value)) : std::nullopt,
              c.written)
        << c.message;
  }
  UserPathPlan quotes = plan_user_path(true, u"C:\\a\"", "C:\\x;y");
  EXPECT_EQ(quotes.status, USER_PATH_FAILED);
  EXPECT_EQ(quotes.message,
            "The user's PATH was left unchanged: its quotes would make the folder part of another "
            "entry");
  EXPECT_FALSE(quotes.value);
}

// A value the add made goes again with the folder; one the user had stays,
// even when nothing but the folder was in it.
TEST(UserPath, OnlyAValueTheAddMadeIsDeleted) {
  struct Case {
    bool add;
    std::optional<std::u16string> value;
    bool created;
    int status;
    std::optional<std::string> written;
    bool deleted;
  };
  const std::u16string only = to_utf16(FOLDER);
  const Case cases[] = {
      {true, std::nullopt, false, USER_PATH_CREATED, FOLDER, false},
      {true, u"", false, USER_PATH_DONE, FOLDER, false},
      {false, only, true, USER_PATH_DONE, std::nullopt, true},
      {false, to_utf16("\"" + FOLDER + "\\\""), true, USER_PATH_DONE, std::nullopt, true},
      {false, only, false, USER_PATH_DONE, "", false},
      // Entries the user added since stay, and so does the value.
      {false, to_utf16("C:\\a;" + FOLDER), true, USER_PATH_DONE, "C:\\a", false},
      {false, u"C:\\a", true, USER_PATH_NOT_FOUND, std::nullopt, false},
      {false, std::nullopt, true, USER_PATH_NOT_FOUND, std::nullopt, false},
  };
  for (const Case& c : cases) {
    std::optional<std::u16string_view> value;
    if (c.value) value = *c.value;
    UserPathPlan plan = plan_user_path(c.add, value, FOLDER, c.created);
    std::string which = c.value ? from_utf16(*c.value) : "(none)";
    EXPECT_EQ(plan.status, c.status) << which;
    EXPECT_EQ(plan.value ? std::optional<std::string>(from_utf16(*plan.value)) : std::nullopt,
              c.written)
        << which;
    EXPECT_EQ(plan.delete_value, c.deleted) << which;
  }
  EXPECT_EQ(plan_user_path(true, std::nullopt, FOLDER).message,
            "Added to the user's PATH, a new value: " + FOLDER);
  EXPECT_EQ(plan_user_path(false, to_utf16(FOLDER), FOLDER, true).message,
            "Removed the user's PATH, which held only: " + FOLDER);
}

TEST(UserPath, TheCommandRefusesBadArgumentsAndNeedsTheRegistry) {
  EXPECT_EQ(run_user_path_command({}), 2);
  EXPECT_EQ(run_user_path_command({"append", FOLDER}), 2);
  EXPECT_EQ(run_user_path_command({"add", "--created", FOLDER}), 2);
  EXPECT_EQ(run_user_path_command({"remove", "--other", FOLDER}), 2);
  EXPECT_EQ(run_user_path_command({"remove", FOLDER, "--created"}), 2);
  EXPECT_EQ(run_user_path_command({"add", "relative\\folder"}), 1);
  EXPECT_EQ(run_user_path_command({"add", "C:\\with\"quote"}), 1);
  // Here there is no registry: it says so and fails rather than pretend.
  EXPECT_EQ(run_user_path_command({"add", FOLDER}), 1);
  EXPECT_EQ(run_user_path_command({"remove", "--created", FOLDER}), 1);
}

}  // namespace
}  // namespace tabfinch
