#include "archive/tab_archive.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <system_error>

#include "support/errors.h"
#include "support/files.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/sqlite.h"
#include "support/text.h"

namespace tabfinch {
namespace {

using std::chrono::days;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using json = nlohmann::json;

constexpr std::int64_t US_PER_DAY = 86400LL * 1000000LL;
// Observed and last-accessed times further from the receive time than this are not trusted.
constexpr std::int64_t MAX_CLOCK_SKEW_DAYS = 3660;

constexpr std::size_t MAX_PROFILE_ID_CHARS = 128;
constexpr std::size_t MAX_EVENT_ID_CHARS = 256;
constexpr std::size_t MAX_EVENT_TYPE_CHARS = 80;
constexpr std::size_t MAX_URL_CHARS = 32768;
constexpr std::size_t MAX_TITLE_CHARS = 4096;

constexpr int WRITE_BUSY_TIMEOUT_MS = 10000;
constexpr int READ_BUSY_TIMEOUT_MS = 5000;


// Written to disk: never change these without a migration.
constexpr const char* SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS metadata(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS snapshots(id INTEGER PRIMARY KEY AUTOINCREMENT, event_id TEXT NOT NULL UNIQUE, "
    "received_at TEXT NOT NULL, observed_at TEXT NOT NULL, profile_id TEXT NOT NULL, event_type TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS tab_observations(id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "snapshot_id INTEGER NOT NULL REFERENCES snapshots(id) ON DELETE CASCADE, tab_id INTEGER, window_id INTEGER, "
    "url TEXT NOT NULL, title TEXT NOT NULL, active INTEGER NOT NULL DEFAULT 0, pinned INTEGER NOT NULL DEFAULT 0, "
    "last_accessed TEXT)",
    "CREATE INDEX IF NOT EXISTS idx_archive_observed_at ON snapshots(observed_at)",
    "CREATE INDEX IF NOT EXISTS idx_archive_url ON tab_observations(url)",
};

// JSON's notion of "missing, empty, zero, false or null".
bool truthy(const json* value) {
  if (value == nullptr) return false;
  switch (value->type()) {
    case json::value_t::boolean: return value->get<bool>();
    case json::value_t::number_integer: return value->get<std::int64_t>() != 0;
    case json::value_t::number_unsigned: return value->get<std::uint64_t>() != 0;
    case json::value_t::number_float: return value->get<double>() != 0.0;
    case json::value_t::string: return !value->get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object: return !value->empty();
    default: return false;
  }
}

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

// The first `limit` code points of valid UTF-8 text.
std::string cut_chars(std::string text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == limit) {
      text.resize(i);
      break;
    }
    ++count;
  }
  return text;
}

std::string clean_text(const json* value, std::size_t limit) {
  return cut_chars(trim(sanitize_utf8(text_form(value))), limit);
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

// A decimal number in a string: sign, digits, optional fraction and exponent.
std::optional<double> parse_decimal(std::string_view text) {
  text = trim_view(text);
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t whole = digits();
  std::size_t fraction = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    fraction = digits();
  }
  if (whole + fraction == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

void append_padded(std::string& out, long long value, int width) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*lld", width, value);
  out += buffer;
}

std::string date_text(Instant value) {
  std::chrono::year_month_day ymd{std::chrono::floor<days>(value)};
  std::string out;
  append_padded(out, static_cast<int>(ymd.year()), 4);
  out += '-';
  append_padded(out, static_cast<unsigned>(ymd.month()), 2);
  out += '-';
  append_padded(out, static_cast<unsigned>(ymd.day()), 2);
  return out;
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
};

std::optional<TabRow> tab_row(const json& tab, Instant received_at) {
  if (!tab.is_object()) return std::nullopt;
  TabRow row;
  std::string full_url = trim(sanitize_utf8(text_form(member(tab, "url"))));
  if (!has_logged_scheme(full_url)) return std::nullopt;
  const json* title = member(tab, "title");
  std::string title_text = truthy(title) ? sanitize_utf8(text_form(title)) : full_url;
  row.title = cut_chars(trim(title_text), MAX_TITLE_CHARS);
  row.url = cut_chars(std::move(full_url), MAX_URL_CHARS);
  row.tab_id = integer_column(member(tab, "id"));
  row.window_id = integer_column(member(tab, "windowId"));
  row.active = truthy(member(tab, "active"));
  row.pinned = truthy(member(tab, "pinned"));
  const json* accessed = member(tab, "lastAccessed");
  if (truthy(accessed)) row.last_accessed = iso_from_milliseconds(*accessed, received_at);
  return row;
}

void bind_optional(SQLite::Statement& statement, int index, const std::optional<std::int64_t>& value) {
  if (value) {
    statement.bind(index, static_cast<std::int64_t>(*value));
  } else {
    statement.bind(index);
  }
}

}  // namespace

std::string archive_time_text(Instant value) {
  std::int64_t micros = micros_since_epoch(value);
  std::int64_t millis = floor_div(micros, 1000);
  std::int64_t day = floor_div(millis, 86400000);
  std::int64_t in_day = millis - day * 86400000;
  std::string out = date_text(Instant(std::chrono::duration_cast<microseconds>(days(day))));
  out += 'T';
  append_padded(out, in_day / 3600000, 2);
  out += ':';
  append_padded(out, in_day / 60000 % 60, 2);
  out += ':';
  append_padded(out, in_day / 1000 % 60, 2);
  out += '.';
  append_padded(out, in_day % 1000, 3);
  out += "+00:00";
  return out;
}

std::optional<Instant> parse_archive_time(std::string_view text) {
  std::size_t i = 0;
  auto number = [&](std::size_t width, int& out) {
    if (i + width > text.size()) return false;
    out = 0;
    for (std::size_t k = 0; k < width; ++k) {
      char c = text[i + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i += width;
    return true;
  };
  auto expect = [&](char c) {
    if (i < text.size() && text[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  int year, month, day, hour, minute, second = 0;
  if (!number(4, year) || !expect('-') || !number(2, month) || !expect('-') || !number(2, day)) {
    return std::nullopt;
  }
  if (!expect('T') && !expect(' ')) return std::nullopt;
  if (!number(2, hour) || !expect(':') || !number(2, minute)) return std::nullopt;
  std::int64_t micro = 0;
  if (expect(':')) {
    if (!number(2, second)) return std::nullopt;
    if (expect('.')) {
      std::size_t start = i;
      std::int64_t scale = 100000;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (i - start < 6) {
          micro += (text[i] - '0') * scale;
          scale /= 10;
        }
        ++i;
      }
      if (i == start) return std::nullopt;
    }
  }
  int offset_seconds = 0;
  if (expect('Z')) {
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    int sign = text[i] == '-' ? -1 : 1;
    ++i;
    int oh, om;
    if (!number(2, oh)) return std::nullopt;
    expect(':');
    if (!number(2, om) || oh > 23 || om > 59) return std::nullopt;
    offset_seconds = sign * (oh * 3600 + om * 60);
  }
  if (i != text.size()) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                  std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return std::nullopt;
  std::int64_t day_count = std::chrono::sys_days(ymd).time_since_epoch().count();
  std::int64_t seconds = day_count * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
  return instant_from_micros(seconds * 1000000 + micro);
}

std::string iso_from_milliseconds(const json& value, Instant fallback) {
  std::optional<double> millis;
  if (value.is_number()) {
    millis = value.get<double>();
  } else if (value.is_string()) {
    millis = parse_decimal(value.get_ref<const std::string&>());
  }
  if (!millis) return archive_time_text(fallback);
  double seconds = *millis / 1000.0;
  // Beyond a few thousand years the value cannot be a real time (and would overflow below).
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e11) return archive_time_text(fallback);
  double whole = std::trunc(seconds);
  auto micros = static_cast<std::int64_t>(whole) * 1000000 +
                static_cast<std::int64_t>(std::nearbyint((seconds - whole) * 1e6));
  std::int64_t difference = micros - micros_since_epoch(fallback);
  std::int64_t day_difference = floor_div(difference, US_PER_DAY);
  if (day_difference > MAX_CLOCK_SKEW_DAYS || day_difference < -MAX_CLOCK_SKEW_DAYS) {
    return archive_time_text(fallback);
  }
  return archive_time_text(instant_from_micros(micros));
}

std::filesystem::path archive_path() { return tab_archive_path(); }

SQLite::Database open_archive(const std::filesystem::path& path, const char* vfs) {
  if (vfs == nullptr && path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) throw os_error(ec, path.parent_path());
  }
  try {
    SQLite::Database db(path_to_utf8(path), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                        WRITE_BUSY_TIMEOUT_MS, vfs ? vfs : "");
    db.exec("PRAGMA foreign_keys=ON");
    db.exec("PRAGMA busy_timeout=10000");
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA synchronous=FULL");
    // One transaction, so that a reader never sees some of the tables without the others.
    db.exec("BEGIN IMMEDIATE");
    for (const char* statement : SCHEMA) db.exec(statement);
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
                                        Instant received_at, const char* vfs) {
  if (!message.is_object()) throw ValueError("message must be an object");
  std::string profile_id = clean_text(member(message, "profileId"), MAX_PROFILE_ID_CHARS);
  std::string event_id = clean_text(member(message, "eventId"), MAX_EVENT_ID_CHARS);
  const json* event_type_value = member(message, "eventType");
  std::string event_type =
      truthy(event_type_value) ? clean_text(event_type_value, MAX_EVENT_TYPE_CHARS) : std::string("snapshot");
  const json* tabs = member(message, "tabs");
  if (profile_id.empty() || event_id.empty() || tabs == nullptr || !tabs->is_array()) {
    throw ValueError("profileId, eventId and tabs are required");
  }
  if (tabs->size() > static_cast<std::size_t>(MAX_TABS_PER_SNAPSHOT)) {
    throw ValueError("snapshot contains too many tabs");
  }
  std::string received_text = archive_time_text(received_at);
  const json* timestamp = member(message, "timestamp");
  std::string observed_text = timestamp ? iso_from_milliseconds(*timestamp, received_at) : received_text;

  SQLite::Database db = open_archive(path, vfs);
  try {
    db.exec("BEGIN IMMEDIATE");
    SQLite::Statement snapshot(db,
                               "INSERT OR IGNORE INTO snapshots(event_id,received_at,observed_at,profile_id,"
                               "event_type) VALUES(?,?,?,?,?)");
    snapshot.bind(1, event_id);
    snapshot.bind(2, received_text);
    snapshot.bind(3, observed_text);
    snapshot.bind(4, profile_id);
    snapshot.bind(5, event_type);
    std::int64_t inserted = 0;
    if (snapshot.exec() > 0) {
      std::int64_t snapshot_id = db.getLastInsertRowid();
      SQLite::Statement insert(db,
                               "INSERT INTO tab_observations( snapshot_id,tab_id,window_id,url,title,active,"
                               "pinned,last_accessed ) VALUES(?,?,?,?,?,?,?,?)");
      for (const json& tab : *tabs) {
        std::optional<TabRow> row = tab_row(tab, received_at);
        if (!row) continue;
        insert.bind(1, snapshot_id);
        bind_optional(insert, 2, row->tab_id);
        bind_optional(insert, 3, row->window_id);
        insert.bind(4, row->url);
        insert.bind(5, row->title);
        insert.bind(6, row->active ? 1 : 0);
        insert.bind(7, row->pinned ? 1 : 0);
        if (row->last_accessed) {
          insert.bind(8, *row->last_accessed);
        } else {
          insert.bind(8);
        }
        insert.exec();
        insert.reset();
        ++inserted;
      }
    }

    bool found = false;
    std::string last_cleanup = single_text(db, "SELECT value FROM metadata WHERE key='last_cleanup'", found);
    if (!found || last_cleanup < date_text(received_at - days(1))) {
      SQLite::Statement prune(db, "DELETE FROM snapshots WHERE observed_at < ?");
      prune.bind(1, archive_time_text(received_at - days(RETENTION_DAYS)));
      prune.exec();
      SQLite::Statement mark(db,
                             "INSERT INTO metadata(key,value) VALUES('last_cleanup',?) "
                             "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
      mark.bind(1, date_text(received_at));
      mark.exec();
    }
    SQLite::Statement received(db,
                               "INSERT INTO metadata(key,value) VALUES('last_received',?) "
                               "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
    received.bind(1, received_text);
    received.exec();
    db.exec("COMMIT");

    nlohmann::ordered_json reply;
    reply["status"] = "ok";
    reply["tabs"] = inserted;
    return reply;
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
    SQLite::Statement query(db,
                            "SELECT o.url,o.title,s.observed_at,s.profile_id,s.event_id,o.id FROM "
                            "tab_observations o JOIN snapshots s ON s.id=o.snapshot_id WHERE s.observed_at >= ? "
                            "ORDER BY s.observed_at DESC,o.id DESC");
    query.bind(1, archive_time_text(since));
    while (query.executeStep()) {
      std::optional<Instant> observed = parse_archive_time(query.getColumn(2).getString());
      if (!observed) continue;
      ArchivedTab tab;
      tab.url = query.getColumn(0).getString();
      tab.title = query.getColumn(1).getString();
      if (tab.title.empty()) tab.title = tab.url;
      tab.occurred_at = *observed;
      tab.profile_id = query.getColumn(3).getString();
      tab.record_id = "logger:" + query.getColumn(4).getString() + ":" + query.getColumn(5).getString();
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
  } catch (const SQLite::Exception& error) {
    throw_database_error(error, file);
  }
  return status;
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

int command_logger_status(const ParsedArgs&) {
  std::string text = dump_json(archive_status(), LINE_END);
  text += LINE_END;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace tabfinch
