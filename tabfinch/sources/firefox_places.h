#pragma once
// The visits of the Firefox family's History database, "places.sqlite", in
// the shape the Chromium History read gives the scan (HistoryVisits, with
// their times as Chrome time), read without ever writing to the profile.
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <filesystem>

#include "sources/history.h"
#include "support/time.h"

namespace tabfinch {

// Visit types that never showed the user a page of their own: a page's
// embedded parts, downloads and links followed inside frames.
inline constexpr int PLACES_VISIT_EMBED = 4;
inline constexpr int PLACES_VISIT_DOWNLOAD = 7;
inline constexpr int PLACES_VISIT_FRAMED_LINK = 8;

struct PlacesVisits {
  HistoryVisits visits;
  // The file is there but no places database can be read from it (a damaged
  // file, or one kept by the browser's storage encryption): named to the user
  // like encrypted session files, while the rest of the scan goes on.
  bool unreadable = false;
};

// The visits at or after `since` of the profile folder's "places.sqlite",
// newest first (equal times: the higher visit id first), leaving out hidden
// places and the visit types above. Each visit's page is its place, whose
// title is the place's own (the address when it has none). The browser keeps
// the database in write-ahead-log mode and holds it while it runs, so it is
// read from a copy with its -wal and -shm, deleted afterwards. No file, or
// one that is not a regular file: nothing. A failed copy is an OsError.
PlacesVisits read_places_visits(const std::filesystem::path& profile_path, Instant since);

// The same from an open connection; `threshold` is in microseconds since 1970.
// Throws SQLite::Exception for a database that is not a places database.
HistoryVisits read_places_visits(SQLite::Database& db, std::int64_t threshold);

}  // namespace tabfinch
