#pragma once
// The program's own tab archive: a SQLite file of tab snapshots that the
// companion extension sends through the native messaging host. Native hosts
// write it (one connection per message), scans and logger-status read it.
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
// The most the archive's pages may hold: a year of snapshots of an ordinary
// browser stays well below it, and an extension sending snapshots without
// pause fills it in minutes and then only replaces its oldest ones.
inline constexpr std::uint64_t MAX_ARCHIVE_BYTES = 1ULL << 30;

// TABFINCH_ARCHIVE_PATH when set, else tab_archive.sqlite in the program's own
// folder, as tab_archive_path() of support/paths.h decides it (RuntimeError
// "LOCALAPPDATA is not available" on Windows without either).
std::filesystem::path archive_path();

// Stores one snapshot message (a parsed JSON object) in one transaction and
// returns {"status":"ok","tabs":n}. ValueError for an invalid message (nothing
// is opened then); DatabaseError / OsError pass through with the transaction
// rolled back.
nlohmann::ordered_json record_snapshot(const nlohmann::json& message,
                                       const std::optional<std::filesystem::path>& path = std::nullopt);

// Tabs of the snapshots observed at or after `since`, newest snapshot first and
// each snapshot's tabs in reverse array order. A missing or unreadable archive
// gives an empty list.
std::vector<ArchivedTab> read_archived_tabs(Instant since,
                                            const std::optional<std::filesystem::path>& path = std::nullopt);

// {"active","path","snapshots","tabs","last_received"}. A missing file gives the
// inactive map; a file that is not a readable archive raises DatabaseError.
nlohmann::ordered_json archive_status(const std::optional<std::filesystem::path>& path = std::nullopt);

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
