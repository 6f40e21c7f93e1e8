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

// The largest store file that is read. The store's log is turned into a
// table at a few megabytes and tables are written in pieces of about 2 MiB;
// only a single huge value makes a larger file, and one value unpacks to at
// most BACKUP_EVENTS_MAX_BYTES, whose Base64 of gzip is far smaller. A larger
// file counts as unreadable.
inline constexpr std::size_t LEVELDB_FILE_MAX_BYTES = std::size_t{256} << 20;

// Feeds (key, value) pairs to the sink, in order.
using PairSource = std::function<void(const PairSink&)>;

// Walks the pairs and makes the entries of the snapshots among them.
std::vector<SessionEntry> snapshots_from_values(const PairSource& pairs, Instant since);

// The JSON text of a backup-events value: JSON string -> Base64 -> gzip.
// Absent on any failure.
[[nodiscard]] std::optional<std::string> unpack_backup_events(std::string_view value);
// The number of events in a backup-events value; 0 on any failure (the
// unpacked text is not one valid JSON array).
std::size_t backup_event_count(std::string_view value);
// Every gzip member's content, joined; absent when damaged or larger than `limit`.
[[nodiscard]] std::optional<std::string> gunzip(std::string_view data, std::size_t limit = BACKUP_EVENTS_MAX_BYTES);

// An event id or key longer than this stands in record ids as "sha256:" and
// its digest (real ones are a few dozen bytes).
inline constexpr std::size_t RECORD_ID_PART_MAX_BYTES = 256;

// Milliseconds since 1970 (a number or a decimal text) to an instant from
// 1970-01-01 up to 3001-01-01 (excluded); absent otherwise.
[[nodiscard]] std::optional<Instant> milliseconds_datetime(const nlohmann::json& value);
// The whole milliseconds of an instant, as record ids write them.
std::string milliseconds_stamp(Instant time);

// A member as text: a string unchanged, an integer in decimal, other numbers
// and true in their JSON form. Arrays and objects give no text, so that
// nested data is never turned into text. Absent for a null pointer.
[[nodiscard]] std::optional<std::string> value_text(const nlohmann::json* value);

}  // namespace tabfinch
