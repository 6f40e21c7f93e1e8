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

#include "config.h"
#include "support/errors.h"
#include "support/time.h"

namespace tabfinch {

// The manifest and the download page on the update server (a build setting).
inline constexpr std::string_view VERSIONS_URL = config::VERSIONS_URL;
inline constexpr std::string_view DOWNLOAD_URL = config::DOWNLOAD_URL;
inline constexpr int DEFAULT_GRACE_DAYS = 90;
inline constexpr double REQUEST_TIMEOUT_SECONDS = 4.0;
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

// The whole numbers of a dotted version, each in decimal without leading zeros
// (pieces may be of any length). Fails with ValueError "Invalid numeric
// version: '<value>'".
std::vector<std::string> version_tuple(std::string_view value);
// Whether `candidate` is strictly greater than `current` (shorter padded with zeros).
bool is_newer(std::string_view candidate, std::string_view current);

// `url` with every installation_id pair of its query dropped and
// installation_id=<identifier> appended (form encoding).
std::string url_with_installation_id(std::string_view url, std::string_view identifier);

// One HTTPS GET of the manifest. Redirects are followed (HTTPS only, at most
// ten); the request gives up after `timeout_seconds` without progress; at most
// MANIFEST_SIZE_LIMIT + 1 bytes are read. `ca_file`, when given, replaces the
// system's trust anchors (tests use it with their own local server).
// Hosts under the reserved "example" and "invalid" names are never looked up:
// they fail at once as unresolvable.
nlohmann::ordered_json request_manifest(const std::string& url, const std::string& identifier,
                                        double timeout_seconds = REQUEST_TIMEOUT_SECONDS,
                                        const std::optional<std::filesystem::path>& ca_file = {});

// The manifest in a response body: at most MANIFEST_SIZE_LIMIT bytes of UTF-8
// JSON text holding an object whose currentVersion is a numeric version.
// Failures are ValueErrors.
nlohmann::ordered_json parse_manifest(std::string_view body);

// update-state.json in vendor_dir() below `local_app_data` or LOCALAPPDATA;
// without either, below the home folder itself on Windows.
std::filesystem::path default_state_path(std::optional<std::filesystem::path> local_app_data = {});
// The stored object, or an empty one when the file is missing or not a UTF-8 JSON object.
StoredUpdateState read_state(const std::filesystem::path& path);
// Replaces the file in one step (through "<name>.tmp"); failures are OsErrors.
void write_state(const std::filesystem::path& path, const StoredUpdateState& state);

// The status a stored state means at `now`. Stored values that cannot be
// interpreted fail with ValueError.
UpdateStatus evaluate_state(const StoredUpdateState& state, std::string_view current_version, Instant now);

// At most one successful request per UTC day; failures of the request and of
// the manifest end in lastError and the kept or "unavailable" result. A state
// file that cannot be written and stored values that cannot be interpreted
// reach the caller.
UpdateStatus check_for_update(std::string_view current_version, const std::string& identifier,
                              std::optional<std::filesystem::path> state_path = {},
                              std::optional<Instant> now = {}, ManifestFetch fetch = {});

// The kind name written into lastError for an exception.
std::string error_kind_name(const std::exception& error);

// Runs before every command but native-host: checks for an update, writes the
// notice to standard error, and returns 6 when this version is blocked (0 when
// the command may run). Failures to store the identity or the state, and stored
// values that cannot be interpreted, are thrown to the dispatcher.
int command_update_gate();

}  // namespace tabfinch
