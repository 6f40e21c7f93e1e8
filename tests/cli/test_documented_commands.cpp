// Every command line the README, the help page and the manual page show runs
// without a usage error on a copy of the real-browser profiles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "testing/helpers.h"
#include "testing/update_state.h"

namespace tabfinch {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::TempFolder;

// Splits a shell command into words: quotes and backslashes as the shell
// reads them, variables left as written.
std::vector<std::string> shell_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"' && i + 1 < line.size()) {
        word += line[++i];
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else if (c == '#' && !in_word) {
      break;  // a comment
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

struct Shown {
  std::string where;  // file and the line as written
  std::vector<std::string> args;
};

// The arguments of a command line that runs the program (`tabfinch ...` or
// `scripts/run.sh ...`, after any VAR=value words); absent for other lines.
std::optional<std::vector<std::string>> program_arguments(const std::string& line) {
  std::vector<std::string> words = shell_words(line);
  std::size_t first = 0;
  while (first < words.size() && std::regex_match(words[first], std::regex("[A-Za-z_][A-Za-z0-9_]*=.*"))) ++first;
  if (first == words.size() || (words[first] != "tabfinch" && words[first] != "scripts/run.sh")) return std::nullopt;
  return std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(first) + 1, words.end());
}

void add_if_command(std::vector<Shown>& shown, const std::string& file, const std::string& line) {
  if (auto args = program_arguments(line)) shown.push_back({file + ": " + line, *args});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// README.md: the lines of fenced code blocks and the `inline` code spans.
std::vector<Shown> readme_commands() {
  std::vector<Shown> shown;
  bool fenced = false;
  for (const std::string& line : lines_of(test::read_text(fs::path(TABFINCH_SOURCE_DIR) / "README.md"))) {
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
    } else if (fenced) {
      add_if_command(shown, "README.md", line);
    } else {
      std::regex span("`([^`]+)`");
      for (std::sregex_iterator it(line.begin(), line.end(), span), end; it != end; ++it) {
        add_if_command(shown, "README.md", (*it)[1]);
      }
    }
  }
  return shown;
}

std::string html_text(std::string text) {
  text = std::regex_replace(text, std::regex("<[^>]*>"), "");
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, character] : entities) {
    text = std::regex_replace(text, std::regex(entity), character);
  }
  return text;
}

// The help page: every line of its <pre> blocks and every <code> element.
std::vector<Shown> help_page_commands() {
  std::vector<Shown> shown;
  std::string page = test::read_text(fs::path(TABFINCH_SOURCE_DIR) / "website" / "index.html");
  std::regex block("<(pre|code)>([\\s\\S]*?)</\\1>");
  for (std::sregex_iterator it(page.begin(), page.end(), block), end; it != end; ++it) {
    for (const std::string& line : lines_of(html_text((*it)[2]))) add_if_command(shown, "website/index.html", line);
  }
  return shown;
}

// The manual page: the lines of its example blocks (.EX to .EE).
std::vector<Shown> manual_page_commands() {
  std::vector<Shown> shown;
  bool example = false;
  for (std::string line :
       lines_of(test::read_text(fs::path(TABFINCH_SOURCE_DIR) / "packaging" / "linux" / "tabfinch.1.in"))) {
    if (line == ".EX") {
      example = true;
    } else if (line == ".EE") {
      example = false;
    } else if (example) {
      add_if_command(shown, "tabfinch.1", std::regex_replace(line, std::regex("\\\\-"), "-"));
    }
  }
  return shown;
}

TEST(DocumentedCommands, FoundInEachFile) {
  // The extraction itself: a page rewritten so that nothing is found would
  // otherwise pass unchecked.
  EXPECT_GE(readme_commands().size(), 5u);
  EXPECT_GE(help_page_commands().size(), 6u);
  EXPECT_GE(manual_page_commands().size(), 3u);
  EXPECT_EQ(shell_words("LOCALAPPDATA=\"$s\" scripts/run.sh scan --hours 87600    # why"),
            (std::vector<std::string>{"LOCALAPPDATA=$s", "scripts/run.sh", "scan", "--hours", "87600"}));
  EXPECT_EQ(program_arguments("tabfinch apply --yes --profile 'Profile 1'"),
            (std::vector<std::string>{"apply", "--yes", "--profile", "Profile 1"}));
  EXPECT_FALSE(program_arguments("cmake --install build/release").has_value());
}

TEST(DocumentedCommands, NoneIsAUsageError) {
  TempFolder appdata;
  test::copy_fixture_appdata(appdata.path());
  test::write_update_state_checked_today(appdata.path());
  TempFolder cwd;  // for files the commands write, such as tabs.json
  const std::map<std::string, std::optional<std::string>> env = {
      {"LOCALAPPDATA", appdata.path().string()}, {"HOME", appdata.path().string()}, {"TZ", "Europe/Berlin"}};

  std::vector<Shown> shown = readme_commands();
  for (auto more : {help_page_commands(), manual_page_commands()}) shown.insert(shown.end(), more.begin(), more.end());
  for (const Shown& command : shown) {
    // Without arguments the program opens its window: not a command line to check here.
    if (command.args.empty()) continue;
    ProcessResult result = test::run_tabfinch(command.args, env, "", cwd.path());
    EXPECT_NE(result.status, 2) << command.where << "\n" << result.err;
    EXPECT_THAT(result.err, ::testing::Not(::testing::HasSubstr("usage:"))) << command.where;
    // A documented command may fail for a reason of this machine (apply finds
    // no Chrome window here), never by crashing.
    EXPECT_GE(result.status, 0) << command.where;
    EXPECT_LE(result.status, 6) << command.where;
  }
}

}  // namespace
}  // namespace tabfinch
