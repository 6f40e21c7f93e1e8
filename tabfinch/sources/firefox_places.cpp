#include "sources/firefox_places.h"

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <string_view>

#include "sources/history_internal.h"
#include "support/errors.h"
#include "support/regular_file.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace tabfinch {

namespace {

// One statement, its only parameter the threshold; the visit types are
// constants of the program, never input.
const std::string PLACES_VISITS_QUERY =
    "SELECT v.id, v.visit_date, v.place_id, p.url, COALESCE(NULLIF(p.title, ''), p.url) "
    "FROM moz_historyvisits AS v JOIN moz_places AS p ON p.id = v.place_id "
    "WHERE v.visit_date >= ? AND COALESCE(p.hidden, 0) = 0 AND v.visit_type NOT IN (" +
    std::to_string(PLACES_VISIT_EMBED) + ", " + std::to_string(PLACES_VISIT_DOWNLOAD) + ", " +
    std::to_string(PLACES_VISIT_FRAMED_LINK) + ") ORDER BY v.visit_date DESC, v.id DESC";

SharedText text_of(SQLite::Column value) {
  const char* data = value.getText(nullptr);
  std::string_view bytes = data == nullptr
                               ? std::string_view()
                               : std::string_view(data, static_cast<std::size_t>(value.getBytes()));
  return is_valid_utf8(bytes) ? SharedText(std::string(bytes)) : SharedText(sanitize_utf8(bytes));
}

// Microseconds since 1970 to Chrome time, saturating instead of overflowing.
std::int64_t chrome_time_of(std::int64_t unix_micros) {
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  return unix_micros > MAX - CHROME_EPOCH_OFFSET_US ? MAX : unix_micros + CHROME_EPOCH_OFFSET_US;
}

}  // namespace

HistoryVisits read_places_visits(SQLite::Database& db, std::int64_t threshold) {
  SQLite::Statement query(db, PLACES_VISITS_QUERY);
  query.bind(1, static_cast<int64_t>(threshold));
  // Place id to its page's index, in first-seen order; renumbered to place-id
  // order at the end, the order of the places' rows.
  std::map<std::int64_t, std::int64_t> page_of_place;
  std::vector<HistoryPage> seen;
  HistoryVisits result;
  while (query.executeStep()) {
    std::int64_t place = query.getColumn(2).getInt64();
    auto [it, inserted] = page_of_place.try_emplace(place, static_cast<std::int64_t>(seen.size()));
    if (inserted) seen.push_back({text_of(query.getColumn(3)), text_of(query.getColumn(4))});
    result.visits.push_back({it->second, chrome_time_of(query.getColumn(1).getInt64()),
                             query.getColumn(0).getInt64()});
  }
  std::vector<std::int64_t> renumbered(seen.size());
  result.pages.reserve(seen.size());
  for (const auto& [place, index] : page_of_place) {
    renumbered[static_cast<std::size_t>(index)] = static_cast<std::int64_t>(result.pages.size());
    result.pages.push_back(std::move(seen[static_cast<std::size_t>(index)]));
  }
  for (HistoryVisit& visit : result.visits) {
    visit.page = renumbered[static_cast<std::size_t>(visit.page)];
  }
  return result;
}

PlacesVisits read_places_visits(const fs::path& profile_path, Instant since) {
  fs::path database = profile_path / "places.sqlite";
  // A folder or pipe of that name is not a database (and a pipe would block the open).
  if (!is_regular_file_now(database)) return {};
  std::int64_t threshold = micros_since_epoch(since);
  PlacesVisits result;
  try {
    with_copy_fallback(database, "history-places-", [&](SQLite::Database& db) {
      result.visits = read_places_visits(db, threshold);
    });
  } catch (const DatabaseError&) {
    // Not a places database that SQLite can read: the scan names it and goes on.
    return PlacesVisits{{}, true};
  }
  return result;
}

}  // namespace tabfinch
