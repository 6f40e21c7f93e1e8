#pragma once
// The session-manager extension's value formats, for the reader itself, its
// tests, the fuzzer and the benchmark.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sources/leveldb_reader.h"
#include "sources/session_buddy.h"

namespace tabfinch {

// Keys that hold snapshots: anywhere in the key, and at its start.
inline constexpr std::string_view ACTIVE_SNAPSHOT_KEY = "activeSnapshot";
inline constexpr std::string_view BACKUP_EVENTS_KEY_PREFIX = "~backup-events-";
// The most gzip output one backup value may unpack to; a larger one counts as damaged.
inline constexpr std::size_t BACKUP_EVENTS_MAX_BYTES = std::size_t{256} << 20;

// Feeds (key, value) pairs to the sink, in order.
using PairSource = std::function<void(const PairSink&)>;

// Walks the pairs and makes the entries of the snapshots among them.
std::vector<SessionEntry> snapshots_from_values(const PairSource& pairs, Instant since);

// The events of a backup-events value: JSON string -> Base64 -> gzip -> JSON
// array. Empty on any failure.
nlohmann::json::array_t parse_backup_events(std::string_view value);
// Every gzip member's content, joined; absent when damaged or larger than `limit`.
[[nodiscard]] std::optional<std::string> gunzip(std::string_view data, std::size_t limit = BACKUP_EVENTS_MAX_BYTES);

// Appends the entries of one snapshot's tabs (ids: prefix + ":" + window + ":" + tab).
void snapshot_tabs(const nlohmann::json& snapshot, Instant time, const std::string& record_prefix,
                    std::vector<SessionEntry>& out);
// Milliseconds since 1970 (a number or a decimal text) to an instant from
// 1970-01-01 up to 3001-01-01 (excluded); absent otherwise.
[[nodiscard]] std::optional<Instant> milliseconds_datetime(const nlohmann::json& value);
// The whole milliseconds of an instant, as record ids write them.
std::string milliseconds_stamp(Instant time);

}  // namespace tabfinch
