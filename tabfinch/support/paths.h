#pragma once
// Where the program keeps its own files.
#include <filesystem>
#include <optional>

namespace tabfinch {

// The user's home folder (HOME, or the password database; USERPROFILE on
// Windows). Fails with an OsError when none is known.
std::filesystem::path home_dir();

// `given` when present, else LOCALAPPDATA when set and not empty, else absent.
std::optional<std::filesystem::path> local_app_data(
    const std::optional<std::filesystem::path>& given = std::nullopt);

// LOCALAPPDATA when set and not empty, otherwise the home folder, plus
// "Tabfinch"; created with its parents when missing.
std::filesystem::path data_dir();

}  // namespace tabfinch
