#pragma once
// The window's settings file.
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tabfinch {

// The settings map: a JSON object whose keys keep their insertion order.
using Settings = nlohmann::ordered_json;

// More than any real settings file holds; a larger file reads as unreadable.
inline constexpr std::size_t MAX_SETTINGS_BYTES = 1 << 20;

// hours, language, profile, tile_size in this order. The language is
// system_language(), taken once per process on first use.
const Settings& default_settings();

// default_settings() overlaid with the entries of settings.json (known keys keep the
// default's position, others follow in file order). An unreadable file or one
// that is not a UTF-8 JSON object (a byte-order mark included) gives default_settings().
Settings load_settings();

// Writes the whole map to settings.json through a new temporary file beside it
// and a rename. Failures are OsErrors.
void save_settings(const Settings& settings);

// The stored object in the text of a settings file: UTF-8 JSON text of one
// object (parse_json_document); absent for anything else.
[[nodiscard]] std::optional<Settings> parse_settings_text(std::string_view text);

}  // namespace tabfinch
