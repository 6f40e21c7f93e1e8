// The user's PATH is a Windows registry value; elsewhere the command refuses.
#include "app/user_path_internal.h"
#include "support/errors.h"

namespace tabfinch {

std::optional<UserPath> read_user_path() {
  throw OsError("the user's PATH in the registry exists only on Windows");
}

void write_user_path(const UserPath&) {
  throw OsError("the user's PATH in the registry exists only on Windows");
}

void delete_user_path() {
  throw OsError("the user's PATH in the registry exists only on Windows");
}

void announce_environment_change() {}

}  // namespace tabfinch
