#include "sources/history.h"

#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "model/browsers.h"
#include "sources/copy_cleanup.h"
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
// read once (URL_TEXTS_QUERY), however many visits it has, and a visit whose
// address has no row is dropped, as the join of the two tables would.
constexpr const char* VISITS_QUERY =
    "SELECT v.url, v.visit_time, v.id FROM visits AS v "
    "WHERE v.visit_time >= ? ORDER BY v.visit_time DESC";
constexpr const char* URL_TEXTS_QUERY =
    "SELECT u.url, COALESCE(NULLIF(u.title, ''), u.url) FROM urls AS u WHERE u.id = ?";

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

HistoryRows read_visits(SQLite::Database& db, std::int64_t threshold) {
  // Both passes read their table in about the order of its pages (visits by
  // time, addresses by row id), so a moderate page cache does.
  db.exec("PRAGMA cache_size=-16384");
  struct Visit {
    std::int64_t url_id;
    std::int64_t chrome_time;
    std::int64_t visit_id;
  };
  std::vector<Visit> visits;
  std::unordered_map<std::int64_t, std::size_t> page_of;  // url row id -> index in `pages`
  // One read transaction: both passes see the same state of the database, and
  // the many address lookups do not each take and drop the file lock.
  db.exec("BEGIN");
  {
    SQLite::Statement query(db, VISITS_QUERY);
    query.bind(1, static_cast<int64_t>(threshold));
    while (query.executeStep()) {
      Visit visit{query.getColumn(0).getInt64(), query.getColumn(1).getInt64(),
                  query.getColumn(2).getInt64()};
      page_of.try_emplace(visit.url_id, page_of.size());
      visits.push_back(visit);
    }
  }
  // Each address's texts once, in row id order (the order of the table's pages).
  struct Page {
    SharedText url;
    SharedText title;
    bool found = false;
  };
  std::vector<Page> pages(page_of.size());
  {
    std::vector<std::pair<std::int64_t, std::size_t>> ids(page_of.begin(), page_of.end());
    std::sort(ids.begin(), ids.end());
    SQLite::Statement query(db, URL_TEXTS_QUERY);
    for (const auto& [id, index] : ids) {
      query.reset();
      query.bind(1, static_cast<int64_t>(id));
      if (query.executeStep()) pages[index] = {column_text(query, 0), column_text(query, 1), true};
    }
  }
  db.exec("COMMIT");
  // The page cache is not needed any more while the rows are made.
  db.exec("PRAGMA shrink_memory");
  HistoryRows rows;
  for (const Visit& visit : visits) {
    const Page& page = pages[page_of.find(visit.url_id)->second];
    if (page.found)
      rows.push_back(HistoryRow{page.url, page.title, visit.chrome_time, visit.visit_id});
  }
  return rows;
}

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

std::vector<ChromeProfile> detect_browser_profiles(const Browser& browser, const fs::path& root) {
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

  std::vector<ChromeProfile> profiles;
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

std::vector<ChromeProfile> detect_profiles(const std::optional<fs::path>& given_root) {
  if (given_root) return detect_browser_profiles(chrome_browser(), *given_root);
  // Chrome's profiles as ever (its folder missing or unlistable is the
  // caller's error), then every other browser's, silently: another browser's
  // folder that cannot be read does not stop the scan of the rest.
  const fs::path chrome_root = chrome_user_data_root();
  std::vector<ChromeProfile> profiles = detect_browser_profiles(chrome_browser(), chrome_root);
  std::vector<fs::path> taken = {chrome_root};
  for (const Browser& browser : browsers().subspan(1)) {
    std::optional<fs::path> root = browser_data_root(browser);
    if (!root || std::find(taken.begin(), taken.end(), *root) != taken.end()) continue;
    taken.push_back(*root);
    std::error_code ec;
    if (!fs::is_directory(*root, ec)) continue;
    try {
      std::vector<ChromeProfile> more = detect_browser_profiles(browser, *root);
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

HistoryRows query_with_copy_fallback(const fs::path& database, const std::string& prefix,
                                     const std::function<HistoryRows(SQLite::Database&)>& query) {
  // Opening a write-ahead-log database, even read-only, creates its -wal and
  // -shm files beside it: such a database is only ever read from a copy.
  if (!is_wal_database(database)) {
    try {
      auto db = open_read_only(database);
      return query(*db);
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
    return query(*db);
  } catch (const SQLite::Exception& error) {
    throw_database_error(error, database);
  }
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

HistoryRows read_history_rows(const ChromeProfile& profile, Instant since) {
  fs::path database = profile.path / "History";
  // A folder or pipe named History is not a database (and a pipe would block the open).
  if (!is_regular_file_now(database)) return {};
  std::int64_t threshold = datetime_to_chrome_time(since);
  return query_with_copy_fallback(database, "history-", [threshold](SQLite::Database& db) {
    return read_visits(db, threshold);
  });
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

HistoryRows read_current_rows(const ChromeProfile& profile,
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
