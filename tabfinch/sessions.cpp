#include "sessions.h"

namespace tabfinch {

std::vector<SessionEntry> read_profile_sessions(const std::filesystem::path&, Instant) {
  return {};  // the session-file reader is not part of this build yet
}

}  // namespace tabfinch
