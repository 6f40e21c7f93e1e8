#include "sources/firefox_sessions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "sources/firefox_sessions_internal.h"
#include "sources/mozlz4.h"
#include "sources/sessions_internal.h"
#include "support/files.h"
#include "support/json.h"
#include "support/regular_file.h"
#include "support/text.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace tabfinch {

namespace {

// ---------------------------------------------------------------- parsing

// The plain parser's builder, counting nesting and leaving out every member
// that the reader does not use (with all that lies below it).
class PrunedBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
  using Base = nlohmann::detail::json_sax_dom_parser<json>;

 public:
  PrunedBuilder(json& result, std::size_t max_depth)
      : Base(result, /*allow_exceptions=*/true), max_depth_(max_depth) {}

  bool null() { return skipped_scalar() || Base::null(); }
  bool boolean(bool value) { return skipped_scalar() || Base::boolean(value); }
  bool number_integer(number_integer_t value) {
    return skipped_scalar() || Base::number_integer(value);
  }
  bool number_unsigned(number_unsigned_t value) {
    return skipped_scalar() || Base::number_unsigned(value);
  }
  bool number_float(number_float_t value, const string_t& text) {
    return skipped_scalar() || Base::number_float(value, text);
  }
  bool string(string_t& value) { return skipped_scalar() || Base::string(value); }
  bool binary(binary_t& value) { return skipped_scalar() || Base::binary(value); }
  bool key(string_t& name) {
    if (skip_depth_ > 0) return true;
    if (!firefox_session_member_kept(name)) {
      skip_next_ = true;
      return true;
    }
    return Base::key(name);
  }
  bool start_object(std::size_t size) { return open() || Base::start_object(size); }
  bool start_array(std::size_t size) { return open() || Base::start_array(size); }
  bool end_object() { return close() || Base::end_object(); }
  bool end_array() { return close() || Base::end_array(); }

 private:
  // Whether a scalar belongs to a skipped member.
  bool skipped_scalar() {
    if (skip_depth_ > 0) return true;
    if (!skip_next_) return false;
    skip_next_ = false;
    return true;
  }
  // Whether a container is skipped.
  bool open() {
    if (++depth_ > max_depth_) throw JsonTooDeep("JSON is nested too deeply");
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (!skip_next_) return false;
    skip_next_ = false;
    skip_depth_ = 1;
    return true;
  }
  bool close() {
    --depth_;
    if (skip_depth_ == 0) return false;
    --skip_depth_;
    return true;
  }

  std::size_t max_depth_;
  std::size_t depth_ = 0;
  std::size_t skip_depth_ = 0;  // open containers of a skipped member
  bool skip_next_ = false;      // the next value is a skipped member's
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at `at` (the backslash), or -1.
int escaped_unit(const std::string& text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int digit = hex_value(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Escaped surrogates without their partner become "\ufffd" (same length, in
// place). Outside strings valid JSON holds no backslash, so escapes are found
// without tracking strings.
void mend_lone_surrogates(std::string& text) {
  static constexpr std::string_view REPLACEMENT = "\\ufffd";
  std::size_t i = text.find('\\');
  while (i != std::string::npos && i + 1 < text.size()) {
    int unit = escaped_unit(text, i);
    if (unit < 0) {
      i = text.find('\\', i + 2);  // "\\", "\"" and the like: two characters
      continue;
    }
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      int next = escaped_unit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i = text.find('\\', i + 12);
        continue;
      }
    }
    if (high || low) text.replace(i, 6, REPLACEMENT);
    i = text.find('\\', i + 6);
  }
}

// ---------------------------------------------------------------- values

const json* member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

const json* array_member(const json& object, const char* name) {
  const json* value = member(object, name);
  return value != nullptr && value->is_array() ? value : nullptr;
}

std::string text_member(const json& object, const char* name) {
  const json* value = member(object, name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

bool flag_member(const json& object, const char* name) {
  const json* value = member(object, name);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<double> number_member(const json& object, const char* name) {
  const json* value = member(object, name);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// A time in milliseconds since 1970; zero or less, or past the year 9999, is none.
std::optional<Instant> time_member(const json& object, const char* name) {
  std::optional<double> ms = number_member(object, name);
  if (!ms || !(*ms > 0)) return std::nullopt;
  constexpr double YEAR_10000_MS = 253402300800000.0;
  if (*ms >= YEAR_10000_MS) return std::nullopt;
  return instant_from_milliseconds(*ms);
}

// A member that names a group: the browser writes group ids as text.
std::optional<std::string> group_id_member(const json& object, const char* name) {
  const json* value = member(object, name);
  if (value == nullptr) return std::nullopt;
  if (value->is_string() && !value->get_ref<const std::string&>().empty())
    return value->get<std::string>();
  if (value->is_number_integer()) return value->dump();
  return std::nullopt;
}

std::string position_text(std::size_t position) { return std::to_string(position); }

std::int64_t unix_seconds(Instant value) {
  return micros_since_epoch(value) / 1000000;  // truncates toward zero
}

// ---------------------------------------------------------------- the walk

struct Walk {
  std::string_view name;
  std::string_view source;
  Instant file_time;
  Instant since;
  std::map<std::string, TabGroup> groups;  // every group the file describes, by id
  std::vector<SessionEntry> entries;

  void remember_groups(const json* list) {
    if (list == nullptr) return;
    for (const json& item : *list) {
      std::optional<std::string> id = group_id_member(item, "id");
      if (!id) continue;
      TabGroup group{*id, sanitize_utf8(text_member(item, "name")),
                     firefox_group_colour(text_member(item, "color")),
                     flag_member(item, "collapsed")};
      groups.insert_or_assign(*id, std::move(group));
    }
  }

  std::optional<TabGroup> group_of(const std::optional<std::string>& id) const {
    if (!id) return std::nullopt;
    auto known = groups.find(*id);
    return known != groups.end() ? known->second : TabGroup{*id, {}, {}, false};
  }

  // The tab's current entry: entries[index - 1] (1-based), the last one when
  // the index is missing or out of range. Absent without an address.
  struct Current {
    std::string url;
    std::string title;
  };
  static std::optional<Current> current_of(const json& tab) {
    const json* list = array_member(tab, "entries");
    if (list == nullptr || list->empty()) return std::nullopt;
    std::size_t chosen = list->size() - 1;
    if (std::optional<double> index = number_member(tab, "index")) {
      if (*index >= 1 && *index <= static_cast<double>(list->size()) &&
          *index == std::floor(*index)) {
        chosen = static_cast<std::size_t>(*index) - 1;
      }
    }
    const json& entry = (*list)[chosen];
    Current current{sanitize_utf8(text_member(entry, "url")),
                    sanitize_utf8(text_member(entry, "title"))};
    if (current.url.empty()) return std::nullopt;
    if (current.title.empty()) current.title = current.url;
    return current;
  }

  std::string window_key(std::string_view kind, std::string_view id) const {
    std::string key(source);
    key += '#';
    key += kind;
    key += ':';
    key += id;
    return key;
  }

  void emit(Current current, Instant at, std::string record_id, std::optional<WindowPlace> place) {
    SessionEntry entry;
    entry.url = std::move(current.url);
    entry.title = std::move(current.title);
    entry.occurred_at = at;
    entry.record_id = std::move(record_id);
    entry.place = std::move(place);
    entries.push_back(std::move(entry));
  }

  std::string closed_id(std::string_view path, Instant at) const {
    return "firefox-closed:" + std::string(name) + ":" + std::string(path) + ":" +
           std::to_string(unix_seconds(at));
  }

  // An open window's tabs, dated at their last access (the file time when
  // that lies before the period).
  void open_window(const json& window, std::size_t w) {
    const json* tabs = array_member(window, "tabs");
    if (tabs == nullptr) return;
    const std::string key = window_key("window", position_text(w));
    for (std::size_t t = 0; t < tabs->size(); ++t) {
      const json& tab = (*tabs)[t];
      std::optional<Current> current = current_of(tab);
      if (!current) continue;
      std::optional<Instant> accessed = time_member(tab, "lastAccessed");
      Instant at = accessed && *accessed >= since ? *accessed : file_time;
      WindowPlace place{key, static_cast<int>(t), flag_member(tab, "pinned"),
                        group_of(group_id_member(tab, "groupId"))};
      emit(std::move(*current), at,
           "firefox-session:" + std::string(name) + ":w" + position_text(w) + ".t" +
               position_text(t),
           std::move(place));
    }
  }

  // The tabs of a window, group or list that was closed at `closed_at`, each
  // in its place there; `path` names the container in record ids.
  void closed_container(const json* tabs, const std::string& path, const std::string& key,
                        std::optional<Instant> closed_at, std::optional<TabGroup> group) {
    if (tabs == nullptr) return;
    for (std::size_t t = 0; t < tabs->size(); ++t) {
      const json& item = (*tabs)[t];
      // A closed group lists closed tabs ({state, closedAt}); a window, tabs.
      const json* state = member(item, "state");
      const json& tab = state != nullptr && state->is_object() ? *state : item;
      std::optional<Current> current = current_of(tab);
      if (!current) continue;
      std::optional<Instant> at = time_member(item, "closedAt");
      if (!at) at = closed_at;
      if (!at) at = time_member(tab, "lastAccessed");
      Instant when = at ? *at : file_time;
      if (when < since) continue;
      WindowPlace place{key, static_cast<int>(t), flag_member(tab, "pinned"),
                        group ? group : group_of(group_id_member(tab, "groupId"))};
      emit(std::move(*current), when, closed_id(path + ".t" + position_text(t), when),
           std::move(place));
    }
  }

  // A window's recently closed tabs, each at its closing; a pinned or grouped
  // one stands in a window of its own, as the Chromium reader gives it.
  void closed_tabs(const json& window, const std::string& path) {
    const json* list = array_member(window, "_closedTabs");
    if (list == nullptr) return;
    for (std::size_t k = 0; k < list->size(); ++k) {
      const json& closed = (*list)[k];
      const json* state = member(closed, "state");
      if (state == nullptr || !state->is_object()) continue;
      std::optional<Current> current = current_of(*state);
      if (!current) continue;
      if (current->title == current->url) {
        std::string title = sanitize_utf8(text_member(closed, "title"));
        if (!title.empty()) current->title = std::move(title);
      }
      std::optional<Instant> at = time_member(closed, "closedAt");
      if (!at) at = time_member(*state, "lastAccessed");
      Instant when = at ? *at : file_time;
      if (when < since) continue;
      std::string tail = path + ".closed" + position_text(k);
      std::optional<TabGroup> group = group_of(group_id_member(closed, "closedInTabGroupId"));
      if (!group) group = group_of(group_id_member(*state, "groupId"));
      bool pinned = flag_member(*state, "pinned");
      std::optional<WindowPlace> place;
      std::string record_id = closed_id(tail, when);
      if (pinned || group) {
        place = WindowPlace{std::string(source) + "#closed-tab:" + tail + ":" +
                                std::to_string(unix_seconds(when)),
                            0, pinned, std::move(group)};
      }
      emit(std::move(*current), when, std::move(record_id), std::move(place));
    }
  }

  void closed_groups(const json* list, const std::string& path, std::string_view kind) {
    if (list == nullptr) return;
    for (std::size_t g = 0; g < list->size(); ++g) {
      const json& item = (*list)[g];
      std::optional<std::string> id = group_id_member(item, "id");
      std::optional<TabGroup> group = group_of(id);
      std::string here = path + "." + std::string(kind) + position_text(g);
      closed_container(array_member(item, "tabs"), here,
                       window_key(kind, id ? *id : here), time_member(item, "closedAt"),
                       std::move(group));
    }
  }

  // A closed window: its tabs at its closing, its own closed tabs and groups.
  void closed_window(const json& window, const std::string& path) {
    std::optional<double> closed_id_number = number_member(window, "closedId");
    std::string id = closed_id_number && *closed_id_number == std::floor(*closed_id_number) &&
                             std::abs(*closed_id_number) < 9.0e15
                         ? std::to_string(static_cast<std::int64_t>(*closed_id_number))
                         : path;
    closed_container(array_member(window, "tabs"), path, window_key("closed-window", id),
                     time_member(window, "closedAt"), std::nullopt);
    closed_tabs(window, path);
    closed_groups(array_member(window, "closedGroups"), path, "closed-group");
  }

  void run(const json& session) {
    const json* windows = array_member(session, "windows");
    const json* closed_windows = array_member(session, "_closedWindows");
    const json* saved = array_member(session, "savedGroups");
    // Group names and colours first: a closed tab may name a group of any window.
    for (const json* list : {windows, closed_windows}) {
      if (list == nullptr) continue;
      for (const json& window : *list) {
        remember_groups(array_member(window, "groups"));
        remember_groups(array_member(window, "closedGroups"));
      }
    }
    remember_groups(saved);
    if (windows != nullptr) {
      for (std::size_t w = 0; w < windows->size(); ++w) {
        const json& window = (*windows)[w];
        if (!window.is_object()) continue;
        std::string path = "w" + position_text(w);
        // A window that is being closed keeps its place in the list, with
        // its closing time.
        if (time_member(window, "closedAt")) {
          closed_window(window, path);
          continue;
        }
        open_window(window, w);
        closed_tabs(window, path);
        closed_groups(array_member(window, "closedGroups"), path, "closed-group");
      }
    }
    if (closed_windows != nullptr) {
      for (std::size_t c = 0; c < closed_windows->size(); ++c) {
        if ((*closed_windows)[c].is_object())
          closed_window((*closed_windows)[c], "cw" + position_text(c));
      }
    }
    closed_groups(saved, "s", "saved-group");
  }
};

}  // namespace

bool firefox_session_member_kept(std::string_view name) {
  static constexpr std::array<std::string_view, 22> KEPT = {
      "windows", "_closedWindows", "savedGroups", "tabs",      "_closedTabs", "groups",
      "closedGroups", "entries", "url",        "title",        "index",       "pinned",
      "lastAccessed", "groupId", "id",         "name",         "color",       "collapsed",
      "closedAt",     "closedId", "state",     "closedInTabGroupId"};
  return std::find(KEPT.begin(), KEPT.end(), name) != KEPT.end();
}

std::optional<json> parse_firefox_session(std::string& text) {
  mend_lone_surrogates(text);
  json value;
  PrunedBuilder builder(value, FIREFOX_SESSION_MAX_DEPTH);
  try {
    if (!json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  return value;
}

std::string firefox_group_colour(std::string_view colour) {
  if (colour == "gray") return "grey";
  static constexpr std::array<std::string_view, 9> NAMES = {
      "grey", "blue", "red", "yellow", "green", "pink", "purple", "cyan", "orange"};
  if (std::find(NAMES.begin(), NAMES.end(), colour) != NAMES.end()) return std::string(colour);
  return {};
}

std::vector<SessionEntry> firefox_session_entries(const json& session, std::string_view name,
                                                  std::string_view source, Instant file_time,
                                                  Instant since) {
  try {
    Walk walk{name, source, file_time, since, {}, {}};
    walk.run(session);
    return std::move(walk.entries);
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<SessionEntry> read_firefox_session_file(const fs::path& path, std::string_view name,
                                                    Instant since) {
  try {
    Instant file_time = snapshot_time(path);
    if (file_time < since) return {};
    std::optional<std::string> text;
    {
      std::optional<std::string> bytes = read_regular_file(path, MOZLZ4_MAX_FILE_BYTES);
      if (!bytes) return {};
      text = decode_mozlz4(*bytes);
    }
    if (!text) return {};
    std::optional<json> session = parse_firefox_session(*text);
    text.reset();
    if (!session) return {};
    return firefox_session_entries(*session, name, path_to_utf8(path), file_time, since);
  } catch (const std::exception&) {
    return {};
  }
}

namespace {

// The regular files of `folder` whose lower-cased names start with
// `lower_prefix` (and end with `lower_suffix`), by lower-cased name.
std::vector<std::pair<std::string, fs::path>> matching_files(const fs::path& folder,
                                                             std::string_view lower_prefix,
                                                             std::string_view lower_suffix) {
  std::vector<std::pair<std::string, fs::path>> found;
  std::error_code ec;
  for (const fs::path& entry : directory_entries(folder, ec)) {
    std::string lower = to_lower(path_to_utf8(entry.filename()));
    if (lower.rfind(lower_prefix, 0) != 0 || lower.size() < lower_suffix.size() ||
        lower.compare(lower.size() - lower_suffix.size(), lower_suffix.size(), lower_suffix) != 0)
      continue;
    found.emplace_back(std::move(lower), entry);
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return found;
}

}  // namespace

std::vector<SessionEntry> read_firefox_sessions(const fs::path& profile_path, Instant since) {
  std::vector<SessionEntry> all;
  auto read = [&](const fs::path& path, const std::string& name) {
    std::vector<SessionEntry> entries = read_firefox_session_file(path, name, since);
    all.insert(all.end(), std::make_move_iterator(entries.begin()),
               std::make_move_iterator(entries.end()));
  };
  try {
    const fs::path backups = profile_path / "sessionstore-backups";
    read(profile_path / "sessionstore.jsonlz4", "sessionstore.jsonlz4");
    for (const char* file : {"recovery.jsonlz4", "recovery.baklz4", "previous.jsonlz4"}) {
      read(backups / file, std::string("sessionstore-backups/") + file);
    }
    for (const auto& [lower, path] : matching_files(backups, "upgrade.jsonlz4-", "")) {
      read(path, "sessionstore-backups/" + path_to_utf8(path.filename()));
    }
    read(profile_path / "zen-sessions.jsonlz4", "zen-sessions.jsonlz4");
    for (const auto& [lower, path] :
         matching_files(profile_path / "zen-sessions-backup", "", "lz4")) {
      read(path, "zen-sessions-backup/" + path_to_utf8(path.filename()));
    }
  } catch (const std::exception&) {
    // Only what was read before the fault counts.
  }
  return all;
}

}  // namespace tabfinch
