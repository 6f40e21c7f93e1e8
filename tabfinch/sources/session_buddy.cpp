#include "sources/session_buddy_internal.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "support/files.h"
#include "support/json.h"
#include "support/text.h"

namespace tabfinch {

namespace {

using json = nlohmann::json;

// 3001-01-01 00:00:00 UTC in microseconds since 1970; times from there on are refused.
constexpr std::int64_t MILLISECOND_TIMES_END_US = 32535216000LL * 1000000LL;

// The member `name` of an object when present and not empty; null otherwise.
const json* present_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || json_empty(*it)) return nullptr;
  return &*it;
}

// A member as text: a string unchanged, an integer in decimal, other numbers
// and true in their JSON form. Arrays and objects give no text, so that
// nested data is never turned into text.
std::optional<std::string> value_text(const json* value) {
  if (value == nullptr) return std::nullopt;
  switch (value->type()) {
    case json::value_t::string:
      return value->get<std::string>();
    case json::value_t::number_integer:
      return std::to_string(value->get<std::int64_t>());
    case json::value_t::number_unsigned:
      return std::to_string(value->get<std::uint64_t>());
    case json::value_t::number_float:
    case json::value_t::boolean:
      return value->dump();
    default:
      return std::nullopt;
  }
}

// Appends ":" + each number (texts are built by appending: GCC 12 warns
// wrongly about prepending to a temporary).
std::string with_numbers(std::string text, std::initializer_list<std::size_t> numbers) {
  for (std::size_t n : numbers) {
    text += ':';
    text += std::to_string(n);
  }
  return text;
}

// A parsed JSON document, or discarded when the bytes are not strict UTF-8 JSON.
json parse_json(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return json(json::value_t::discarded);
  return json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
}

void active_snapshot(std::string_view value, Instant since, std::vector<SessionEntry>& out) {
  json snapshot = parse_json(value);
  if (snapshot.is_discarded() || !snapshot.is_object()) return;
  auto timestamp = snapshot.find("timestamp");
  if (timestamp == snapshot.end()) return;
  std::optional<Instant> time = milliseconds_datetime(*timestamp);
  if (!time || *time < since) return;
  std::string prefix = "session-buddy:active:";
  prefix += milliseconds_stamp(*time);
  snapshot_tabs(snapshot, *time, prefix, out);
}

void backup_events(std::string_view key, std::string_view value, Instant since,
                   std::vector<SessionEntry>& out) {
  json::array_t events = parse_backup_events(value);
  if (events.empty()) return;
  const std::string key_text = sanitize_utf8(key);
  for (std::size_t number = 0; number < events.size(); ++number) {
    const json& event = events[number];
    if (!event.is_object()) continue;
    // Only the first time candidate that is there counts, even if it is no time.
    const json* candidate = nullptr;
    for (const char* name : {"instant", "created", "id"}) {
      if ((candidate = present_member(event, name)) != nullptr) break;
    }
    if (candidate == nullptr) continue;
    std::optional<Instant> time = milliseconds_datetime(*candidate);
    if (!time || *time < since) continue;
    std::optional<std::string> event_id = value_text(present_member(event, "id"));
    if (!event_id) event_id = milliseconds_stamp(*time);
    std::string prefix = "session-buddy:";
    prefix += key_text;
    prefix += ':';
    prefix += *event_id;
    snapshot_tabs(event, *time, with_numbers(std::move(prefix), {number}), out);
  }
}

// Regular files in `folder` whose lower-cased names end in `suffix`, by
// lower-cased name (Windows rules: patterns ignore case).
std::vector<fs::path> files_ending_in(const fs::path& folder, std::string_view suffix) {
  std::vector<std::pair<std::string, fs::path>> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = to_lower(path_to_utf8(it->path().filename()));
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found.emplace_back(std::move(name), it->path());
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::path> paths;
  for (auto& entry : found) paths.push_back(std::move(entry.second));
  return paths;
}

// The whole file, or absent when it cannot be read.
std::optional<std::string> read_whole_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  try {
    return read_file(path);
  } catch (const OsError&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<Instant> milliseconds_datetime(const json& value) {
  std::optional<double> milliseconds = json_number(value);
  std::optional<Instant> time =
      milliseconds ? instant_from_milliseconds(*milliseconds) : std::nullopt;
  if (!time || micros_since_epoch(*time) < 0 ||
      micros_since_epoch(*time) >= MILLISECOND_TIMES_END_US) {
    return std::nullopt;
  }
  return time;
}

std::string milliseconds_stamp(Instant time) {
  const double seconds = static_cast<double>(micros_since_epoch(time)) / 1e6;
  return std::to_string(static_cast<std::int64_t>(std::trunc(seconds * 1000.0)));
}

void snapshot_tabs(const json& snapshot, Instant time, const std::string& record_prefix,
                    std::vector<SessionEntry>& out) {
  if (!snapshot.is_object()) return;
  auto windows = snapshot.find("windows");
  if (windows == snapshot.end() || !windows->is_array()) return;
  for (std::size_t i = 0; i < windows->size(); ++i) {
    const json& window = (*windows)[i];
    if (!window.is_object()) continue;
    auto tabs = window.find("tabs");
    if (tabs == window.end() || !tabs->is_array()) continue;
    for (std::size_t j = 0; j < tabs->size(); ++j) {
      const json& tab = (*tabs)[j];
      if (!tab.is_object()) continue;
      std::string url = trim(value_text(present_member(tab, "url")).value_or(std::string()));
      if (url.empty()) continue;
      std::string title = trim(value_text(present_member(tab, "title")).value_or(url));
      if (title.empty()) title = url;
      out.push_back(SessionEntry{std::move(url), std::move(title), time,
                                 with_numbers(record_prefix, {i, j})});
    }
  }
}

namespace {

std::optional<std::string> base64_decode(std::string_view text) {
  std::string filtered;
  filtered.reserve(text.size());
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
        c == '/' || c == '=') {
      filtered.push_back(c);
    }
  }
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> context(EVP_ENCODE_CTX_new(),
                                                                          &EVP_ENCODE_CTX_free);
  if (!context) return std::nullopt;
  EVP_DecodeInit(context.get());
  std::string out(filtered.size() / 4 * 3 + 3, '\0');
  std::size_t produced = 0;
  constexpr std::size_t CHUNK = 1 << 20;
  for (std::size_t position = 0; position < filtered.size(); position += CHUNK) {
    int chunk = static_cast<int>(std::min(CHUNK, filtered.size() - position));
    int length = 0;
    // Padding in the middle, or data after it, is an error (-1).
    if (EVP_DecodeUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data() + produced), &length,
                         reinterpret_cast<const unsigned char*>(filtered.data() + position), chunk) < 0) {
      return std::nullopt;
    }
    produced += static_cast<std::size_t>(length);
  }
  int length = 0;
  // Incomplete final quantum or padding.
  if (EVP_DecodeFinal(context.get(), reinterpret_cast<unsigned char*>(out.data() + produced), &length) < 0) {
    return std::nullopt;
  }
  produced += static_cast<std::size_t>(length);
  out.resize(produced);
  return out;
}

}  // namespace

std::optional<std::string> gunzip(std::string_view data, std::size_t limit) {
  if (data.empty()) return std::string();  // no members
  if (data.size() > UINT_MAX) return std::nullopt;
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;  // gzip wrapper only
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, &inflateEnd);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  std::size_t produced = 0;
  for (;;) {
    if (produced == out.size()) {
      // One byte past the limit tells a value that is too large.
      if (out.size() > limit) return std::nullopt;
      std::size_t grown = std::min(std::max<std::size_t>(out.size() * 2, 1 << 16), limit + 1);
      out.resize(grown);
    }
    const std::size_t room = std::min<std::size_t>(out.size() - produced, UINT_MAX);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    stream.avail_out = static_cast<uInt>(room);
    int status = inflate(&stream, Z_NO_FLUSH);
    produced += room - stream.avail_out;
    if (produced > limit) return std::nullopt;
    if (status == Z_STREAM_END) {
      // The next member, after the zero bytes that may pad a gzip file.
      while (stream.avail_in > 0 && *stream.next_in == 0) {
        ++stream.next_in;
        --stream.avail_in;
      }
      if (stream.avail_in == 0) break;
      if (inflateReset(&stream) != Z_OK) return std::nullopt;
      continue;
    }
    if (status == Z_OK) continue;
    if (status == Z_BUF_ERROR && stream.avail_out == 0) continue;  // needs more room
    return std::nullopt;  // damaged, or cut short (no progress with all input used)
  }
  out.resize(produced);
  return out;
}

json::array_t parse_backup_events(std::string_view value) {
  std::optional<std::string> packed;
  {
    json outer = parse_json(value);
    if (outer.is_discarded() || !outer.is_string()) return {};
    packed = base64_decode(outer.get_ref<const json::string_t&>());
  }
  if (!packed) return {};
  std::optional<std::string> text = gunzip(*packed);
  packed.reset();
  if (!text) return {};
  json events = parse_json(*text);
  if (events.is_discarded() || !events.is_array()) return {};
  return std::move(events.get_ref<json::array_t&>());
}

std::vector<SessionEntry> snapshots_from_values(const PairSource& pairs, Instant since) {
  std::vector<SessionEntry> out;
  pairs([&](std::string_view key, std::string_view value) {
    if (key.find(ACTIVE_SNAPSHOT_KEY) != std::string_view::npos) {
      active_snapshot(value, since, out);
    } else if (key.substr(0, BACKUP_EVENTS_KEY_PREFIX.size()) == BACKUP_EVENTS_KEY_PREFIX) {
      backup_events(key, value, since, out);
    }
  });
  return out;
}

namespace {

std::vector<SessionEntry> table_snapshot_entries(const fs::path& path, Instant since) {
  std::optional<std::string> data = read_whole_file(path);
  if (!data) return {};
  return snapshots_from_values([&](const PairSink& sink) { table_entries(*data, sink); }, since);
}

std::vector<SessionEntry> snapshot_entries(const fs::path& path, Instant since) {
  std::optional<std::string> data = read_whole_file(path);
  if (!data) return {};
  return snapshots_from_values(
      [&](const PairSink& sink) {
        logical_records(*data, [&](std::string_view record) {
          write_batch_entries(record, [&](std::uint8_t kind, std::string_view key, std::string_view value) {
            if (kind == 1) sink(key, value);
          });
        });
      },
      since);
}

}  // namespace

std::vector<SessionEntry> read_session_buddy(const fs::path& profile_path, Instant since) {
  const fs::path store = profile_path / "Local Extension Settings" / path_from_utf8(EXTENSION_ID);
  std::error_code ec;
  if (!fs::is_directory(store, ec)) return {};
  std::vector<SessionEntry> all;
  for (const fs::path& file : files_ending_in(store, ".ldb")) {
    std::vector<SessionEntry> entries = table_snapshot_entries(file, since);
    std::move(entries.begin(), entries.end(), std::back_inserter(all));
  }
  for (const fs::path& file : files_ending_in(store, ".log")) {
    std::vector<SessionEntry> entries = snapshot_entries(file, since);
    std::move(entries.begin(), entries.end(), std::back_inserter(all));
  }
  // One entry per record id: the position of its first appearance, the content of its last.
  std::vector<SessionEntry> result;
  std::unordered_map<std::string, std::size_t> position;
  for (SessionEntry& entry : all) {
    auto [it, inserted] = position.try_emplace(entry.record_id, result.size());
    if (inserted) {
      result.push_back(std::move(entry));
    } else {
      result[it->second] = std::move(entry);
    }
  }
  return result;
}

}  // namespace tabfinch
