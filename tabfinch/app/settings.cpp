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

}  // namespace

std::optional<Settings> parse_settings_text(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  std::optional<Settings> value = parse_json_document(text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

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
    text = read_file(folder / path_from_utf8(SETTINGS_FILE), MAX_SETTINGS_BYTES);
  } catch (const std::exception&) {  // missing, no access, not a regular file, too large: all read
                                     // as no file
    return result;
  }
  std::optional<Settings> stored = parse_settings_text(text);
  if (!stored) return result;
  for (const auto& [key, value] : stored->items()) result[key] = value;
  return result;
}

void save_settings(const Settings& settings) {
  fs::path folder = data_dir();
  write_file_atomic(folder / path_from_utf8(SETTINGS_FILE), dump_json(settings, LINE_END));
}

}  // namespace tabfinch
