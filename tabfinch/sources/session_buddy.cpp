#include "sources/session_buddy_internal.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <functional>
#include <iterator>
#include <initializer_list>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "support/base64.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/regular_file.h"
#include "support/json.h"
#include "support/text.h"

namespace tabfinch {

namespace {

using json = nlohmann::json;

// 3001-01-01 00:00:00 UTC in microseconds since 1970; times from there on are refused.
constexpr std::int64_t MILLISECOND_TIMES_END_US = 32535216000LL * 1000000LL;


// Appends ":" + each number (texts are built by appending: GCC 12 warns
// wrongly about prepending to a temporary).
std::string with_numbers(std::string text, std::initializer_list<std::size_t> numbers) {
  for (std::size_t n : numbers) {
    text += ':';
    text += std::to_string(n);
  }
  return text;
}

// A text part of a record id: the text itself, or for a text longer than
// RECORD_ID_PART_MAX_BYTES "sha256:" and its digest, so that every tab of an
// event does not carry a copy of a huge event id or key.
std::string id_part(std::string text) {
  if (text.size() <= RECORD_ID_PART_MAX_BYTES) return text;
  return "sha256:" + sha256_hex(text);
}

// Members of a snapshot object that are kept: JSON scalars as they are, a
// non-empty array or object as a non-empty placeholder array (no time and no
// text, as the whole value would give), an empty one as an empty array.
using Slot = std::optional<json>;

// One pass over the JSON text of a snapshot (or of an array of them, the
// backup events) without building the document: only the members that make
// entries are kept, so memory stays near the size of the text plus the
// entries, whatever the shape.
class SnapshotScanner {
 public:
  struct Tab {
    std::size_t window;
    std::size_t tab;
    std::string url;
    std::string title;
  };
  // A snapshot object's kept members (by the names given) and its tabs.
  struct Snapshot {
    std::size_t number = 0;  // position in the array of events
    std::vector<Slot> members;
    std::vector<Tab> tabs;
  };
  using Sink = std::function<void(const Snapshot&)>;

  SnapshotScanner(bool events, std::vector<std::string_view> names, Sink sink)
      : events_(events), names_(std::move(names)), sink_(std::move(sink)) {}

  std::size_t event_count() const { return event_count_; }

  // SAX interface.
  bool null() { return scalar(json(nullptr)); }
  bool boolean(bool value) { return scalar(json(value)); }
  bool number_integer(json::number_integer_t value) { return scalar(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return scalar(json(value)); }
  bool number_float(json::number_float_t value, const json::string_t&) { return scalar(json(value)); }
  bool string(json::string_t& value) { return scalar(json(std::move(value))); }
  bool binary(json::binary_t&) { return scalar(json()); }
  bool start_object(std::size_t) { return start(true); }
  bool start_array(std::size_t) { return start(false); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }
  bool key(json::string_t& name) {
    if (skip_depth_ > 0) {
      skip_nonempty_ = true;
      return true;
    }
    key_ = std::move(name);
    Frame& top = frames_.back();
    if (top.kind == Kind::kSnapshot && key_ == "windows") {
      snapshot_.tabs.clear();  // a repeated member replaces the earlier one
    } else if (top.kind == Kind::kWindow && key_ == "tabs") {
      while (!snapshot_.tabs.empty() && snapshot_.tabs.back().window == top.index) snapshot_.tabs.pop_back();
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Kind { kEvents, kSnapshot, kWindows, kWindow, kTabs, kTab };
  struct Frame {
    Kind kind;
    std::size_t index;  // of this value in its array
    std::size_t next = 0;  // the next element's index (arrays)
  };

  // Where a value at the current position goes: its frame kind when it is a
  // container the scanner walks, or the slot that keeps it, or nowhere.
  struct Place {
    std::optional<Kind> container;
    Slot* slot = nullptr;
    std::size_t index = 0;
  };

  Place place(bool is_object, bool is_array) {
    Place where;
    if (frames_.empty()) {
      if (events_ ? is_array : is_object) where.container = events_ ? Kind::kEvents : Kind::kSnapshot;
      return where;
    }
    Frame& top = frames_.back();
    switch (top.kind) {
      case Kind::kEvents:
        where.index = top.next++;
        if (is_object) where.container = Kind::kSnapshot;
        break;
      case Kind::kWindows:
        where.index = top.next++;
        if (is_object) where.container = Kind::kWindow;
        break;
      case Kind::kTabs:
        where.index = top.next++;
        if (is_object) where.container = Kind::kTab;
        break;
      case Kind::kSnapshot:
        if (key_ == "windows") {
          if (is_array) where.container = Kind::kWindows;
        } else {
          for (std::size_t i = 0; i < names_.size(); ++i) {
            if (key_ == names_[i]) where.slot = &snapshot_.members[i];
          }
        }
        break;
      case Kind::kWindow:
        if (key_ == "tabs" && is_array) where.container = Kind::kTabs;
        break;
      case Kind::kTab:
        if (key_ == "url") where.slot = &url_;
        if (key_ == "title") where.slot = &title_;
        break;
    }
    return where;
  }

  bool scalar(json value) {
    if (skip_depth_ > 0) {
      skip_nonempty_ = true;
      return true;
    }
    Place where = place(false, false);
    if (where.slot != nullptr) *where.slot = std::move(value);
    return true;
  }

  bool start(bool is_object) {
    if (skip_depth_ > 0) {
      skip_nonempty_ = true;
      ++skip_depth_;
      return true;
    }
    Place where = place(is_object, !is_object);
    if (!where.container) {
      // A container nobody reads: walked by depth alone, no frames.
      skip_depth_ = 1;
      skip_nonempty_ = false;
      skip_slot_ = where.slot;
      return true;
    }
    frames_.push_back({*where.container, where.index});
    switch (*where.container) {
      case Kind::kSnapshot:
        snapshot_.number = where.index;
        snapshot_.members.assign(names_.size(), std::nullopt);
        snapshot_.tabs.clear();
        break;
      case Kind::kTab:
        url_.reset();
        title_.reset();
        break;
      default:
        break;
    }
    return true;
  }

  bool end() {
    if (skip_depth_ > 0) {
      if (--skip_depth_ == 0 && skip_slot_ != nullptr) {
        *skip_slot_ = skip_nonempty_ ? json::array({0}) : json::array();
        skip_slot_ = nullptr;
      }
      return true;
    }
    Frame frame = frames_.back();
    frames_.pop_back();
    switch (frame.kind) {
      case Kind::kEvents:
        event_count_ = frame.next;
        break;
      case Kind::kSnapshot:
        sink_(snapshot_);
        snapshot_.tabs.clear();
        break;
      case Kind::kTab:
        end_tab(frame.index);
        break;
      default:
        break;
    }
    return true;
  }

  void end_tab(std::size_t tab) {
    const Frame& window = frames_[frames_.size() - 2];  // kTabs, then kWindow below it
    std::string url = trim(value_text(present_member(url_)).value_or(std::string()));
    if (url.empty()) return;
    std::string title = trim(value_text(present_member(title_)).value_or(url));
    if (title.empty()) title = url;
    snapshot_.tabs.push_back({window.index, tab, std::move(url), std::move(title)});
  }

  static const json* present_member(const Slot& slot) {
    return slot && !json_empty(*slot) ? &*slot : nullptr;
  }

  bool events_;
  std::vector<std::string_view> names_;
  Sink sink_;
  std::vector<Frame> frames_;  // at most six deep: events, snapshot, windows, window, tabs, tab
  std::string key_;
  Snapshot snapshot_;
  Slot url_;
  Slot title_;
  std::size_t skip_depth_ = 0;
  bool skip_nonempty_ = false;
  Slot* skip_slot_ = nullptr;
  std::size_t event_count_ = 0;
};

// The JSON reader takes a NUL byte for the end of the text, which would let
// anything after it through unread: JSON text is strict UTF-8 without one.
bool json_text_bytes(std::string_view text) {
  return is_valid_utf8(text) && text.find('\0') == std::string_view::npos;
}

// The content of every gzip member of `data`, inflated a piece at a time as
// the JSON reader asks for bytes, so that a small value that unpacks to a huge
// text is never held whole. ok() tells, once the reader is done, whether the
// data was whole, valid gzip within the limit.
class GzipStream {
 public:
  GzipStream(std::string_view data, std::size_t limit) : limit_(limit) {
    if (data.size() > UINT_MAX || inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) {
      failed_ = true;
      return;
    }
    initialized_ = true;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<uInt>(data.size());
    done_ = data.empty();  // no members
    advance();
  }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  ~GzipStream() {
    if (initialized_) inflateEnd(&stream_);
  }

  bool at_end() const { return current_ < 0; }
  char current() const { return static_cast<char>(current_); }
  void advance() {
    if (position_ == length_ && !refill()) {
      current_ = -1;
      return;
    }
    current_ = static_cast<unsigned char>(buffer_[position_++]);
    // No NUL byte, as in json_text_bytes.
    if (current_ == 0) {
      failed_ = true;
      current_ = -1;
    }
  }
  bool ok() const { return done_ && !failed_; }

 private:
  bool refill() {
    while (!done_ && !failed_) {
      stream_.next_out = reinterpret_cast<Bytef*>(buffer_.data());
      stream_.avail_out = static_cast<uInt>(buffer_.size());
      int status = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t produced = buffer_.size() - stream_.avail_out;
      total_ += produced;
      if (total_ > limit_) {
        failed_ = true;
        return false;
      }
      if (status == Z_STREAM_END) {
        // The next member, after the zero bytes that may pad a gzip file.
        while (stream_.avail_in > 0 && *stream_.next_in == 0) {
          ++stream_.next_in;
          --stream_.avail_in;
        }
        if (stream_.avail_in == 0) {
          done_ = true;
        } else if (inflateReset(&stream_) != Z_OK) {
          failed_ = true;
        }
      } else if (status != Z_OK) {
        failed_ = true;  // damaged, or cut short (no progress with all input used)
      }
      if (produced > 0) {
        position_ = 0;
        length_ = produced;
        return true;
      }
    }
    return false;
  }

  std::size_t limit_;
  z_stream stream_{};
  bool initialized_ = false;
  bool done_ = false;
  bool failed_ = false;
  std::size_t total_ = 0;
  std::array<char, 65536> buffer_{};
  std::size_t position_ = 0;
  std::size_t length_ = 0;
  int current_ = -1;
};

// An input iterator over a GzipStream, for the JSON reader.
class GzipIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  GzipIterator() = default;
  explicit GzipIterator(GzipStream& stream) : stream_(&stream) {}
  char operator*() const { return stream_->current(); }
  GzipIterator& operator++() {
    stream_->advance();
    return *this;
  }
  bool operator==(const GzipIterator& other) const { return at_end() == other.at_end(); }
  bool operator!=(const GzipIterator& other) const { return !(*this == other); }

 private:
  bool at_end() const { return stream_ == nullptr || stream_->at_end(); }
  GzipStream* stream_ = nullptr;
};

// The Base64 bytes of a backup-events value (a JSON string); absent on failure.
std::optional<std::string> packed_backup_events(std::string_view value);

// Runs the scanner over the gzip content of `packed`; false when it is not
// whole, valid gzip within BACKUP_EVENTS_MAX_BYTES of strict UTF-8 JSON (the
// JSON reader checks UTF-8 inside strings; any other byte above 0x7F is no JSON).
bool scan_packed_snapshots(std::string_view packed, SnapshotScanner& scanner) {
  GzipStream stream(packed, BACKUP_EVENTS_MAX_BYTES);
  bool parsed = json::sax_parse(GzipIterator(stream), GzipIterator(), &scanner);
  return parsed && stream.ok();
}

// Runs the scanner over `text`; false when the text is not strict UTF-8 JSON
// (what the sink was given is then to be dropped).
bool scan_snapshots(std::string_view text, SnapshotScanner& scanner) {
  if (!json_text_bytes(text)) return false;
  return json::sax_parse(text.begin(), text.end(), &scanner);
}

const json* first_present(const std::vector<Slot>& members) {
  for (const Slot& slot : members) {
    if (slot && !json_empty(*slot)) return &*slot;
  }
  return nullptr;
}

void add_tabs(const SnapshotScanner::Snapshot& snapshot, Instant time, const std::string& prefix,
              std::vector<SessionEntry>& out) {
  for (const SnapshotScanner::Tab& tab : snapshot.tabs) {
    out.push_back(SessionEntry{tab.url, tab.title, time, with_numbers(prefix, {tab.window, tab.tab}), {}});
  }
}

void active_snapshot(std::string_view value, Instant since, std::vector<SessionEntry>& out) {
  std::vector<SessionEntry> found;
  SnapshotScanner scanner(false, {"timestamp"}, [&](const SnapshotScanner::Snapshot& snapshot) {
    // A timestamp that is there, whatever its value (an empty text is no time).
    const Slot& timestamp = snapshot.members[0];
    if (!timestamp) return;
    std::optional<Instant> time = milliseconds_datetime(*timestamp);
    if (!time || *time < since) return;
    std::string prefix = "session-buddy:active:";
    prefix += milliseconds_stamp(*time);
    add_tabs(snapshot, *time, prefix, found);
  });
  if (!scan_snapshots(value, scanner)) return;
  std::move(found.begin(), found.end(), std::back_inserter(out));
}

void backup_events(std::string_view key, std::string_view value, Instant since,
                   std::vector<SessionEntry>& out) {
  std::optional<std::string> packed = packed_backup_events(value);
  if (!packed) return;
  const std::string key_text = id_part(sanitize_utf8(key));
  std::vector<SessionEntry> found;
  SnapshotScanner scanner(true, {"instant", "created", "id"}, [&](const SnapshotScanner::Snapshot& event) {
    // Only the first time candidate that is there counts, even if it is no time.
    const json* candidate = first_present(event.members);
    if (candidate == nullptr) return;
    std::optional<Instant> time = milliseconds_datetime(*candidate);
    if (!time || *time < since) return;
    const Slot& id = event.members[2];
    std::optional<std::string> event_id = value_text(id && !json_empty(*id) ? &*id : nullptr);
    if (!event_id) event_id = milliseconds_stamp(*time);
    std::string prefix = "session-buddy:";
    prefix += key_text;
    prefix += ':';
    prefix += id_part(std::move(*event_id));
    add_tabs(event, *time, with_numbers(std::move(prefix), {event.number}), found);
  });
  // Events are only taken from a text that is valid as a whole.
  if (!scan_packed_snapshots(*packed, scanner)) return;
  std::move(found.begin(), found.end(), std::back_inserter(out));
}

// Regular files in `folder` whose lower-cased names end in `suffix`, by
// lower-cased name (Windows rules: patterns ignore case).
std::vector<fs::path> files_ending_in(const fs::path& folder, std::string_view suffix) {
  std::vector<std::pair<std::string, fs::path>> found;
  std::error_code ec;
  for (const fs::path& entry : directory_entries(folder, ec)) {
    std::string name = to_lower(path_to_utf8(entry.filename()));
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found.emplace_back(std::move(name), entry);
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::path> paths;
  for (auto& entry : found) paths.push_back(std::move(entry.second));
  return paths;
}

// The whole file, or absent when it cannot be read, is not a regular file or
// is larger than LEVELDB_FILE_MAX_BYTES.
std::optional<std::string> read_whole_file(const fs::path& path) {
  return read_regular_file(path, LEVELDB_FILE_MAX_BYTES);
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

namespace {

// Backups wrap their base64 in lines and may carry other stray characters;
// only the alphabet and the padding count.
std::optional<std::string> decode_wrapped_base64(std::string_view text) {
  std::string filtered;
  filtered.reserve(text.size());
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
        c == '/' || c == '=') {
      filtered.push_back(c);
    }
  }
  return base64_decode(filtered);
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

namespace {

std::optional<std::string> packed_backup_events(std::string_view value) {
  if (!json_text_bytes(value)) return std::nullopt;
  json outer = json::parse(value.begin(), value.end(), nullptr, /*allow_exceptions=*/false);
  if (outer.is_discarded() || !outer.is_string()) return std::nullopt;
  return decode_wrapped_base64(outer.get_ref<const json::string_t&>());
}

}  // namespace

std::optional<std::string> unpack_backup_events(std::string_view value) {
  std::optional<std::string> packed = packed_backup_events(value);
  if (!packed) return std::nullopt;
  return gunzip(*packed);
}

std::size_t backup_event_count(std::string_view value) {
  std::optional<std::string> packed = packed_backup_events(value);
  if (!packed) return 0;
  SnapshotScanner scanner(true, {}, [](const SnapshotScanner::Snapshot&) {});
  return scan_packed_snapshots(*packed, scanner) ? scanner.event_count() : 0;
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
