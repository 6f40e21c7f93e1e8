#include "settings.h"

#include <system_error>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include "i18n.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/json.h"
#include "support/text.h"

namespace tabfinch {

namespace {

constexpr std::string_view SETTINGS_FILE = "settings.json";
constexpr std::string_view SETTINGS_TEMP = "settings.tmp";

// The object in `text`, or absent when it is not a JSON object in UTF-8.
std::optional<Settings> parse_object(const std::string& text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  // The parser would skip a byte-order mark; it is not JSON text here.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
  Settings value = Settings::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

}  // namespace

fs::path home_dir() {
#ifdef _WIN32
  if (auto profile = env_nonempty("USERPROFILE")) return path_from_utf8(*profile);
  auto drive = env_var("HOMEDRIVE");
  auto path = env_nonempty("HOMEPATH");
  if (path) return path_from_utf8(drive.value_or("") + *path);
#else
  if (auto home = env_nonempty("HOME")) return path_from_utf8(*home);
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr &&
                                                  *entry->pw_dir != '\0') {
    return fs::path(entry->pw_dir);
  }
#endif
  throw OsError("The home folder of the user is not known");
}

std::optional<fs::path> local_app_data(const std::optional<fs::path>& given) {
  if (given) return given;
  if (auto local = env_nonempty("LOCALAPPDATA")) return path_from_utf8(*local);
  return std::nullopt;
}

fs::path data_dir() {
  auto base = local_app_data();
  fs::path folder = (base ? *base : home_dir()) / "Tabfinch";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw os_error(ec, folder);
  return folder;
}

const Settings& DEFAULTS() {
  static const Settings defaults = [] {
    Settings value = Settings::object();
    value["hours"] = 24;
    value["language"] = system_language();
    value["profile"] = "*";
    value["tile_size"] = "medium";
    return value;
  }();
  return defaults;
}

Settings load_settings() {
  fs::path folder = data_dir();
  Settings result = DEFAULTS();
  std::string text;
  try {
    text = read_file(folder / path_from_utf8(SETTINGS_FILE));
  } catch (const std::exception&) {  // missing, no access, a folder: all read as no file
    return result;
  }
  std::optional<Settings> stored = parse_object(text);
  if (!stored) return result;
  for (const auto& [key, value] : stored->items()) result[key] = value;
  return result;
}

void save_settings(const Settings& settings) {
  fs::path folder = data_dir();
  fs::path temp = folder / path_from_utf8(SETTINGS_TEMP);
  fs::path target = folder / path_from_utf8(SETTINGS_FILE);
  write_file(temp, dump_json(settings, TEXT_FILE_NEWLINE));
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) throw os_error(ec, target);
}

}  // namespace tabfinch
