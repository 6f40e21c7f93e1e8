#include "session_buddy.h"

namespace tabfinch {

std::vector<SessionEntry> read_session_buddy(const std::filesystem::path&, Instant) {
  return {};  // the backup reader is not part of this build yet
}

}  // namespace tabfinch
