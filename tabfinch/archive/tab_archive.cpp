#include "archive/tab_archive_internal.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "support/errors.h"
#include "support/files.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/sqlite.h"
#include "support/text.h"

namespace tabfinch {
namespace {

using std::chrono::days;
using json = nlohmann::json;

// Observed and last-accessed times further from the receive time than this are not trusted.
constexpr std::int64_t MAX_CLOCK_SKEW_DAYS = 3660;

constexpr std::size_t MAX_PROFILE_ID_CHARS = 128;
constexpr std::size_t MAX_EVENT_ID_CHARS = 256;
constexpr std::size_t MAX_EVENT_TYPE_CHARS = 80;
// A longer address is another page once cut, so such a tab is not stored at
// all; and since older versions stored addresses cut to exactly this length, a
// row of this length or more is never read back.
constexpr std::size_t MAX_URL_CHARS = MAX_ARCHIVED_URL_CHARS;
constexpr std::size_t MAX_TITLE_CHARS = 4096;
// Chrome's tab group colours (chrome.tabGroups.Color); any other value is kept as unknown.
constexpr const char* GROUP_COLOURS[] = {"grey", "blue",   "red",  "yellow", "green",
                                         "pink", "purple", "cyan", "orange"};

constexpr int WRITE_BUSY_TIMEOUT_MS = 10000;
constexpr int READ_BUSY_TIMEOUT_MS = 5000;


// Written to disk: never change these without a migration.
constexpr const char* SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS metadata(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS snapshots(id INTEGER PRIMARY KEY AUTOINCREMENT, event_id TEXT NOT "
    "NULL UNIQUE, "
    "received_at TEXT NOT NULL, observed_at TEXT NOT NULL, profile_id TEXT NOT NULL, event_type "
    "TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS tab_observations(id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "snapshot_id INTEGER NOT NULL REFERENCES snapshots(id) ON DELETE CASCADE, tab_id INTEGER, "
    "window_id INTEGER, "
    "url TEXT NOT NULL, title TEXT NOT NULL, active INTEGER NOT NULL DEFAULT 0, pinned INTEGER NOT "
    "NULL DEFAULT 0, "
    "last_accessed TEXT)",
    "CREATE INDEX IF NOT EXISTS idx_archive_observed_at ON snapshots(observed_at)",
    "CREATE INDEX IF NOT EXISTS idx_archive_url ON tab_observations(url)",
    // Finds a snapshot's tabs for folding, and its rows for the cascade when
    // it is removed (without it every removed snapshot reads the whole table).
    "CREATE INDEX IF NOT EXISTS idx_archive_snapshot ON tab_observations(snapshot_id)",
    // The tab groups of each snapshot, as the extension reported them.
    "CREATE TABLE IF NOT EXISTS tab_groups(snapshot_id INTEGER NOT NULL REFERENCES snapshots(id) "
    "ON DELETE CASCADE, group_id INTEGER NOT NULL, title TEXT NOT NULL, colour TEXT NOT NULL, "
    "collapsed INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(snapshot_id, group_id)) WITHOUT ROWID",
};

// Columns added to tab_observations after its first version, each nullable so
// that rows of older versions, and the inserts of an older host, stay valid.
// A row's place in its window (tab_index, group_id) and its place among its
// snapshot's tabs (snapshot_order) count only while place_snapshot_id names
// the row's snapshot: an older host moving the row on to a newer snapshot
// updates the other columns but leaves these behind.
constexpr std::pair<const char*, const char*> ADDED_COLUMNS[] = {
    {"tab_index", "ALTER TABLE tab_observations ADD COLUMN tab_index INTEGER"},
    {"group_id", "ALTER TABLE tab_observations ADD COLUMN group_id INTEGER"},
    {"place_snapshot_id", "ALTER TABLE tab_observations ADD COLUMN place_snapshot_id INTEGER"},
    {"snapshot_order", "ALTER TABLE tab_observations ADD COLUMN snapshot_order INTEGER"},
};

// Metadata keys of the size limit: the receive time at which it first removed
// snapshots, and the newest observed time among the snapshots it removed.
constexpr const char* SIZE_LIMIT_SINCE_KEY = "size_limit_since";
constexpr const char* SIZE_LIMIT_THROUGH_KEY = "size_limit_through";

// Present and not empty, zero, false or null.
bool truthy(const json* value) { return value != nullptr && !json_empty(*value); }

const json* member(const json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Text form of a value: empty for falsy values, strings as they are, numbers in
// decimal, anything else as compact JSON.
std::string text_form(const json* value) {
  if (!truthy(value)) return {};
  if (value->is_string()) return value->get<std::string>();
  return value->dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string clean_text(const json* value, std::size_t limit) {
  return std::string(first_code_points(trim(sanitize_utf8(text_form(value))), limit));
}

std::string size_limit_text(const std::string& through) {
  return "the tab archive reached its size limit; snapshots observed up to " + through +
         " were removed";
}

bool has_logged_scheme(std::string_view url) {
  std::string head = ascii_lower(url.substr(0, 8));
  return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0 || head.rfind("file://", 0) == 0;
}

// A JSON integer (true and false count as 1 and 0) as a column value.
std::optional<std::int64_t> integer_column(const json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (value->is_number_unsigned()) {
    auto v = value->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw DatabaseError("integer too large to store: " + std::to_string(v));
    }
    return static_cast<std::int64_t>(v);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

std::filesystem::path resolve(const std::optional<std::filesystem::path>& path) {
  return path ? *path : archive_path();
}

bool regular_file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::string single_text(SQLite::Database& db, const char* sql, bool& found) {
  SQLite::Statement query(db, sql);
  found = query.executeStep();
  return found ? query.getColumn(0).getString() : std::string();
}

struct TabRow {
  std::optional<std::int64_t> tab_id;
  std::optional<std::int64_t> window_id;
  std::string url;
  std::string title;
  bool active = false;
  bool pinned = false;
  std::optional<std::string> last_accessed;
  std::optional<std::int64_t> index;
  std::optional<std::int64_t> group_id;
};

// A JSON integer from 0 to `max`, else absent (the extension's -1 means "none").
std::optional<std::int64_t> non_negative_integer(const json* value, std::int64_t max) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto v = value->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(max)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  auto v = value->get<std::int64_t>();
  if (v < 0 || v > max) return std::nullopt;
  return v;
}

std::optional<TabRow> tab_row(const json& tab, Instant received_at) {
  if (!tab.is_object()) return std::nullopt;
  TabRow row;
  std::string full_url = trim(sanitize_utf8(text_form(member(tab, "url"))));
  if (!has_logged_scheme(full_url)) return std::nullopt;
  if (code_point_count(full_url) >= MAX_URL_CHARS) return std::nullopt;
  const json* title = member(tab, "title");
  std::string title_text = truthy(title) ? sanitize_utf8(text_form(title)) : full_url;
  row.title = first_code_points(trim(title_text), MAX_TITLE_CHARS);
  row.url = std::move(full_url);
  row.tab_id = integer_column(member(tab, "id"));
  row.window_id = integer_column(member(tab, "windowId"));
  row.active = truthy(member(tab, "active"));
  row.pinned = truthy(member(tab, "pinned"));
  const json* accessed = member(tab, "lastAccessed");
  if (truthy(accessed)) row.last_accessed = iso_from_milliseconds(*accessed, received_at);
  row.index = non_negative_integer(member(tab, "index"), std::numeric_limits<int>::max());
  row.group_id =
      non_negative_integer(member(tab, "groupId"), std::numeric_limits<std::int64_t>::max());
  return row;
}

struct GroupRow {
  std::string title;
  std::string colour;
  bool collapsed = false;
};

// The snapshot's "groups" (absent from older extensions), by group id; the
// first entry of an id counts.
std::unordered_map<std::int64_t, GroupRow> group_rows(const json& message) {
  std::unordered_map<std::int64_t, GroupRow> groups;
  const json* list = member(message, "groups");
  if (list == nullptr || !list->is_array()) return groups;
  for (const json& group : *list) {
    if (!group.is_object()) continue;
    std::optional<std::int64_t> id =
        non_negative_integer(member(group, "id"), std::numeric_limits<std::int64_t>::max());
    if (!id || groups.count(*id)) continue;
    GroupRow row;
    row.title = clean_text(member(group, "title"), MAX_TITLE_CHARS);
    const json* colour = member(group, "color");
    if (colour != nullptr && colour->is_string()) {
      for (const char* known : GROUP_COLOURS) {
        if (colour->get<std::string>() == known) row.colour = known;
      }
    }
    row.collapsed = truthy(member(group, "collapsed"));
    groups.emplace(*id, std::move(row));
  }
  return groups;
}

void bind_optional(SQLite::Statement& statement, int index, const std::optional<std::int64_t>& value) {
  if (value) {
    statement.bind(index, static_cast<std::int64_t>(*value));
  } else {
    statement.bind(index);
  }
}

std::uint64_t used_bytes(SQLite::Database& db) {
  auto pages = db.execAndGet("PRAGMA page_count").getInt64();
  auto free_pages = db.execAndGet("PRAGMA freelist_count").getInt64();
  auto page_size = db.execAndGet("PRAGMA page_size").getInt64();
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, pages - free_pages) * page_size);
}

void set_metadata(SQLite::Database& db, const char* key, const std::string& value) {
  SQLite::Statement statement(db,
                              "INSERT INTO metadata(key,value) VALUES(?,?) "
                              "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  statement.bind(1, key);
  statement.bind(2, value);
  statement.exec();
}

std::optional<std::string> metadata(SQLite::Database& db, const char* key) {
  SQLite::Statement query(db, "SELECT value FROM metadata WHERE key=?");
  query.bind(1, key);
  if (!query.executeStep()) return std::nullopt;
  return query.getColumn(0).getString();
}

// Removes the oldest snapshots (in the order received) until the archive's
// pages in use fit `limit` again; the newest snapshot always stays. Freed
// pages are reused, so the file stops growing at about the limit. Returns the
// newest observed time among the removed snapshots, and notes in the metadata
// since when the limit removes snapshots and up to which time.
std::optional<std::string> keep_within(SQLite::Database& db, std::uint64_t limit,
                                       const std::string& received_text) {
  if (used_bytes(db) <= limit) return std::nullopt;
  SQLite::Statement oldest(
      db,
      "SELECT count(*),max(observed_at) FROM (SELECT observed_at FROM snapshots WHERE id < "
      "(SELECT max(id) FROM snapshots) ORDER BY id LIMIT 16)");
  SQLite::Statement prune(db,
                          "DELETE FROM snapshots WHERE id IN (SELECT id FROM snapshots WHERE id < "
                          "(SELECT max(id) FROM snapshots) ORDER BY id LIMIT 16)");
  std::optional<std::string> through;
  while (used_bytes(db) > limit) {
    if (!oldest.executeStep() || oldest.getColumn(0).getInt64() == 0) break;
    std::string newest = oldest.getColumn(1).getString();
    oldest.reset();
    if (!through || *through < newest) through = newest;
    prune.exec();
    prune.reset();
  }
  if (!through) return std::nullopt;
  if (!metadata(db, SIZE_LIMIT_SINCE_KEY)) set_metadata(db, SIZE_LIMIT_SINCE_KEY, received_text);
  std::optional<std::string> before = metadata(db, SIZE_LIMIT_THROUGH_KEY);
  if (before && *through < *before) through = before;
  set_metadata(db, SIZE_LIMIT_THROUGH_KEY, *through);
  return through;
}

struct StoredRow {
  std::int64_t id;
  std::optional<std::int64_t> tab_id;
};

// One key per address and title: a tab folds forward only when both are
// unchanged, so that every title a page has shown stays in the archive.
std::string fold_key(const std::string& url, const std::string& title) {
  return std::to_string(url.size()) + ':' + url + title;
}

// The tabs of the profile's previous snapshot, by address and title, when the
// new snapshot follows it in time; tabs found there again move on to the new one.
struct Fold {
  std::int64_t previous = 0;
  std::unordered_map<std::string, std::vector<StoredRow>> rows;
  bool active() const { return previous != 0; }
  // Takes a previous row of the same address and title, preferring the same
  // tab, else the oldest row.
  std::optional<std::int64_t> take(const std::string& url, const std::string& title,
                                   const std::optional<std::int64_t>& tab_id) {
    auto it = rows.find(fold_key(url, title));
    if (it == rows.end() || it->second.empty()) return std::nullopt;
    std::vector<StoredRow>& candidates = it->second;
    auto same = std::find_if(candidates.begin(), candidates.end(),
                             [&](const StoredRow& row) { return row.tab_id == tab_id; });
    if (same == candidates.end()) same = candidates.begin();
    std::int64_t id = same->id;
    candidates.erase(same);
    return id;
  }
};

Fold previous_snapshot(SQLite::Database& db, std::int64_t snapshot_id,
                       const std::string& profile_id, const std::string& observed_text) {
  Fold fold;
  SQLite::Statement previous(db,
                             "SELECT id,observed_at FROM snapshots WHERE profile_id=? AND id<? "
                             "ORDER BY id DESC LIMIT 1");
  previous.bind(1, profile_id);
  previous.bind(2, snapshot_id);
  // A snapshot observed before the previous one (a clock set back) must not
  // make its tabs look older than they were seen; it keeps its own rows.
  if (!previous.executeStep() || previous.getColumn(1).getString() > observed_text) return fold;
  fold.previous = previous.getColumn(0).getInt64();
  SQLite::Statement rows(
      db, "SELECT id,tab_id,url,title FROM tab_observations WHERE snapshot_id=? ORDER BY id");
  rows.bind(1, fold.previous);
  while (rows.executeStep()) {
    StoredRow row{rows.getColumn(0).getInt64(), std::nullopt};
    if (!rows.getColumn(1).isNull()) row.tab_id = rows.getColumn(1).getInt64();
    fold.rows[fold_key(rows.getColumn(2).getString(), rows.getColumn(3).getString())].push_back(
        row);
  }
  return fold;
}

bool has_column(SQLite::Database& db, const char* table, const char* column) {
  SQLite::Statement query(db, "SELECT count(*) FROM pragma_table_info(?) WHERE name=?");
  query.bind(1, table);
  query.bind(2, column);
  return query.executeStep() && query.getColumn(0).getInt64() > 0;
}

bool has_table(SQLite::Database& db, const char* table) {
  SQLite::Statement query(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?");
  query.bind(1, table);
  return query.executeStep() && query.getColumn(0).getInt64() > 0;
}

// Turning a new file to write-ahead logging needs it to itself, and SQLite
// does not wait for that: a second host creating the archive at the same
// moment would fail at once with "database is locked". Waits as long as the
// busy timeout would.
void enter_wal_mode(SQLite::Database& db) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(WRITE_BUSY_TIMEOUT_MS);
  for (;;) {
    try {
      db.exec("PRAGMA journal_mode=WAL");
      return;
    } catch (const SQLite::Exception& error) {
      if (error.getErrorCode() != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
        throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A snapshot message's own fields, checked and cleaned.
struct SnapshotMessage {
  std::string profile_id;
  std::string event_id;
  std::string event_type;
  const json* tabs = nullptr;
  std::string received_text;
  std::string observed_text;
};

SnapshotMessage checked_message(const json& message, Instant received_at) {
  if (!message.is_object()) throw ValueError("message must be an object");
  SnapshotMessage snapshot;
  snapshot.profile_id = clean_text(member(message, "profileId"), MAX_PROFILE_ID_CHARS);
  snapshot.event_id = clean_text(member(message, "eventId"), MAX_EVENT_ID_CHARS);
  const json* event_type_value = member(message, "eventType");
  snapshot.event_type = truthy(event_type_value)
                            ? clean_text(event_type_value, MAX_EVENT_TYPE_CHARS)
                            : std::string("snapshot");
  snapshot.tabs = member(message, "tabs");
  if (snapshot.profile_id.empty() || snapshot.event_id.empty() || snapshot.tabs == nullptr ||
      !snapshot.tabs->is_array()) {
    throw ValueError("profileId, eventId and tabs are required");
  }
  if (snapshot.tabs->size() > static_cast<std::size_t>(MAX_TABS_PER_SNAPSHOT)) {
    throw ValueError("snapshot contains too many tabs");
  }
  snapshot.received_text = utc_millis_text(received_at);
  const json* timestamp = member(message, "timestamp");
  snapshot.observed_text =
      timestamp ? iso_from_milliseconds(*timestamp, received_at) : snapshot.received_text;
  return snapshot;
}

// The new snapshot's id, or none when its event is stored already.
std::optional<std::int64_t> insert_snapshot(SQLite::Database& db,
                                            const SnapshotMessage& snapshot) {
  SQLite::Statement insert(db,
                           "INSERT OR IGNORE INTO snapshots(event_id,received_at,observed_at,"
                           "profile_id,event_type) VALUES(?,?,?,?,?)");
  insert.bind(1, snapshot.event_id);
  insert.bind(2, snapshot.received_text);
  insert.bind(3, snapshot.observed_text);
  insert.bind(4, snapshot.profile_id);
  insert.bind(5, snapshot.event_type);
  if (insert.exec() == 0) return std::nullopt;
  return db.getLastInsertRowid();
}

// Writes one snapshot's tabs and the groups that hold them.
class TabWriter {
 public:
  TabWriter(SQLite::Database& db, std::int64_t snapshot_id, const json& message)
      : snapshot_id_(snapshot_id),
        groups_(group_rows(message)),
        insert_(db,
                "INSERT INTO tab_observations( snapshot_id,tab_id,window_id,active,pinned,"
                "last_accessed,tab_index,group_id,place_snapshot_id,snapshot_order,url,title ) "
                "VALUES(?,?,?,?,?,?,?,?,?,?,?,?)"),
        move_(db,
              "UPDATE tab_observations SET snapshot_id=?,tab_id=?,window_id=?,active=?,pinned=?,"
              "last_accessed=?,tab_index=?,group_id=?,place_snapshot_id=?,snapshot_order=? "
              "WHERE id=?"),
        group_(db,
               "INSERT OR IGNORE INTO tab_groups(snapshot_id,group_id,title,colour,"
               "collapsed) VALUES(?,?,?,?,?)") {}

  // Moves the previous snapshot's row `moved` on to this one, in the tab's
  // present state and place: in place, since deleting and writing it anew
  // rewrote the address index, nine times the bytes over a heavy user's year.
  void fold(const TabRow& row, std::int64_t moved, std::int64_t order) {
    bind_state(move_, row, order);
    move_.bind(11, moved);
    move_.exec();
    move_.reset();
  }

  void insert(const TabRow& row, std::int64_t order) {
    bind_state(insert_, row, order);
    insert_.bind(11, row.url);
    insert_.bind(12, row.title);
    insert_.exec();
    insert_.reset();
  }

  // Keeps the group of a stored tab, as the snapshot described it. (A group
  // the snapshot did not describe still groups its tabs, untitled.)
  void group(const TabRow& row) {
    auto described = row.group_id ? groups_.find(*row.group_id) : groups_.end();
    if (described == groups_.end()) return;
    group_.bind(1, snapshot_id_);
    group_.bind(2, described->first);
    group_.bind(3, described->second.title);
    group_.bind(4, described->second.colour);
    group_.bind(5, described->second.collapsed ? 1 : 0);
    group_.exec();
    group_.reset();
  }

 private:
  // The columns an insert and a move share: the tab's state and place.
  void bind_state(SQLite::Statement& write, const TabRow& row, std::int64_t order) {
    write.bind(1, snapshot_id_);
    bind_optional(write, 2, row.tab_id);
    bind_optional(write, 3, row.window_id);
    write.bind(4, row.active ? 1 : 0);
    write.bind(5, row.pinned ? 1 : 0);
    if (row.last_accessed) {
      write.bind(6, *row.last_accessed);
    } else {
      write.bind(6);
    }
    bind_optional(write, 7, row.index);
    bind_optional(write, 8, row.group_id);
    write.bind(9, snapshot_id_);
    write.bind(10, order);
  }

  std::int64_t snapshot_id_;
  std::unordered_map<std::int64_t, GroupRow> groups_;
  SQLite::Statement insert_;
  SQLite::Statement move_;
  SQLite::Statement group_;
};

// The previous snapshot keeps the tabs that were closed or left since; one
// that kept none holds nothing any more.
void drop_if_emptied(SQLite::Database& db, std::int64_t snapshot_id) {
  SQLite::Statement drop(db,
                         "DELETE FROM snapshots WHERE id=? AND NOT EXISTS "
                         "(SELECT 1 FROM tab_observations WHERE snapshot_id=?)");
  drop.bind(1, snapshot_id);
  drop.bind(2, snapshot_id);
  drop.exec();
}

// Stores the tabs of the new snapshot `snapshot_id`; returns how many.
//
// A tab that the profile's previous snapshot holds already, with the same
// address and title, is not stored again: its row moves on to this snapshot,
// so that the archive keeps one row per sighting of a page rather than one
// per snapshot, and each page's last sighting stays exact. The moved row
// takes the tab's present state and place in its window: it is now this
// snapshot's record of the tab, and this snapshot must show every open tab
// where it stands now. (Keeping rows apart whenever a tab's place changed
// would store nearly every tab of a window again after each tab opened in
// front of them.) The row is updated in place, not written anew: its address
// and row id stay, so the address index is not touched (writing ~200 rows
// anew per snapshot wrote nine times the bytes to disk). Each row keeps its
// place in the array instead, for the order of reading.
std::int64_t store_tabs(SQLite::Database& db, std::int64_t snapshot_id,
                        const SnapshotMessage& snapshot, const json& message,
                        Instant received_at) {
  Fold fold = previous_snapshot(db, snapshot_id, snapshot.profile_id, snapshot.observed_text);
  TabWriter writer(db, snapshot_id, message);
  std::int64_t stored = 0;
  for (const json& tab : *snapshot.tabs) {
    std::optional<TabRow> row = tab_row(tab, received_at);
    if (!row) continue;
    std::optional<std::int64_t> moved =
        fold.active() ? fold.take(row->url, row->title, row->tab_id) : std::nullopt;
    if (moved) {
      writer.fold(*row, *moved, stored);
    } else {
      writer.insert(*row, stored);
    }
    writer.group(*row);
    ++stored;
  }
  if (fold.active()) drop_if_emptied(db, fold.previous);
  return stored;
}

// At most once a day, removes the snapshots older than the retention.
void prune_expired(SQLite::Database& db, Instant received_at) {
  bool found = false;
  std::string last_cleanup =
      single_text(db, "SELECT value FROM metadata WHERE key='last_cleanup'", found);
  if (found && last_cleanup >= utc_date_text(received_at - days(1))) return;
  SQLite::Statement prune(db, "DELETE FROM snapshots WHERE observed_at < ?");
  prune.bind(1, utc_millis_text(received_at - days(RETENTION_DAYS)));
  prune.exec();
  SQLite::Statement mark(db,
                         "INSERT INTO metadata(key,value) VALUES('last_cleanup',?) "
                         "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  mark.bind(1, utc_date_text(received_at));
  mark.exec();
  // Once all that the size limit removed would have expired anyway, the
  // archive holds its whole 365 days again.
  std::optional<std::string> through = metadata(db, SIZE_LIMIT_THROUGH_KEY);
  if (through && *through < utc_millis_text(received_at - days(RETENTION_DAYS))) {
    db.exec("DELETE FROM metadata WHERE key IN ('size_limit_since','size_limit_through')");
  }
}

void note_received(SQLite::Database& db, const std::string& received_text) {
  SQLite::Statement received(db,
                             "INSERT INTO metadata(key,value) VALUES('last_received',?) "
                             "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  received.bind(1, received_text);
  received.exec();
}

nlohmann::ordered_json snapshot_reply(std::int64_t stored,
                                      const std::optional<std::string>& removed_through) {
  nlohmann::ordered_json reply;
  if (removed_through) {
    // Stored, but older snapshots were not kept: the sender must not take it for "ok".
    reply["status"] = "warning";
    reply["tabs"] = stored;
    reply["warning"] = size_limit_text(*removed_through);
  } else {
    reply["status"] = "ok";
    reply["tabs"] = stored;
  }
  return reply;
}

}  // namespace

std::string iso_from_milliseconds(const json& value, Instant fallback) {
  std::optional<double> millis = json_number(value);
  std::optional<Instant> time = millis ? instant_from_milliseconds(*millis) : std::nullopt;
  if (!time) return utc_millis_text(fallback);
  auto day_difference = std::chrono::floor<days>(*time - fallback).count();
  if (day_difference > MAX_CLOCK_SKEW_DAYS || day_difference < -MAX_CLOCK_SKEW_DAYS) {
    return utc_millis_text(fallback);
  }
  return utc_millis_text(*time);
}

std::filesystem::path archive_path() { return tab_archive_path(); }

SQLite::Database open_archive(const std::filesystem::path& path, const char* vfs) {
  if (vfs == nullptr) {
    if (path.has_parent_path()) create_private_directories(path.parent_path());
    // SQLite gives its journal files the database's mode: made here first, all
    // of them are readable only by the user.
    create_private_file(path);
  }
  try {
    SQLite::Database db(path_to_utf8(path), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                        WRITE_BUSY_TIMEOUT_MS, vfs ? vfs : "");
    db.exec("PRAGMA foreign_keys=ON");
    db.exec("PRAGMA busy_timeout=10000");
    enter_wal_mode(db);
    db.exec("PRAGMA synchronous=FULL");
    // One transaction, so that a reader never sees some of the tables without the others.
    db.exec("BEGIN IMMEDIATE");
    for (const char* statement : SCHEMA) db.exec(statement);
    for (const auto& [column, statement] : ADDED_COLUMNS) {
      if (!has_column(db, "tab_observations", column)) db.exec(statement);
    }
    db.exec("COMMIT");
    return db;
  } catch (const SQLite::Exception& error) {
    throw_database_error(error, path);
  }
}

nlohmann::ordered_json record_snapshot(const json& message, const std::optional<std::filesystem::path>& path) {
  Instant received_at = now_utc();
  return record_snapshot_at(message, resolve(path), received_at);
}

nlohmann::ordered_json record_snapshot_at(const json& message, const std::filesystem::path& path,
                                          Instant received_at, const char* vfs,
                                          std::uint64_t size_limit) {
  const SnapshotMessage snapshot = checked_message(message, received_at);
  SQLite::Database db = open_archive(path, vfs);
  try {
    db.exec("BEGIN IMMEDIATE");
    std::int64_t stored = 0;
    if (std::optional<std::int64_t> snapshot_id = insert_snapshot(db, snapshot))
      stored = store_tabs(db, *snapshot_id, snapshot, message, received_at);
    prune_expired(db, received_at);
    std::optional<std::string> removed_through =
        keep_within(db, size_limit, snapshot.received_text);
    note_received(db, snapshot.received_text);
    db.exec("COMMIT");
    return snapshot_reply(stored, removed_through);
  } catch (const SQLite::Exception& error) {
    // Closing the connection without COMMIT rolls the whole message back.
    throw_database_error(error, path);
  }
}

std::vector<ArchivedTab> read_archived_tabs(Instant since, const std::optional<std::filesystem::path>& path) {
  std::filesystem::path file = resolve(path);
  std::vector<ArchivedTab> tabs;
  if (!regular_file_exists(file)) return tabs;
  try {
    SQLite::Database db(path_to_utf8(file), SQLite::OPEN_READONLY, READ_BUSY_TIMEOUT_MS);
    // An archive that no version with window places has written yet has
    // none of their columns; it reads as it always did.
    const bool places = has_table(db, "tab_groups") &&
                        has_column(db, "tab_observations", "place_snapshot_id") &&
                        has_column(db, "tab_observations", "snapshot_order");
    // Addresses of the cut length or longer are older versions' cut ones.
    SQLite::Statement query(
        db, places ? "SELECT o.url,o.title,s.observed_at,s.profile_id,s.event_id,o.id,s.id,"
                     "o.window_id,o.pinned,o.tab_index,o.group_id,o.place_snapshot_id,g.title,"
                     "g.colour,g.collapsed FROM tab_observations o JOIN snapshots s ON "
                     "s.id=o.snapshot_id LEFT JOIN tab_groups g ON g.snapshot_id=o.snapshot_id "
                     "AND g.group_id=o.group_id WHERE s.observed_at >= ? AND length(o.url) < ? "
                     // Rows that an older host wrote or moved last have no order of
                     // their own; they keep the order of their row ids, as it gave them.
                     "ORDER BY s.observed_at DESC,s.id DESC,CASE WHEN "
                     "o.place_snapshot_id=o.snapshot_id AND o.snapshot_order IS NOT NULL THEN "
                     "o.snapshot_order ELSE o.id END DESC"
                   : "SELECT o.url,o.title,s.observed_at,s.profile_id,s.event_id,o.id FROM "
                     "tab_observations o JOIN snapshots s ON s.id=o.snapshot_id WHERE "
                     "s.observed_at >= ? AND length(o.url) < ? "
                     "ORDER BY s.observed_at DESC,o.id DESC");
    query.bind(1, utc_millis_text(since));
    query.bind(2, static_cast<std::int64_t>(MAX_URL_CHARS));
    while (query.executeStep()) {
      std::optional<Instant> observed = parse_iso_instant(query.getColumn(2).getString());
      if (!observed) continue;
      ArchivedTab tab;
      tab.url = query.getColumn(0).getString();
      tab.title = query.getColumn(1).getString();
      if (tab.title.empty()) tab.title = tab.url;
      tab.occurred_at = *observed;
      tab.profile_id = query.getColumn(3).getString();
      tab.record_id = "logger:" + query.getColumn(4).getString() + ":" + query.getColumn(5).getString();
      // The place counts only as written for the row's own snapshot, by a
      // version that knew the window and the tab's index.
      const std::int64_t index = places ? query.getColumn(9).getInt64() : -1;
      if (places && !query.getColumn(7).isNull() && !query.getColumn(9).isNull() && index >= 0 &&
          index <= std::numeric_limits<int>::max() && !query.getColumn(11).isNull() &&
          query.getColumn(11).getInt64() == query.getColumn(6).getInt64()) {
        WindowPlace place;
        place.window = "archive:" + tab.profile_id + ":" + query.getColumn(6).getString() + ":" +
                       query.getColumn(7).getString();
        place.index = static_cast<int>(index);
        place.pinned = query.getColumn(8).getInt64() != 0;
        if (!query.getColumn(10).isNull()) {
          TabGroup group;
          group.id = query.getColumn(10).getString();
          if (!query.getColumn(12).isNull()) {
            group.title = query.getColumn(12).getString();
            group.colour = query.getColumn(13).getString();
            group.collapsed = query.getColumn(14).getInt64() != 0;
          }
          place.group = std::move(group);
        }
        tab.place = std::move(place);
      }
      tabs.push_back(std::move(tab));
    }
  } catch (const SQLite::Exception&) {
    return {};
  }
  return tabs;
}

nlohmann::ordered_json archive_status(const std::optional<std::filesystem::path>& path) {
  std::filesystem::path file = resolve(path);
  std::filesystem::path shown = file;
  shown.make_preferred();
  nlohmann::ordered_json status;
  status["active"] = false;
  status["path"] = path_to_utf8(shown);
  status["snapshots"] = 0;
  status["tabs"] = 0;
  status["last_received"] = "";
  if (!regular_file_exists(file)) return status;
  try {
    SQLite::Database db(path_to_utf8(file), SQLite::OPEN_READONLY, READ_BUSY_TIMEOUT_MS);
    // A writer creates the file a moment before its tables; until then the
    // archive does not exist yet.
    if (db.execAndGet("SELECT count(*) FROM sqlite_master").getInt64() == 0) return status;
    status["snapshots"] = db.execAndGet("SELECT count(*) FROM snapshots").getInt64();
    status["tabs"] = db.execAndGet("SELECT count(*) FROM tab_observations").getInt64();
    bool found = false;
    std::string last = single_text(db, "SELECT value FROM metadata WHERE key='last_received'", found);
    status["active"] = found;
    status["last_received"] = last;
    // Only an archive from which the size limit has removed snapshots says so.
    std::optional<std::string> since = metadata(db, SIZE_LIMIT_SINCE_KEY);
    std::optional<std::string> through = metadata(db, SIZE_LIMIT_THROUGH_KEY);
    if (since && through) {
      status["size_limit_since"] = *since;
      status["size_limit_removed_through"] = *through;
    }
  } catch (const SQLite::Exception& error) {
    throw_database_error(error, file);
  }
  return status;
}

std::optional<SizeLimitRemovals> archive_size_limit_removals(
    const std::optional<std::filesystem::path>& path) {
  try {
    nlohmann::ordered_json status = archive_status(path);
    if (!status.contains("size_limit_since")) return std::nullopt;
    return SizeLimitRemovals{status["size_limit_since"].get<std::string>(),
                             status["size_limit_removed_through"].get<std::string>()};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

ArchiveAnchor::ArchiveAnchor() = default;
ArchiveAnchor::~ArchiveAnchor() = default;

void ArchiveAnchor::attach(const std::filesystem::path& path) noexcept {
  if (db_ && path_ == path) return;
  try {
    db_.reset();
    auto db = std::make_unique<SQLite::Database>(path_to_utf8(path), SQLite::OPEN_READWRITE, WRITE_BUSY_TIMEOUT_MS);
    // One read enters WAL mode; the shared lock it leaves marks this process as a user of the
    // log. Opened for writing so that, closing last, it checkpoints and removes the log.
    db->execAndGet("SELECT count(*) FROM sqlite_master");
    db_ = std::move(db);
    path_ = path;
  } catch (const std::exception&) {
    // Only a shortcut: without it every connection checkpoints when it closes.
  }
}

}  // namespace tabfinch
