#include "support/sqlite.h"

#include "support/errors.h"
#include "support/files.h"
#include "support/percent.h"

namespace tabfinch {
std::string sqlite_file_uri(const std::filesystem::path& absolute_path) {
  std::u8string g = absolute_path.generic_u8string();
  std::string generic(g.begin(), g.end());
  std::string uri = "file:";
  if (generic.rfind("//", 0) == 0) {
    append_percent_encoded(uri, generic, "/");  // network path: //server/share/...
    return uri;
  }
  uri += "//";
  if (generic.size() >= 2 && generic[1] == ':') {
    uri += '/';
    uri += generic.substr(0, 2);  // drive letter, kept as is
    append_percent_encoded(uri, generic.substr(2), "/");
  } else {
    append_percent_encoded(uri, generic, "/");
  }
  return uri;
}

void throw_database_error(const std::exception& error, const std::filesystem::path& database) {
  throw DatabaseError(std::string(error.what()) + " (database: " + path_to_utf8(database) + ")");
}

}  // namespace tabfinch
