#include "support/paths.h"

#include <system_error>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include "support/errors.h"
#include "support/files.h"
#include "support/paths_internal.h"

namespace tabfinch {

namespace fs = std::filesystem;

namespace {

constexpr const char* NO_LOCAL_APP_DATA = "LOCALAPPDATA is not available";

// An XDG base folder: the variable when it names an absolute path (the XDG
// rules ignore relative ones), else `fallback` below the home folder.
fs::path xdg_dir(const char* variable, const fs::path& fallback) {
  if (auto value = env_nonempty(variable)) {
    fs::path path = path_from_utf8(*value);
    if (path.is_absolute()) return path;
  }
  return home_dir() / fallback;
}

fs::path xdg_data_home() { return xdg_dir("XDG_DATA_HOME", fs::path(".local") / "share"); }

fs::path created(const fs::path& folder) {
  create_private_directories(folder);
  return folder;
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

PathRules native_path_rules() {
#ifdef _WIN32
  return PathRules::windows;
#else
  return PathRules::xdg;
#endif
}

fs::path own_dir(PathRules rules) {
  if (auto local = local_app_data()) return *local / "Tabfinch";
  return (rules == PathRules::windows ? home_dir() : xdg_data_home()) / "Tabfinch";
}

fs::path tab_archive_path(PathRules rules) {
  if (auto overridden = env_nonempty("TABFINCH_ARCHIVE_PATH")) return path_from_utf8(*overridden);
  if (rules == PathRules::windows && !local_app_data()) throw RuntimeError(NO_LOCAL_APP_DATA);
  return own_dir(rules) / "tab_archive.sqlite";
}

fs::path vendor_dir(PathRules rules, VendorFallback fallback,
                    const std::optional<fs::path>& given) {
  fs::path base;
  if (auto local = local_app_data(given)) {
    base = *local;
  } else if (rules == PathRules::xdg) {
    base = xdg_data_home();
  } else {
    base = fallback == VendorFallback::home_app_data_local ? home_dir() / "AppData" / "Local"
                                                           : home_dir();
  }
  return base / "Veskaro" / "Tabfinch";
}

fs::path data_dir() { return created(own_dir(native_path_rules())); }

fs::path history_copy_dir() { return own_dir(native_path_rules()) / "cache"; }

fs::path preview_dir() { return data_dir() / "previews"; }

fs::path tab_archive_path() { return tab_archive_path(native_path_rules()); }

fs::path vendor_dir(VendorFallback fallback, const std::optional<fs::path>& local_app_data) {
  return vendor_dir(native_path_rules(), fallback, local_app_data);
}

}  // namespace tabfinch
