#pragma once
// The update check's steps (versions, the request, the manifest, the state
// file and its meaning), for tests and the fuzzer.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/updates.h"

namespace tabfinch {

// The whole numbers of a dotted version, each in decimal without leading zeros
// (pieces may be of any length). Fails with ValueError "Invalid numeric
// version: '<value>'".
std::vector<std::string> version_tuple(std::string_view value);
// Whether `candidate` is strictly greater than `current` (shorter padded with zeros).
[[nodiscard]] bool is_newer(std::string_view candidate, std::string_view current);

// `url` with every installation_id pair of its query dropped and
// installation_id=<identifier> appended (form encoding).
std::string url_with_installation_id(std::string_view url, std::string_view identifier);

// One HTTPS GET of the manifest. Redirects are followed (HTTPS only, at most
// ten); the request gives up after `timeout_seconds` without progress, and when
// the whole of it, redirects included, has taken `deadline_seconds`; at most
// MANIFEST_SIZE_LIMIT + 1 bytes are read. `ca_file`, when given, replaces the
// system's trust anchors (tests use it with their own local server).
// Hosts under the reserved "example" and "invalid" names are never looked up:
// they fail at once as unresolvable.
nlohmann::ordered_json request_manifest(const std::string& url, const std::string& identifier,
                                        double timeout_seconds = REQUEST_TIMEOUT_SECONDS,
                                        const std::optional<std::filesystem::path>& ca_file = {},
                                        double deadline_seconds = REQUEST_DEADLINE_SECONDS);

// The manifest in a response body: at most MANIFEST_SIZE_LIMIT bytes of UTF-8
// JSON text holding an object whose currentVersion is a numeric version.
// Failures are ValueErrors.
nlohmann::ordered_json parse_manifest(std::string_view body);

// The stored object in the text of a state file, or an empty one when the text
// is not UTF-8 JSON text of one object (parse_json_document).
StoredUpdateState parse_state_text(std::string_view text);
// The stored object, or an empty one when the file is missing, not a regular
// file, larger than MAX_STATE_BYTES or not a UTF-8 JSON object.
StoredUpdateState read_state(const std::filesystem::path& path);
// Replaces the file in one step (through a new temporary file beside it); failures are OsErrors.
void write_state(const std::filesystem::path& path, const StoredUpdateState& state);

// The status a stored state means at `now`. Stored values that cannot be
// interpreted fail with ValueError.
UpdateStatus evaluate_state(const StoredUpdateState& state, std::string_view current_version, Instant now);

// The kind name written into lastError for an exception.
std::string error_kind_name(const std::exception& error);

}  // namespace tabfinch
