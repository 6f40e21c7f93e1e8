#include "support/paths.h"

#include <system_error>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include "support/errors.h"
#include "support/files.h"

namespace tabfinch {

namespace fs = std::filesystem;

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

}  // namespace tabfinch
