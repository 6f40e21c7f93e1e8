#include "sources/history.h"

#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string_view>

#include "model/browsers.h"
#include "sources/copy_cleanup.h"
#include "sources/firefox_profiles.h"
#include "sources/history_internal.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/regular_file.h"
#include "support/sqlite.h"
#include "support/text.h"

namespace tabfinch {
namespace {

// The visits, with the row id of their address; each address's texts are
// read once, however many visits it has, and a visit whose address has no
// row is dropped, as the join of the two tables would. The order of visits
// is always made here, so that both ways of finding them agree exactly.
constexpr const char* VISITS_BY_TIME_INDEX =
    "SELECT v.url, v.visit_time, v.id FROM visits AS v "
    "WHERE v.visit_time >= ? ORDER BY v.visit_time DESC";
constexpr const char* VISITS_WHOLE_TABLE =
    "SELECT v.url, v.visit_time, v.id FROM visits AS v NOT INDEXED WHERE v.visit_time >= ?";
// Stops counting once the visits are enough to read the whole table for.
constexpr const char* VISITS_COUNT =
    "SELECT count(*) FROM (SELECT 1 FROM visits AS v WHERE v.visit_time >= ? LIMIT ?)";
constexpr const char* VISITS_TOP_ID = "SELECT max(v.id) FROM visits AS v";
constexpr const char* URL_TEXTS_QUERY =
    "SELECT u.url, COALESCE(NULLIF(u.title, ''), u.url) FROM urls AS u WHERE u.id = ?";
constexpr const char* URL_TEXTS_ALL =
    "SELECT u.id, u.url, COALESCE(NULLIF(u.title, ''), u.url) FROM urls AS u";
// A lookup by row id costs about as much as reading this many rows in table
// order, so from one wanted row in this many on, the whole table is read.
// Walking the time index over a ten-year look-back cost a random page read
// per visit, most of a million-visit scan's time.
constexpr std::int64_t WHOLE_TABLE_SHARE = 16;

// A profile key from "Local State" names one folder directly under the root.
bool is_plain_folder_name(const std::string& key) {
  return !key.empty() && key != "." && key != ".." &&
         key.find_first_of("/\\") == std::string::npos && key.find('\0') == std::string::npos;
}

std::string profile_display_name(const nlohmann::json& info, const std::string& key) {
  auto it = info.find("name");
  if (it == info.end()) return key;
  const nlohmann::json& name = *it;
  if (name.is_string())
    return name.get_ref<const std::string&>().empty() ? key : name.get<std::string>();
  if (name.is_boolean()) return name.get<bool>() ? "True" : key;
  if (name.is_number()) return name == 0 ? key : name.dump();
  if (name.is_null() || name.empty()) return key;
  return name.dump();
}

nlohmann::json parse_local_state(std::string_view bytes) {
  return nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
}

std::map<std::string, std::string> read_profile_names(const fs::path& root) {
  std::map<std::string, std::string> names;
  std::optional<std::string> content =
      read_regular_file(root / "Local State", LOCAL_STATE_MAX_BYTES);
  if (!content) return names;
  nlohmann::json state = parse_local_state(*content);
  if (!state.is_object()) return names;
  auto profile = state.find("profile");
  if (profile == state.end() || !profile->is_object()) return names;
  auto cache = profile->find("info_cache");
  if (cache == profile->end() || !cache->is_object()) return names;
  for (const auto& [key, info] : cache->items()) {
    if (info.is_object()) names[key] = profile_display_name(info, key);
  }
  return names;
}

bool looks_like_profile(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder / "History", ec) || fs::is_directory(folder / "Sessions", ec);
}

SharedText column_text(SQLite::Statement& query, int column) {
  SQLite::Column value = query.getColumn(column);
  const char* data = value.getText(nullptr);
  std::string_view bytes = data == nullptr
                               ? std::string_view()
                               : std::string_view(data, static_cast<std::size_t>(value.getBytes()));
  return is_valid_utf8(bytes) ? SharedText(std::string(bytes)) : SharedText(sanitize_utf8(bytes));
}

std::int64_t top_id(SQLite::Database& db, const char* sql) {
  SQLite::Statement query(db, sql);
  return query.executeStep() ? query.getColumn(0).getInt64() : 0;
}

bool whole_visits_table(SQLite::Database& db, std::int64_t threshold) {
  std::int64_t enough = top_id(db, VISITS_TOP_ID) / WHOLE_TABLE_SHARE + 1;
  SQLite::Statement query(db, VISITS_COUNT);
  query.bind(1, static_cast<int64_t>(threshold));
  query.bind(2, static_cast<int64_t>(enough));
  return query.executeStep() && query.getColumn(0).getInt64() >= enough;
}

// The visits of the look-back period, newest first; a visit's `page` still
// holds its address's row id. `plan` has been decided already.
std::vector<HistoryVisit> read_visit_rows(SQLite::Database& db, std::int64_t threshold,
                                          VisitsPlan plan) {
  // Reading in table order needs no more than a small page cache; the time
  // index's lookups of visits in table pages come back to pages more often.
  db.exec(plan == VisitsPlan::whole_table ? "PRAGMA cache_size=-1024" : "PRAGMA cache_size=-16384");
  std::vector<HistoryVisit> visits;
  {
    SQLite::Statement query(
        db, plan == VisitsPlan::whole_table ? VISITS_WHOLE_TABLE : VISITS_BY_TIME_INDEX);
    query.bind(1, static_cast<int64_t>(threshold));
    while (query.executeStep()) {
      visits.push_back({query.getColumn(0).getInt64(), query.getColumn(1).getInt64(),
                        query.getColumn(2).getInt64()});
    }
  }
  // Newest first; equal times as a descending walk of the time index gives
  // them (higher row id first). The address only orders visits that agree on
  // both, which a real History never has.
  auto newer = [](const HistoryVisit& a, const HistoryVisit& b) {
    return std::tie(a.chrome_time, a.visit_id, a.page) >
           std::tie(b.chrome_time, b.visit_id, b.page);
  };
  if (!std::is_sorted(visits.begin(), visits.end(), newer))
    std::sort(visits.begin(), visits.end(), newer);
  return visits;
}

// The addresses' row ids that the visits name, ascending: the order of the
// table's pages.
std::vector<std::int64_t> page_ids_of(const std::vector<HistoryVisit>& visits) {
  std::vector<std::int64_t> ids;
  ids.reserve(visits.size());
  for (const HistoryVisit& visit : visits) ids.push_back(visit.page);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  ids.shrink_to_fit();
  return ids;
}

std::size_t index_of(const std::vector<std::int64_t>& ids, std::int64_t id) {
  return static_cast<std::size_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
}

// The texts of the addresses `ids`, each at its id's index; `found` says
// which of them have a row.
struct PageTexts {
  std::vector<HistoryPage> pages;
  std::vector<bool> found;
  std::size_t found_count = 0;
};

PageTexts read_page_texts(SQLite::Database& db, const std::vector<std::int64_t>& ids,
                          VisitsPlan plan) {
  PageTexts texts;
  texts.pages.resize(ids.size());
  texts.found.assign(ids.size(), false);
  if (ids.empty()) return texts;
  auto keep = [&texts](std::size_t index, SQLite::Statement& query, int first_column) {
    texts.pages[index] = {column_text(query, first_column), column_text(query, first_column + 1)};
    texts.found[index] = true;
    ++texts.found_count;
  };
  if (plan == VisitsPlan::whole_table) {
    SQLite::Statement query(db, URL_TEXTS_ALL);
    while (query.executeStep()) {
      std::int64_t id = query.getColumn(0).getInt64();
      std::size_t index = index_of(ids, id);
      if (index == ids.size() || ids[index] != id || texts.found[index]) continue;
      keep(index, query, 1);
    }
  } else {
    SQLite::Statement query(db, URL_TEXTS_QUERY);
    for (std::size_t index = 0; index < ids.size(); ++index) {
      query.reset();
      query.bind(1, static_cast<int64_t>(ids[index]));
      if (query.executeStep()) keep(index, query, 0);
    }
  }
  return texts;
}

// Addresses without a row: their visits go, the other pages move up, and
// each visit's `page` becomes the index of its page.
HistoryVisits join_visits_to_pages(std::vector<HistoryVisit> visits,
                                   const std::vector<std::int64_t>& ids, PageTexts texts) {
  HistoryVisits result;
  result.pages = std::move(texts.pages);
  std::vector<std::int64_t> moved;
  if (texts.found_count < result.pages.size()) {
    moved.resize(result.pages.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < result.pages.size(); ++i) {
      moved[i] = static_cast<std::int64_t>(next);
      if (texts.found[i]) result.pages[next++] = std::move(result.pages[i]);
    }
    result.pages.resize(next);
  }
  std::size_t kept = 0;
  for (HistoryVisit& visit : visits) {
    std::size_t index = index_of(ids, visit.page);
    if (!texts.found[index]) continue;
    visit.page = moved.empty() ? static_cast<std::int64_t>(index) : moved[index];
    visits[kept++] = visit;
  }
  visits.resize(kept);
  result.visits = std::move(visits);
  return result;
}

}  // namespace

HistoryVisits read_history_visits(SQLite::Database& db, std::int64_t threshold, VisitsPlan plan) {
  // One read transaction: every pass sees the same state of the database, and
  // the many address lookups do not each take and drop the file lock.
  db.exec("BEGIN");
  if (plan == VisitsPlan::automatic)
    plan = whole_visits_table(db, threshold) ? VisitsPlan::whole_table : VisitsPlan::time_index;
  std::vector<HistoryVisit> visits = read_visit_rows(db, threshold, plan);
  std::vector<std::int64_t> ids = page_ids_of(visits);
  PageTexts texts = read_page_texts(db, ids, plan);
  db.exec("COMMIT");
  // The page cache is not needed any more while the visits are made.
  db.exec("PRAGMA shrink_memory");
  return join_visits_to_pages(std::move(visits), ids, std::move(texts));
}

namespace {

// SQLite's file header: "SQLite format 3\0", then at offsets 18 and 19 the
// write and read versions, 2 for a database in write-ahead-log mode.
bool is_wal_database(const fs::path& database) {
  std::ifstream in(database, std::ios::binary);
  char header[20] = {};
  if (!in.read(header, sizeof header)) return false;
  return std::string_view(header, 16) == std::string_view("SQLite format 3\0", 16) &&
         (header[18] == 2 || header[19] == 2);
}

// Busy and locked are the errors of a database that another process holds;
// anything else is the file itself and a copy would fail the same way.
bool is_lock_error(const SQLite::Exception& error) {
  int code = error.getErrorCode() & 0xFF;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

}  // namespace

fs::path chrome_user_data_root() {
  std::optional<fs::path> root = browser_data_root(chrome_browser());
  if (!root) throw RuntimeError("LOCALAPPDATA is not available");
  return *root;
}

std::vector<BrowserProfile> detect_browser_profiles(const Browser& browser, const fs::path& root) {
  if (browser.family == BrowserFamily::firefox) return detect_firefox_profiles(browser, root);
  std::map<std::string, std::string> names = read_profile_names(root);

  std::set<std::string> candidates;
  for (const auto& [key, name] : names) {
    if (is_plain_folder_name(key)) candidates.insert(key);
  }
  std::error_code ec;
  bool root_exists = fs::is_directory(root, ec);
  if (root_exists) {
    std::vector<fs::path> entries = directory_entries(root, ec);
    if (ec) throw os_error(ec, root);
    for (const fs::path& entry : entries) {
      std::error_code entry_ec;
      if (fs::is_directory(entry, entry_ec) && looks_like_profile(entry)) {
        candidates.insert(path_to_utf8(entry.filename()));
      }
    }
  }

  std::vector<std::string> keys(candidates.begin(), candidates.end());
  std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    if (a == "Default" || b == "Default") return a == "Default" && b != "Default";
    return to_lower(a) < to_lower(b);
  });

  std::vector<BrowserProfile> profiles;
  // A browser that keeps a single profile in the root folder itself.
  if (browser.root_may_be_profile && root_exists && looks_like_profile(root)) {
    profiles.push_back(
        {browser_profile_key(browser, ""), std::string(browser.name), root, browser.id});
  }
  for (const std::string& key : keys) {
    fs::path folder = root / path_from_utf8(key);
    if (!looks_like_profile(folder)) continue;
    auto name = names.find(key);
    profiles.push_back({browser_profile_key(browser, key),
                        browser_profile_name(browser, name == names.end() ? key : name->second),
                        folder, browser.id});
  }
  return profiles;
}

std::vector<BrowserProfile> detect_profiles(const std::optional<fs::path>& given_root) {
  if (given_root) return detect_browser_profiles(chrome_browser(), *given_root);
  // Chrome's profiles as ever (its folder missing or unlistable is the
  // caller's error), then every other browser's, silently: another browser's
  // folder that cannot be read does not stop the scan of the rest.
  const fs::path chrome_root = chrome_user_data_root();
  std::vector<BrowserProfile> profiles = detect_browser_profiles(chrome_browser(), chrome_root);
  std::vector<fs::path> taken = {chrome_root};
  for (const Browser& browser : browsers().subspan(1)) {
    std::optional<fs::path> root = browser_data_root(browser);
    if (!root || std::find(taken.begin(), taken.end(), *root) != taken.end()) continue;
    taken.push_back(*root);
    std::error_code ec;
    if (!fs::is_directory(*root, ec)) continue;
    try {
      std::vector<BrowserProfile> more = detect_browser_profiles(browser, *root);
      profiles.insert(profiles.end(), std::make_move_iterator(more.begin()),
                      std::make_move_iterator(more.end()));
    } catch (const std::exception&) {
      // Unreadable: this browser contributes no profiles.
    }
  }
  return profiles;
}

std::unique_ptr<SQLite::Database> open_read_only(const fs::path& database) {
  std::error_code ec;
  fs::path absolute = fs::weakly_canonical(fs::absolute(database), ec);
  if (ec) absolute = fs::absolute(database);
  auto db = std::make_unique<SQLite::Database>(sqlite_file_uri(absolute) + "?mode=ro",
                                               SQLite::OPEN_READONLY | SQLite::OPEN_URI, 1000);
  db->exec("PRAGMA query_only=ON");
  return db;
}

fs::path copy_database_family(const fs::path& source, const fs::path& target_dir) {
  fs::path target = target_dir / source.filename();
  std::error_code ec;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) throw os_error(ec, source);
  auto stamp = fs::last_write_time(source, ec);
  if (!ec) fs::last_write_time(target, stamp, ec);
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    fs::path companion = source;
    companion += suffix;
    if (!fs::exists(companion, ec)) continue;
    fs::path companion_copy = target;
    companion_copy += suffix;
    std::error_code ignored;
    if (fs::copy_file(companion, companion_copy, fs::copy_options::overwrite_existing, ignored)) {
      auto companion_stamp = fs::last_write_time(companion, ignored);
      if (!ignored) fs::last_write_time(companion_copy, companion_stamp, ignored);
    }
  }
  return target;
}

void with_copy_fallback(const fs::path& database, const std::string& prefix,
                        const std::function<void(SQLite::Database&)>& use) {
  // Opening a write-ahead-log database, even read-only, creates its -wal and
  // -shm files beside it: such a database is only ever read from a copy.
  if (!is_wal_database(database)) {
    try {
      auto db = open_read_only(database);
      use(*db);
      return;
    } catch (const SQLite::Exception& error) {
      if (!is_lock_error(error)) throw_database_error(error, database);
      // Chrome holds the database: read a copy instead.
    }
  }
  fs::path cache = history_copy_dir();
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) throw os_error(ec, cache);
  TempDir temp(make_unique_dir(cache, prefix));
  CopyCleanup cleanup(temp.path());
  fs::path copy = copy_database_family(database, temp.path());
  try {
    auto db = open_read_only(copy);
    use(*db);
  } catch (const SQLite::Exception& error) {
    throw_database_error(error, database);
  }
}

HistoryRows query_with_copy_fallback(const fs::path& database, const std::string& prefix,
                                     const std::function<HistoryRows(SQLite::Database&)>& query) {
  HistoryRows rows;
  with_copy_fallback(database, prefix, [&](SQLite::Database& db) { rows = query(db); });
  return rows;
}

void sweep_history_copies(const fs::path& cache, std::chrono::seconds age) {
  std::error_code ec;
  const auto limit = fs::file_time_type::clock::now() - age;
  for (const fs::path& entry : directory_entries(cache, ec)) {
    std::string name = path_to_utf8(entry.filename());
    if (name.rfind("history-", 0) != 0 && name.rfind("current-history-", 0) != 0) continue;
    std::error_code entry_ec;
    if (!fs::is_directory(fs::symlink_status(entry, entry_ec))) continue;
    auto stamp = fs::last_write_time(entry, entry_ec);
    if (entry_ec || stamp > limit) continue;
    fs::remove_all(entry, entry_ec);
  }
}

void sweep_history_copies() {
  try {
    sweep_history_copies(history_copy_dir(), HISTORY_COPY_MAX_AGE);
  } catch (const Error&) {
    // No folder for copies: nothing to sweep.
  }
}

HistoryVisits read_history_visits(const BrowserProfile& profile, Instant since) {
  fs::path database = profile.path / "History";
  // A folder or pipe named History is not a database (and a pipe would block the open).
  if (!is_regular_file_now(database)) return {};
  std::int64_t threshold = datetime_to_chrome_time(since);
  HistoryVisits visits;
  with_copy_fallback(database, "history-",
                     [&](SQLite::Database& db) { visits = read_history_visits(db, threshold); });
  return visits;
}

HistoryRows read_history_rows(const BrowserProfile& profile, Instant since) {
  HistoryVisits read = read_history_visits(profile, since);
  HistoryRows rows;
  for (const HistoryVisit& visit : read.visits) {
    const HistoryPage& page = read.pages[visit.page];
    rows.push_back(HistoryRow{page.url, page.title, visit.chrome_time, visit.visit_id});
  }
  return rows;
}

// ---------------------------------------------------------------- open tabs

namespace {

constexpr const char* CURRENT_ROWS_SELECT =
    "SELECT u.url, COALESCE(NULLIF(u.title, ''), u.url), u.last_visit_time FROM urls AS u WHERE ";

HistoryRows read_current(SQLite::Database& db, const CurrentRowsQuery& query) {
  SQLite::Statement statement(db, query.sql);
  for (std::size_t i = 0; i < query.parameters.size(); ++i) {
    statement.bind(static_cast<int>(i + 1), query.parameters[i]);
  }
  HistoryRows rows;
  while (statement.executeStep()) {
    HistoryRow row;
    row.url = column_text(statement, 0);
    row.title = column_text(statement, 1);
    row.chrome_time = statement.getColumn(2).getInt64();
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::optional<CurrentRowsQuery> current_rows_query(const std::vector<std::string>& titles) {
  // std::set orders UTF-8 bytewise, which is code-point order.
  std::set<std::string> title_values;
  std::set<std::string> address_values;
  std::set<std::string> suffix_patterns;
  for (const std::string& title : titles) {
    std::string collapsed = collapse_whitespace(replace_nbsp(title));
    std::string cleaned = trim(remove_tab_status_suffix(collapsed));
    if (!collapsed.empty()) title_values.insert(collapsed);
    if (!cleaned.empty()) title_values.insert(cleaned);
    if (auto rest = remove_notification_prefix(cleaned)) suffix_patterns.insert("%) " + *rest);
    // A title is the page's own choice: only a web address in it is looked up.
    auto address = display_title_url(title);
    if (address && is_web_address(*address)) address_values.insert(std::move(*address));
  }

  CurrentRowsQuery query;
  std::vector<std::string> terms;
  auto in_list = [&query](const std::string& column, const std::set<std::string>& values) {
    std::string term = column + " IN (";
    bool first = true;
    for (const std::string& value : values) {
      term += first ? "?" : ",?";
      first = false;
      query.parameters.push_back(value);
    }
    return term + ")";
  };
  if (!title_values.empty()) terms.push_back(in_list("u.title COLLATE NOCASE", title_values));
  if (!address_values.empty()) terms.push_back(in_list("u.url", address_values));
  for (const std::string& pattern : suffix_patterns) {
    terms.push_back("u.title LIKE ?");
    query.parameters.push_back(pattern);
  }
  if (terms.empty()) return std::nullopt;
  query.sql = CURRENT_ROWS_SELECT;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) query.sql += " OR ";
    query.sql += terms[i];
  }
  query.sql += " ORDER BY u.last_visit_time DESC";
  return query;
}

HistoryRows read_current_rows(const BrowserProfile& profile,
                              const std::vector<std::string>& titles) {
  std::optional<CurrentRowsQuery> query = current_rows_query(titles);
  if (!query) return {};
  fs::path database = profile.path / "History";
  if (!is_regular_file_now(database)) return {};
  return query_with_copy_fallback(database, "current-history-", [&query](SQLite::Database& db) {
    return read_current(db, *query);
  });
}

}  // namespace tabfinch
