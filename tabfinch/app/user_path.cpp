#include "app/user_path.h"

#include <cstdio>
#include <optional>

#include "app/user_path_internal.h"
#include "support/errors.h"
#include "support/text.h"
#include "support/windows_case.h"

namespace tabfinch {

namespace {

std::u16string_view bare(std::u16string_view entry) {
  if (entry.size() >= 2 && entry.front() == u'"' && entry.back() == u'"')
    entry = entry.substr(1, entry.size() - 2);
  // A drive's root keeps its backslash: "C:" is the drive's current folder.
  while (entry.size() > 1 && entry.back() == u'\\' && entry[entry.size() - 2] != u':')
    entry.remove_suffix(1);
  return entry;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::vector<std::u16string_view> path_entries(std::u16string_view value) {
  std::vector<std::u16string_view> entries;
  if (value.empty()) return entries;
  // A quote with no partner after it is a plain character, so that a stray
  // one does not swallow the rest of the value.
  const std::size_t last_quote = value.rfind(u'"');
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == u'"') quoted = quoted ? false : i < last_quote;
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
  return !entry.empty() && same_windows_name(entry, folder);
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
  if (result.empty()) {
    result = added;
  } else if (result.back() == u';') {
    // The value's own last (empty) entry stays, after the folder, so that a
    // remove gives back the value exactly.
    result += added + u";";
  } else {
    result += u";" + added;
  }
  // The remove must find what the add wrote: the folder an entry of its own.
  std::size_t naming = 0;
  bool own_entry = false;
  for (std::u16string_view entry : path_entries(result)) {
    if (names_folder(entry, folder)) ++naming;
    if (entry == added) own_entry = true;
  }
  if (naming != 1 || !own_entry) {
    throw ValueError("its quotes would make the folder part of another entry");
  }
  return result;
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

UserPathPlan plan_user_path(bool add, std::optional<std::u16string_view> existing,
                            const std::string& folder, bool created) {
  const std::u16string_view value = existing.value_or(std::u16string_view());
  std::u16string wide = to_utf16(folder);
  // An absolute folder: a drive letter and a backslash, or a network share.
  bool absolute =
      (wide.size() >= 3 && wide[1] == u':' && wide[2] == u'\\') || wide.rfind(u"\\\\", 0) == 0;
  if (!absolute || wide.find(u'"') != std::u16string::npos) {
    return {USER_PATH_FAILED,
            "The user's PATH was left unchanged: not an absolute folder: " + folder, std::nullopt};
  }
  // Windows reads the value only up to a NUL: what lies after it, an added
  // folder too, would never be seen.
  if (value.find(u'\0') != std::u16string_view::npos) {
    return {USER_PATH_FAILED,
            "The user's PATH was left unchanged: its value holds a NUL character, after which "
            "Windows reads nothing",
            std::nullopt};
  }
  try {
    std::optional<std::u16string> changed =
        add ? path_with_folder(value, wide) : path_without_folder(value, wide);
    if (!changed) {
      return {add ? USER_PATH_DONE : USER_PATH_NOT_FOUND,
              std::string(add ? "Already on" : "Not on") + " the user's PATH: " + folder,
              std::nullopt};
    }
    if (add && !existing) {
      return {USER_PATH_CREATED, "Added to the user's PATH, a new value: " + folder,
              std::move(changed)};
    }
    // Only a value the add made goes; one the user had stays, even empty.
    if (!add && created && changed->empty()) {
      return {USER_PATH_DONE, "Removed the user's PATH, which held only: " + folder, std::nullopt,
              true};
    }
    return {USER_PATH_DONE,
            std::string(add ? "Added to" : "Removed from") + " the user's PATH: " + folder,
            std::move(changed)};
  } catch (const ValueError& error) {
    return {USER_PATH_FAILED, std::string("The user's PATH was left unchanged: ") + error.what(),
            std::nullopt};
  }
}

int run_user_path_command(const std::vector<std::string>& args) {
  const bool created = args.size() == 3 && args[0] == "remove" && args[1] == "--created";
  if ((args.size() != 2 && !created) || (args[0] != "add" && args[0] != "remove")) {
    std::fputs("usage: user-path add FOLDER | user-path remove [--created] FOLDER\n", stderr);
    return USER_PATH_USAGE;
  }
  const bool add = args[0] == "add";
  const std::string& folder = args.back();
  // A folder that can never be added is refused before the registry is read.
  UserPathPlan check = plan_user_path(add, u"", folder);
  if (check.status == USER_PATH_FAILED) {
    say(check.message);
    return check.status;
  }
  try {
    std::optional<UserPath> current = read_user_path();
    UserPath path = current.value_or(UserPath{});
    UserPathPlan plan =
        plan_user_path(add, current ? std::optional<std::u16string_view>(path.value) : std::nullopt,
                       folder, created);
    if (plan.value) {
      path.value = std::move(*plan.value);
      write_user_path(path);
      announce_environment_change();
    } else if (plan.delete_value) {
      delete_user_path();
      announce_environment_change();
    }
    say(plan.message);
    return plan.status;
  } catch (const OsError& error) {
    say(std::string("The user's PATH was left unchanged: ") + error.what());
    return USER_PATH_FAILED;
  }
}

}  // namespace tabfinch
