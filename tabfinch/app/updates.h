#pragma once
// The update check against the maker's server, its state file, and the
// command line's update gate.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/program.h"
#include "config.h"
#include "support/errors.h"
#include "support/time.h"

namespace tabfinch {

// The manifest and the download page on the update server (a build setting).
inline constexpr std::string_view VERSIONS_URL = config::VERSIONS_URL;
inline constexpr std::string_view DOWNLOAD_URL = config::DOWNLOAD_URL;
inline constexpr int DEFAULT_GRACE_DAYS = 90;
inline constexpr double REQUEST_TIMEOUT_SECONDS = 4.0;
// The longest a whole update request may take, redirects included, before a command runs.
inline constexpr double REQUEST_DEADLINE_SECONDS = 10.0;
// More than any real state file holds; a larger file reads as unreadable.
inline constexpr std::size_t MAX_STATE_BYTES = 1 << 20;
inline constexpr std::size_t MANIFEST_SIZE_LIMIT = 262144;

// A failed network request (name resolution, connection, TLS, timeout).
class NetworkError : public OsError {
 public:
  using OsError::OsError;
};

// What the update check found. The names are those written in messages.
enum class UpdateState {
  CURRENT,           // "current"
  UPDATE_AVAILABLE,  // "update-available"
  BLOCKED,           // "blocked": a newer version has been known longer than the grace period
  UNAVAILABLE,       // "unavailable": no check has succeeded and nothing is known
};
std::string_view update_state_name(UpdateState state);

struct UpdateStatus {
  UpdateState state = UpdateState::CURRENT;
  std::string latest_version;
  std::optional<long long> days_remaining;
  std::string download_url = std::string(DOWNLOAD_URL);
  std::string error;

  bool blocked() const { return state == UpdateState::BLOCKED; }
};

using StoredUpdateState = nlohmann::ordered_json;

// Obtains the manifest: (url, installation token, timeout in seconds).
using ManifestFetch = std::function<nlohmann::ordered_json(const std::string&, const std::string&, double)>;

// update-state.json in vendor_dir() below `local_app_data` or LOCALAPPDATA;
// without either, below the home folder itself on Windows.
std::filesystem::path default_state_path(std::optional<std::filesystem::path> local_app_data = {});
// At most one successful request per UTC day; failures of the request and of
// the manifest end in lastError and the kept or "unavailable" result. A state
// file that cannot be written and stored values that cannot be interpreted
// reach the caller.
UpdateStatus check_for_update(std::string_view current_version, const std::string& identifier,
                              std::optional<std::filesystem::path> state_path = {},
                              std::optional<Instant> now = {}, ManifestFetch fetch = {});

// Runs before every command but native-host: checks for an update, writes the
// notice to standard error, and returns UPDATE_BLOCKED when this version is
// blocked (SUCCESS when the command may run). Failures to store the identity or the state, and stored
// values that cannot be interpreted, are thrown to the dispatcher.
ExitStatus command_update_gate();

}  // namespace tabfinch
