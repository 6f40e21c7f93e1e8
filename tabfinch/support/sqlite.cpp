#include "support/sqlite.h"

#include "support/errors.h"
#include "support/files.h"

namespace tabfinch {
namespace {

void append_encoded(std::string& out, std::string_view text) {
  static const char HEX[] = "0123456789ABCDEF";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '.' || c == '-' || c == '~' || c == '/';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xF]);
    }
  }
}

}  // namespace

std::string sqlite_file_uri(const std::filesystem::path& absolute_path) {
  std::u8string g = absolute_path.generic_u8string();
  std::string generic(g.begin(), g.end());
  std::string uri = "file:";
  if (generic.rfind("//", 0) == 0) {
    append_encoded(uri, generic);  // network path: //server/share/...
    return uri;
  }
  uri += "//";
  if (generic.size() >= 2 && generic[1] == ':') {
    uri += '/';
    uri += generic.substr(0, 2);  // drive letter, kept as is
    append_encoded(uri, generic.substr(2));
  } else {
    append_encoded(uri, generic);
  }
  return uri;
}

void throw_database_error(const std::exception& error, const std::filesystem::path& database) {
  throw DatabaseError(std::string(error.what()) + " (database: " + path_to_utf8(database) + ")");
}

}  // namespace tabfinch
