#include "app/settings.h"

#include <system_error>

#include "app/i18n.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/json.h"
#include "support/paths.h"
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

const Settings& default_settings() {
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
  Settings result = default_settings();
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
  write_file(temp, dump_json(settings, LINE_END));
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) throw os_error(ec, target);
}

}  // namespace tabfinch
