#pragma once
// The Session Buddy extension's snapshots and backups in its LevelDB store
// ("Local Extension Settings/<EXTENSION_ID>" in a profile folder). Read-only
// and silent: damaged data yields nothing, and no error leaves these functions.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sources/leveldb_reader.h"
#include "model/models.h"

namespace tabfinch {

inline constexpr std::string_view EXTENSION_ID = "edacconmaakjimmfgnblocblbcdcpbko";
// Keys that hold snapshots: anywhere in the key, and at its start.
inline constexpr std::string_view ACTIVE_SNAPSHOT_KEY = "activeSnapshot";
inline constexpr std::string_view BACKUP_EVENTS_KEY_PREFIX = "~backup-events-";
// The most gzip output one backup value may unpack to; a larger one counts as damaged.
inline constexpr std::size_t BACKUP_EVENTS_MAX_BYTES = std::size_t{256} << 20;

// Feeds (key, value) pairs to the sink, in order.
using PairSource = std::function<void(const PairSink&)>;

// The entries of every snapshot of one profile seen at or after `since`; one
// entry per record id.
std::vector<SessionEntry> read_session_buddy(const std::filesystem::path& profile_path,
                                             Instant since);

// The entries of one table file ("*.ldb") and of one log file ("*.log").
std::vector<SessionEntry> table_snapshot_entries(const std::filesystem::path& path, Instant since);
std::vector<SessionEntry> snapshot_entries(const std::filesystem::path& path, Instant since);
// Walks the pairs and makes the entries of the snapshots among them.
std::vector<SessionEntry> snapshots_from_values(const PairSource& pairs, Instant since);

// The events of a backup-events value: JSON string -> Base64 -> gzip -> JSON
// array. Empty on any failure.
nlohmann::json::array_t parse_backup_events(std::string_view value);
// Standard Base64 with complete padding, characters outside the alphabet skipped.
std::optional<std::string> base64_decode(std::string_view text);
// Every gzip member's content, joined; absent when damaged or larger than `limit`.
std::optional<std::string> gunzip(std::string_view data, std::size_t limit = BACKUP_EVENTS_MAX_BYTES);

// Appends the entries of one snapshot's tabs (ids: prefix + ":" + window + ":" + tab).
void snapshot_tabs(const nlohmann::json& snapshot, Instant time, const std::string& record_prefix,
                    std::vector<SessionEntry>& out);
// Milliseconds since 1970 (a number or a decimal text) to an instant from
// 1970-01-01 up to 3001-01-01 (excluded); absent otherwise.
std::optional<Instant> milliseconds_datetime(const nlohmann::json& value);
// The whole milliseconds of an instant, as record ids write them.
std::string milliseconds_stamp(Instant time);

}  // namespace tabfinch
