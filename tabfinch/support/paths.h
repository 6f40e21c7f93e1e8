#pragma once
// Every place the program reads Chrome's data from or keeps its own files.
//
// With LOCALAPPDATA set (and not empty) all folders lie below it, on every
// system: Chrome's data in Google\Chrome\User Data, the program's own files in
// Tabfinch, the installation identity and update state in Veskaro\Tabfinch.
// Without it, Windows keeps its historical fallbacks below the home folder
// (and has no Chrome data root or tab archive), while other systems use
// Chrome's own folder below XDG_CONFIG_HOME (~/.config) and keep the program's
// files below XDG_DATA_HOME (~/.local/share).
#include <filesystem>
#include <optional>

namespace tabfinch {

// Which system's location rules apply. Windows: fallbacks below the home
// folder. Xdg: Chrome's and the XDG base folders of other systems. Public so
// that the browser table can give each system's data roots.
enum class PathRules { windows, xdg };

// The rules of the system the program was built for.
PathRules native_path_rules();

// The user's home folder (HOME, or the password database; USERPROFILE on
// Windows). Fails with an OsError when none is known.
std::filesystem::path home_dir();

// `given` when present, else LOCALAPPDATA when set and not empty, else absent.
[[nodiscard]] std::optional<std::filesystem::path> local_app_data(
    const std::optional<std::filesystem::path>& given = std::nullopt);

// The program's own folder (settings, archive, previews, database copies):
// "Tabfinch" below LOCALAPPDATA, else below the home folder on Windows and
// below the XDG data folder elsewhere; created with its parents when missing.
std::filesystem::path data_dir();

// Where History databases held by Chrome are copied to be read: "cache" in
// the program's own folder (never inside Chrome's folders). Not created here.
std::filesystem::path history_copy_dir();

// The preview cache: "previews" in data_dir() (which is created).
std::filesystem::path preview_dir();

// TABFINCH_ARCHIVE_PATH when set and not empty, else tab_archive.sqlite in the
// program's own folder. On Windows without LOCALAPPDATA: RuntimeError
// "LOCALAPPDATA is not available".
std::filesystem::path tab_archive_path();

// What stands in for LOCALAPPDATA on Windows when it is missing: the identity
// file uses the home folder's AppData\Local, the update state the home folder
// itself. Other systems use the XDG data folder for both.
enum class VendorFallback { home, home_app_data_local };

// Veskaro\Tabfinch, home of the installation identity and the update state,
// below `local_app_data` (default: LOCALAPPDATA) or else the fallback.
std::filesystem::path vendor_dir(
    VendorFallback fallback,
    const std::optional<std::filesystem::path>& local_app_data = std::nullopt);

}  // namespace tabfinch
