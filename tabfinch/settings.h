#pragma once
// The window's settings file and the per-user data folder.
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tabfinch {

// Line break of the program's text files ("text mode").
#ifdef _WIN32
inline constexpr std::string_view TEXT_FILE_NEWLINE = "\r\n";
#else
inline constexpr std::string_view TEXT_FILE_NEWLINE = "\n";
#endif

// The settings map: a JSON object whose keys keep their insertion order.
using Settings = nlohmann::ordered_json;

// The user's home folder (HOME, or the password database; USERPROFILE on
// Windows). Fails with an OsError when none is known.
std::filesystem::path home_dir();

// `given` when present, else LOCALAPPDATA when set and not empty, else absent.
std::optional<std::filesystem::path> local_app_data(
    const std::optional<std::filesystem::path>& given = std::nullopt);

// LOCALAPPDATA when set and not empty, otherwise the home folder, plus
// "Tabfinch"; created with its parents when missing.
std::filesystem::path data_dir();

// hours, language, profile, tile_size in this order. The language is
// system_language(), taken once per process on first use.
const Settings& DEFAULTS();

// DEFAULTS overlaid with the entries of settings.json (known keys keep the
// default's position, others follow in file order). An unreadable file or one
// that is not a UTF-8 JSON object (a byte-order mark included) gives DEFAULTS.
Settings load_settings();

// Writes the whole map to settings.json through settings.tmp and a rename.
// Failures are OsErrors.
void save_settings(const Settings& settings);

}  // namespace tabfinch
