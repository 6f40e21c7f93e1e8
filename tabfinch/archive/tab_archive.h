#pragma once
// The program's own tab archive: a SQLite file of tab snapshots that the
// companion extension sends through the native messaging host. Native hosts
// write it (one connection per message), scans and logger-status read it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/models.h"
#include "support/time.h"

namespace SQLite {
class Database;
}

namespace tabfinch {

inline constexpr int MAX_TABS_PER_SNAPSHOT = 10000;
inline constexpr int RETENTION_DAYS = 365;
// Addresses are kept only when shorter than this many characters.
inline constexpr std::size_t MAX_ARCHIVED_URL_CHARS = 32768;
// The most the archive's pages may hold: a heavy user's year (200 tabs, a
// snapshot after each of 3000 tab changes a week) takes a small part of it;
// an extension sending new addresses without pause fills it and then only
// replaces its oldest snapshots, which logger-status and the replies report.
inline constexpr std::uint64_t MAX_ARCHIVE_BYTES = 1ULL << 30;

// TABFINCH_ARCHIVE_PATH when set, else tab_archive.sqlite in the program's own
// folder, as tab_archive_path() of support/paths.h decides it (RuntimeError
// "LOCALAPPDATA is not available" on Windows without either).
std::filesystem::path archive_path();

// Stores one snapshot message (a parsed JSON object) in one transaction and
// returns {"status":"ok","tabs":n}, n the tabs stored for it (a tab that the
// profile's previous snapshot holds with the same address and title moves on
// to the new one, with its present state and place, rather than being stored
// again; a tab whose address is MAX_ARCHIVED_URL_CHARS characters or longer
// is not stored). Each tab may carry its "index" in its window and its
// "groupId"; the message's "groups" describe the groups ("id", "title",
// "color", "collapsed"). When the size limit had to remove older snapshots to keep
// this one: {"status":"warning","tabs":n,"warning":text}. ValueError for an
// invalid message (nothing is opened then); DatabaseError / OsError pass
// through with the transaction rolled back.
nlohmann::ordered_json record_snapshot(const nlohmann::json& message,
                                       const std::optional<std::filesystem::path>& path = std::nullopt);

// Tabs of the snapshots observed at or after `since`, newest snapshot first and
// each snapshot's tabs in reverse array order, with their place in their
// window where the archive knows it (window "archive:<profile id>:<snapshot
// row id>:<window id>"). Addresses of MAX_ARCHIVED_URL_CHARS characters or
// more (older versions stored longer ones cut to that length) are left out. A
// missing or unreadable archive gives an empty list.
std::vector<ArchivedTab> read_archived_tabs(Instant since,
                                            const std::optional<std::filesystem::path>& path = std::nullopt);

// {"active","path","snapshots","tabs","last_received"}, followed by
// "size_limit_since" and "size_limit_removed_through" once the size limit has
// removed snapshots that were not yet 365 days old. A missing file gives the
// inactive map; a file that is not a readable archive raises DatabaseError.
nlohmann::ordered_json archive_status(const std::optional<std::filesystem::path>& path = std::nullopt);

// When the size limit first removed snapshots (receive time) and the newest
// observed time among those it removed, as time texts.
struct SizeLimitRemovals {
  std::string since;
  std::string through;
};
// The removals that archive_status reports, or absent when there are none or
// the archive cannot be read (never throws: for the window's notes).
std::optional<SizeLimitRemovals> archive_size_limit_removals(
    const std::optional<std::filesystem::path>& path = std::nullopt);

// Holds one idle connection to the archive for the life of a native
// host process. While it is open, the per-message connections are not the last
// ones to close, so they neither checkpoint nor delete and recreate the
// write-ahead log each time (three of five disk syncs per message). It holds no
// read transaction, so it never blocks writers or checkpoints.
class ArchiveAnchor {
 public:
  ArchiveAnchor();
  ~ArchiveAnchor();
  ArchiveAnchor(const ArchiveAnchor&) = delete;
  ArchiveAnchor& operator=(const ArchiveAnchor&) = delete;
  // Opens the anchor on an existing archive (once per path); failures are ignored.
  void attach(const std::filesystem::path& path) noexcept;

 private:
  std::unique_ptr<SQLite::Database> db_;
  std::filesystem::path path_;
};


}  // namespace tabfinch
