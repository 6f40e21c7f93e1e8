#include "app/user_path.h"

#include <unicode/uchar.h>

#include <cstdio>
#include <optional>

#include "app/user_path_internal.h"
#include "support/errors.h"
#include "support/text.h"

namespace tabfinch {

namespace {

std::u16string_view bare(std::u16string_view entry) {
  if (entry.size() >= 2 && entry.front() == u'"' && entry.back() == u'"')
    entry = entry.substr(1, entry.size() - 2);
  while (!entry.empty() && entry.back() == u'\\') entry.remove_suffix(1);
  return entry;
}

char16_t upper(char16_t unit) {
  // Surrogates stay as they are, as in Windows' own file-name comparison.
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  UChar32 mapped = u_toupper(static_cast<UChar32>(unit));
  return mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : unit;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::vector<std::u16string_view> path_entries(std::u16string_view value) {
  std::vector<std::u16string_view> entries;
  if (value.empty()) return entries;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == u'"') quoted = !quoted;
    if (value[i] == u';' && !quoted) {
      entries.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  entries.push_back(value.substr(start));
  return entries;
}

bool names_folder(std::u16string_view entry, std::u16string_view folder) {
  entry = bare(entry);
  folder = bare(folder);
  if (entry.empty() || entry.size() != folder.size()) return false;
  for (std::size_t i = 0; i < entry.size(); ++i) {
    if (upper(entry[i]) != upper(folder[i])) return false;
  }
  return true;
}

std::optional<std::u16string> path_with_folder(std::u16string_view value,
                                               std::u16string_view folder) {
  for (std::u16string_view entry : path_entries(value)) {
    if (names_folder(entry, folder)) return std::nullopt;
  }
  std::u16string added = folder.find(u';') == std::u16string_view::npos
                             ? std::u16string(folder)
                             : u"\"" + std::u16string(folder) + u"\"";
  std::u16string result(value);
  if (!result.empty() && result.back() != u';') result += u';';
  return result + added;
}

std::optional<std::u16string> path_without_folder(std::u16string_view value,
                                                  std::u16string_view folder) {
  std::u16string result;
  bool removed = false;
  bool first = true;
  for (std::u16string_view entry : path_entries(value)) {
    if (names_folder(entry, folder)) {
      removed = true;
      continue;
    }
    if (!first) result += u';';
    result += entry;
    first = false;
  }
  if (!removed) return std::nullopt;
  return result;
}

int run_user_path_command(const std::vector<std::string>& args) {
  if (args.size() != 2 || (args[0] != "add" && args[0] != "remove")) {
    std::fputs("usage: user-path add|remove FOLDER\n", stderr);
    return 2;
  }
  bool add = args[0] == "add";
  const std::string& folder = args[1];
  std::u16string wide = to_utf16(folder);
  // An absolute folder: a drive letter and a backslash, or a network share.
  bool absolute =
      (wide.size() >= 3 && wide[1] == u':' && wide[2] == u'\\') || wide.rfind(u"\\\\", 0) == 0;
  if (!absolute || wide.find(u'"') != std::u16string::npos) {
    say("The user's PATH was left unchanged: not an absolute folder: " + folder);
    return 1;
  }
  try {
    std::optional<UserPath> current = read_user_path();
    UserPath path = current.value_or(UserPath{});
    std::optional<std::u16string> changed =
        add ? path_with_folder(path.value, wide) : path_without_folder(path.value, wide);
    if (!changed) {
      say(std::string(add ? "Already on" : "Not on") + " the user's PATH: " + folder);
      return 0;
    }
    path.value = std::move(*changed);
    write_user_path(path);
    announce_environment_change();
    say(std::string(add ? "Added to" : "Removed from") + " the user's PATH: " + folder);
    return 0;
  } catch (const OsError& error) {
    say(std::string("The user's PATH was left unchanged: ") + error.what());
    return 1;
  }
}

}  // namespace tabfinch
