#include "history.h"

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "history_current.h"
#include "session_buddy.h"
#include "sessions.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/sqlite.h"
#include "support/text.h"
#include "tab_archive.h"

namespace tabfinch {
namespace {

constexpr const char* VISITS_QUERY =
    "SELECT u.url, COALESCE(NULLIF(u.title, ''), u.url), v.visit_time, v.id "
    "FROM visits AS v JOIN urls AS u ON u.id = v.url "
    "WHERE v.visit_time >= ? ORDER BY v.visit_time DESC";

// A profile key from "Local State" names one folder directly under the root.
bool is_plain_folder_name(const std::string& key) {
  return !key.empty() && key != "." && key != ".." &&
         key.find_first_of("/\\") == std::string::npos && key.find('\0') == std::string::npos;
}

std::string profile_display_name(const nlohmann::json& info, const std::string& key) {
  auto it = info.find("name");
  if (it == info.end()) return key;
  const nlohmann::json& name = *it;
  if (name.is_string()) return name.get_ref<const std::string&>().empty() ? key : name.get<std::string>();
  if (name.is_boolean()) return name.get<bool>() ? "True" : key;
  if (name.is_number()) return name == 0 ? key : name.dump();
  if (name.is_null() || name.empty()) return key;
  return name.dump();
}

std::map<std::string, std::string> read_profile_names(const fs::path& root) {
  std::map<std::string, std::string> names;
  std::string content;
  try {
    content = read_file(root / "Local State");
  } catch (const Error&) {
    return names;
  }
  nlohmann::json state = nlohmann::json::parse(content, nullptr, /*allow_exceptions=*/false);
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

// Positions of the records newest first; equal times keep their order.
std::vector<std::size_t> newest_first_order(const std::vector<TabRecord>& records) {
  std::vector<std::size_t> order(records.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  auto newer = [&](std::size_t a, std::size_t b) { return records[a].visited_at() > records[b].visited_at(); };
  if (!std::is_sorted(order.begin(), order.end(), newer)) std::stable_sort(order.begin(), order.end(), newer);
  return order;
}

// Sorts newest first, keeping the order of equal times, moving each record
// once instead of copying the whole list.
void sort_newest_first(std::vector<TabRecord>& records) {
  auto newer = [](const TabRecord& a, const TabRecord& b) { return a.visited_at() > b.visited_at(); };
  if (std::is_sorted(records.begin(), records.end(), newer)) return;
  std::vector<std::size_t> order = newest_first_order(records);
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    std::size_t current = start;
    TabRecord held = std::move(records[start]);
    while (order[current] != start) {
      std::size_t next = order[current];
      records[current] = std::move(records[next]);
      order[current] = current;
      current = next;
    }
    records[current] = std::move(held);
    order[current] = current;
  }
}

HistoryRows read_visits(SQLite::Database& db, std::int64_t threshold) {
  HistoryRows rows;
  // A large page cache for this connection: the join reads the urls table in
  // visit order, and re-reading its pages from the file dominates otherwise.
  db.exec("PRAGMA cache_size=-65536");
  SQLite::Statement query(db, VISITS_QUERY);
  query.bind(1, static_cast<int64_t>(threshold));
  auto text_of = [&query](int column) {
    SQLite::Column value = query.getColumn(column);
    const char* data = value.getText(nullptr);
    std::string_view bytes =
        data == nullptr ? std::string_view() : std::string_view(data, static_cast<std::size_t>(value.getBytes()));
    return is_valid_utf8(bytes) ? std::string(bytes) : sanitize_utf8(bytes);
  };
  while (query.executeStep()) {
    HistoryRow row;
    row.url = text_of(0);
    row.title = text_of(1);
    row.chrome_time = query.getColumn(2).getInt64();
    row.visit_id = query.getColumn(3).getInt64();
    rows.push_back(std::move(row));
  }
  return rows;
}

// The first `count` characters (code points) of UTF-8 text.
std::string first_characters(const std::string& text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    do {
      ++end;
    } while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
  }
  return text.substr(0, end);
}

TabRecord record_from_entry(const std::string& profile_key, SessionEntry&& entry,
                            std::string canonical) {
  std::string record_id = profile_key + ":" + entry.record_id;
  return TabRecord(std::move(entry.url), std::move(canonical), std::move(entry.title),
                   entry.occurred_at, profile_key, false, std::move(record_id));
}

}  // namespace

fs::path chrome_user_data_root() {
  auto local = env_nonempty("LOCALAPPDATA");
  if (!local) throw RuntimeError("LOCALAPPDATA is not available");
  return path_from_utf8(*local) / "Google" / "Chrome" / "User Data";
}

std::vector<ChromeProfile> detect_profiles(const std::optional<fs::path>& given_root) {
  fs::path root = given_root ? *given_root : chrome_user_data_root();
  std::map<std::string, std::string> names = read_profile_names(root);

  std::set<std::string> candidates;
  for (const auto& [key, name] : names) {
    if (is_plain_folder_name(key)) candidates.insert(key);
  }
  std::error_code ec;
  if (fs::is_directory(root, ec)) {
    fs::directory_iterator it(root, ec);
    if (ec) throw os_error(ec, root);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) throw os_error(ec, root);
      std::error_code entry_ec;
      if (it->is_directory(entry_ec) && looks_like_profile(it->path())) {
        candidates.insert(path_to_utf8(it->path().filename()));
      }
    }
    if (ec) throw os_error(ec, root);
  }

  std::vector<std::string> keys(candidates.begin(), candidates.end());
  std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    if (a == "Default" || b == "Default") return a == "Default" && b != "Default";
    return to_lower(a) < to_lower(b);
  });

  std::vector<ChromeProfile> profiles;
  for (const std::string& key : keys) {
    fs::path folder = root / path_from_utf8(key);
    if (!looks_like_profile(folder)) continue;
    auto name = names.find(key);
    profiles.push_back({key, name == names.end() ? key : name->second, folder});
  }
  return profiles;
}

std::unique_ptr<SQLite::Database> _open_read_only(const fs::path& database) {
  std::error_code ec;
  fs::path absolute = fs::weakly_canonical(fs::absolute(database), ec);
  if (ec) absolute = fs::absolute(database);
  auto db = std::make_unique<SQLite::Database>(sqlite_file_uri(absolute) + "?mode=ro",
                                               SQLite::OPEN_READONLY | SQLite::OPEN_URI, 1000);
  db->exec("PRAGMA query_only=ON");
  return db;
}

fs::path _copy_database_family(const fs::path& source, const fs::path& target_dir) {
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

fs::path _cache_dir(const fs::path& profile_path) {
  auto local = env_nonempty("LOCALAPPDATA");
  fs::path base = local ? path_from_utf8(*local) : profile_path;
  return base / "Tabfinch" / "cache";
}

HistoryRows _query_with_copy_fallback(
    const fs::path& database, const fs::path& profile_path, const std::string& prefix,
    const std::function<HistoryRows(SQLite::Database&)>& query) {
  try {
    auto db = _open_read_only(database);
    return query(*db);
  } catch (const SQLite::Exception&) {
    // Chrome holds the database: read a copy instead.
  }
  fs::path cache = _cache_dir(profile_path);
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) throw os_error(ec, cache);
  TempDir temp(make_unique_dir(cache, prefix));
  fs::path copy = _copy_database_family(database, temp.path());
  try {
    auto db = _open_read_only(copy);
    return query(*db);
  } catch (const SQLite::Exception& error) {
    throw_database_error(error, database);
  }
}

HistoryRows _read_rows(const ChromeProfile& profile, Instant since) {
  fs::path database = profile.path / "History";
  std::error_code ec;
  if (!fs::exists(database, ec)) return {};
  std::int64_t threshold = datetime_to_chrome_time(since);
  return _query_with_copy_fallback(database, profile.path, "history-",
                                   [threshold](SQLite::Database& db) { return read_visits(db, threshold); });
}

std::optional<TabRecord> _record_from_row(const ChromeProfile& profile, HistoryRow&& row,
                                          bool current) {
  std::optional<std::string> canonical = canonicalize_url(row.url);
  if (!canonical) return std::nullopt;
  std::string_view trimmed = trim_view(row.title);
  std::string title;
  if (trimmed.empty()) {
    title = row.url;
  } else if (trimmed.size() == row.title.size()) {
    title = std::move(row.title);
  } else {
    title = std::string(trimmed);
  }
  return TabRecord::from_history(std::move(row.url), std::move(*canonical), std::move(title),
                                 chrome_time_to_datetime(row.chrome_time), profile.key, current,
                                 row.visit_id ? *row.visit_id : row.chrome_time);
}

std::optional<TabRecord> _record_from_row(const ChromeProfile& profile, const HistoryRow& row,
                                          bool current) {
  return _record_from_row(profile, HistoryRow(row), current);
}

// ---------------------------------------------------------------- open tabs

namespace {

constexpr const char* CURRENT_ROWS_SELECT =
    "SELECT u.url, COALESCE(NULLIF(u.title, ''), u.url), u.last_visit_time FROM urls AS u WHERE ";

std::string hex_sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw RuntimeError("SHA-256 is not available");
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 0x0F];
  }
  return out;
}

// The title as a tab shows it, without the status suffix and its white space.
std::string cleaned_tab_title(std::string_view title) {
  return trim(_remove_tab_status_suffix(collapse_whitespace(replace_nbsp(title))));
}

HistoryRows read_current(SQLite::Database& db, const CurrentRowsQuery& query) {
  SQLite::Statement statement(db, query.sql);
  for (std::size_t i = 0; i < query.parameters.size(); ++i) {
    statement.bind(static_cast<int>(i + 1), query.parameters[i]);
  }
  auto text_of = [&statement](int column) {
    SQLite::Column value = statement.getColumn(column);
    const char* data = value.getText(nullptr);
    std::string_view bytes =
        data == nullptr ? std::string_view()
                        : std::string_view(data, static_cast<std::size_t>(value.getBytes()));
    return is_valid_utf8(bytes) ? std::string(bytes) : sanitize_utf8(bytes);
  };
  HistoryRows rows;
  while (statement.executeStep()) {
    HistoryRow row;
    row.url = text_of(0);
    row.title = text_of(1);
    row.chrome_time = statement.getColumn(2).getInt64();
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::optional<CurrentRowsQuery> _current_rows_query(const std::vector<std::string>& titles) {
  // std::set orders UTF-8 bytewise, which is code-point order.
  std::set<std::string> title_values;
  std::set<std::string> address_values;
  std::set<std::string> suffix_patterns;
  for (const std::string& title : titles) {
    std::string collapsed = collapse_whitespace(replace_nbsp(title));
    std::string cleaned = trim(_remove_tab_status_suffix(collapsed));
    if (!collapsed.empty()) title_values.insert(collapsed);
    if (!cleaned.empty()) title_values.insert(cleaned);
    if (auto rest = _remove_notification_prefix(cleaned)) suffix_patterns.insert("%) " + *rest);
    if (auto address = _display_title_url(title)) address_values.insert(std::move(*address));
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

HistoryRows _read_current_rows(const ChromeProfile& profile,
                               const std::vector<std::string>& titles) {
  std::optional<CurrentRowsQuery> query = _current_rows_query(titles);
  if (!query) return {};
  fs::path database = profile.path / "History";
  std::error_code ec;
  if (!fs::exists(database, ec)) return {};
  return _query_with_copy_fallback(
      database, profile.path, "current-history-",
      [&query](SQLite::Database& db) { return read_current(db, *query); });
}

std::vector<TabRecord> _resolve_current_tabs(const std::vector<std::string>& titles,
                                             const std::vector<ChromeProfile>& profiles,
                                             Instant current) {
  if (titles.empty()) return {};
  std::vector<TabRecord> found;
  for (const ChromeProfile& profile : profiles) {
    for (HistoryRow& row : _read_current_rows(profile, titles)) {
      if (auto record = _record_from_row(profile, std::move(row)))
        found.push_back(std::move(*record));
    }
  }

  // Keys to positions in `found`; a later visit replaces, an equal one does not.
  std::unordered_map<std::string, std::size_t> by_title;
  std::unordered_map<std::string, std::size_t> by_address;
  auto remember = [&found](std::unordered_map<std::string, std::size_t>& map, std::string key,
                           std::size_t i) {
    if (key.empty()) return;
    auto [it, inserted] = map.try_emplace(std::move(key), i);
    if (!inserted && found[i].visited_at() > found[it->second].visited_at()) it->second = i;
  };
  for (std::size_t i = 0; i < found.size(); ++i) {
    remember(by_title, normalize_tab_title(found[i].title()), i);
    remember(by_address, found[i].canonical_url(), i);
  }

  std::vector<TabRecord> records;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const std::string& title = titles[i];
    std::string id_prefix = "current:" + std::to_string(i) + ":";
    const TabRecord* match = nullptr;
    std::string key = normalize_tab_title(title);
    if (!key.empty()) {
      auto it = by_title.find(key);
      if (it != by_title.end()) match = &found[it->second];
    }
    std::optional<std::string> shown = _display_title_url(title);
    std::optional<std::string> shown_canonical = shown ? canonicalize_url(*shown) : std::nullopt;
    if (match == nullptr && shown_canonical) {
      auto it = by_address.find(*shown_canonical);
      if (it != by_address.end()) match = &found[it->second];
    }
    if (match != nullptr) {
      std::string cleaned = cleaned_tab_title(title);
      records.push_back(TabRecord::with_canonical_id(
          match->url(), match->canonical_url(), cleaned.empty() ? match->title() : cleaned, current,
          match->profile_key(), true, std::move(id_prefix)));
    } else if (shown_canonical) {
      std::string shown_title = trim(_remove_tab_status_suffix(title));
      std::string record_id = id_prefix + hex_sha256(*shown_canonical);
      records.emplace_back(*shown, *shown_canonical, shown_title.empty() ? *shown : shown_title,
                           current, "current", true, std::move(record_id));
    }
  }
  return records;
}

std::vector<TabRecord> scan_recent_tabs(const ScanOptions& options) {
  if (options.hours < 1 || options.hours > MAX_LOOKBACK_HOURS) {
    throw ValueError("hours must be between 1 and " + std::to_string(MAX_LOOKBACK_HOURS));
  }
  Instant current = options.now ? *options.now : now_utc();
  Instant since = current - std::chrono::hours(options.hours);

  std::vector<ChromeProfile> profiles = detect_profiles(options.root);
  bool filtered = options.profile_keys && !options.profile_keys->empty();
  if (filtered) {
    std::erase_if(profiles, [&](const ChromeProfile& p) { return !options.profile_keys->count(p.key); });
  }

  std::vector<TabRecord> candidates;
  auto add_entries = [&](const ChromeProfile& profile, std::vector<SessionEntry> entries) {
    for (SessionEntry& entry : entries) {
      auto canonical = canonicalize_url(entry.url);
      if (canonical) candidates.push_back(record_from_entry(profile.key, std::move(entry), std::move(*canonical)));
    }
  };
  for (const ChromeProfile& profile : profiles) {
    HistoryRows rows = _read_rows(profile, since);
    candidates.reserve(candidates.size() + rows.size());
    // A million rows and their records do not both fit comfortably: each row
    // is freed as soon as its record exists.
    while (!rows.empty()) {
      if (auto record = _record_from_row(profile, std::move(rows.front()))) {
        candidates.push_back(std::move(*record));
      }
      rows.pop_front();
    }
    add_entries(profile, read_profile_sessions(profile.path, since));
    add_entries(profile, read_session_buddy(profile.path, since));
  }
  if (!options.root && !filtered) {
    for (ArchivedTab& tab : read_archived_tabs(since)) {
      auto canonical = canonicalize_url(tab.url);
      if (!canonical) continue;
      std::string logger = "Logger " + first_characters(tab.profile_id, 8);
      candidates.emplace_back(std::move(tab.url), std::move(*canonical), std::move(tab.title),
                              tab.occurred_at, std::move(logger), false, std::move(tab.record_id));
    }
  }

  std::vector<TabRecord> records = _resolve_current_tabs(options.current_titles, profiles, current);
  if (records.empty()) {
    records = std::move(candidates);
  } else {
    records.reserve(records.size() + candidates.size());
    std::move(candidates.begin(), candidates.end(), std::back_inserter(records));
  }
  if (!options.include_duplicates) return deduplicate_records(std::move(records));
  sort_newest_first(records);
  return records;
}

std::vector<TabRecord> deduplicate_records(std::vector<TabRecord> records) {
  // Records of the same canonical address form a group; each address is
  // hashed once here and groups are numbers from then on.
  std::vector<std::uint32_t> group(records.size());
  struct Preferred {
    std::size_t bad_chars;
    int equals_url;
    std::size_t record;  // whose title is preferred
  };
  std::vector<Preferred> preferred;
  {
    std::unordered_map<std::string_view, std::uint32_t> group_of;
    group_of.reserve(records.size() / 2 + 1);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const TabRecord& record = records[i];
      Preferred score{count_replacement_chars(record.title()),
                      trim_view(record.title()) == trim_view(record.url()) ? 1 : 0, i};
      auto [it, inserted] = group_of.try_emplace(record.canonical_url(), static_cast<std::uint32_t>(preferred.size()));
      group[i] = it->second;
      if (inserted) {
        preferred.push_back(score);
      } else {
        Preferred& best = preferred[it->second];
        if (std::tie(score.bad_chars, score.equals_url) < std::tie(best.bad_chars, best.equals_url)) best = score;
      }
    }
  }

  std::vector<std::size_t> order = newest_first_order(records);
  std::vector<bool> taken(preferred.size(), false);
  std::unordered_set<std::string> taken_titles;
  std::vector<TabRecord> kept;
  kept.reserve(preferred.size());  // at most one record per address; no regrowth
  for (std::size_t i : order) {
    std::uint32_t g = group[i];
    if (taken[g]) continue;
    // The preferred record is in the same group, so it has not been moved out yet.
    const Preferred& best = preferred[g];
    const std::string& best_title = records[best.record].title();
    bool better = best_title != records[i].title() &&
                  best.bad_chars < count_replacement_chars(records[i].title());
    std::string title_key = normalize_tab_title(better ? best_title : records[i].title());
    if (!title_key.empty() && taken_titles.count(title_key)) continue;
    taken[g] = true;
    if (!title_key.empty()) taken_titles.insert(std::move(title_key));
    kept.push_back(better ? records[i].with_title(best_title) : std::move(records[i]));
  }
  return kept;
}

std::vector<TabRecord> filter_records(std::vector<TabRecord> records, bool domain_latest,
                                      bool duplicates) {
  sort_newest_first(records);
  if (!duplicates) records = deduplicate_records(std::move(records));
  if (!domain_latest) return records;
  std::unordered_set<std::string> seen;
  std::vector<TabRecord> kept;
  for (TabRecord& record : records) {
    std::string key = registrable_domain(record.url().empty() ? record.canonical_url() : record.url());
    if (seen.insert(std::move(key)).second) kept.push_back(std::move(record));
  }
  return kept;
}

}  // namespace tabfinch
