#pragma once
// The window's settings file.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tabfinch {

// The settings map: a JSON object whose keys keep their insertion order.
using Settings = nlohmann::ordered_json;

// hours, language, profile, tile_size in this order. The language is
// system_language(), taken once per process on first use.
const Settings& default_settings();

// default_settings() overlaid with the entries of settings.json (known keys keep the
// default's position, others follow in file order). An unreadable file or one
// that is not a UTF-8 JSON object (a byte-order mark included) gives default_settings().
Settings load_settings();

// Writes the whole map to settings.json through settings.tmp and a rename.
// Failures are OsErrors.
void save_settings(const Settings& settings);

}  // namespace tabfinch
