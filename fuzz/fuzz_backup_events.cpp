// Backup-events values and snapshots. The first byte picks the layer the
// fuzzer controls: 0 the stored value itself, 1 the gzip data (Base64 and the
// JSON string are made here), 2 the JSON text of the events (also gzipped
// here), 3 an active snapshot's JSON text. The entries must equal those of a
// plain reading that builds the whole document (the reader itself streams).
#include <openssl/evp.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/text.h"

#include "sources/session_buddy_internal.h"
#include "support/digest.h"

namespace {

// Turns each input into one key and value, hands the pair to the reader and traps if its entries
// differ from those of a second, simpler reading. Two helpers pack raw bytes into the stored form,
// so that mutations reach the layers below Base64 and gzip. The second reading uses the project's
// own text, time and unpacking helpers, so the comparison is mainly about which tabs are taken, in
// what order and with which ids.
std::string gzip(std::string_view data) {
  z_stream stream{};
  deflateInit2(&stream, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The bound depends on the settings above, so it is asked for after deflateInit2. With that much
  // room one deflate call finishes the stream.
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string stored_value(std::string_view packed) {
  // Four characters for every three bytes, rounded up, plus the NUL that EVP_EncodeBlock adds: 5
  // bytes need 8 + 1. The resize drops the NUL.
  std::string b64(4 * ((packed.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                          reinterpret_cast<const unsigned char*>(packed.data()), static_cast<int>(packed.size()));
  b64.resize(static_cast<std::size_t>(n));
  return "\"" + b64 + "\"";
}


// ---- the reference: the whole document, then its members

using json = nlohmann::json;

// Missing and empty members both give null, so callers treat them alike. The pointer leads into
// the object and lives no longer than it does.
const json* present(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || tabfinch::json_empty(*it)) return nullptr;
  return &*it;
}

std::string id_part(std::string text) {
  return text.size() <= tabfinch::RECORD_ID_PART_MAX_BYTES ? text : "sha256:" + tabfinch::sha256_hex(text);
}

void reference_tabs(const json& snapshot, tabfinch::Instant time, const std::string& prefix,
                    std::vector<tabfinch::SessionEntry>& out) {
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
      std::string url = tabfinch::trim(tabfinch::value_text(present(tab, "url")).value_or(std::string()));
      if (url.empty()) continue;
      // A missing title takes the address here; one that is blank after trimming takes it on the
      // next line.
      std::string title = tabfinch::trim(tabfinch::value_text(present(tab, "title")).value_or(url));
      if (title.empty()) title = url;
      // The two numbers are positions in the full arrays, skipped items included: if tab 0 is no
      // object, the first entry of window 0 ends in ":0:1".
      out.push_back({url, title, time, prefix + ":" + std::to_string(i) + ":" + std::to_string(j)});
    }
  }
}

// Rejected text gives a discarded value, which is neither object nor array, so the callers' type
// checks cover it.
json parsed(std::string_view text) {
  if (!tabfinch::is_valid_utf8(text) || text.find('\0') != std::string_view::npos) {
    return json(json::value_t::discarded);
  }
  return json::parse(text.begin(), text.end(), nullptr, false);
}

std::vector<tabfinch::SessionEntry> reference(const std::string& key, const std::string& value) {
  std::vector<tabfinch::SessionEntry> out;
  tabfinch::Instant since = tabfinch::instant_from_micros(0);
  if (key == "activeSnapshot") {
    json snapshot = parsed(value);
    if (!snapshot.is_object() || !snapshot.contains("timestamp")) return out;
    auto time = tabfinch::milliseconds_datetime(snapshot["timestamp"]);
    if (!time || *time < since) return out;
    reference_tabs(snapshot, *time, "session-buddy:active:" + tabfinch::milliseconds_stamp(*time), out);
    return out;
  }
  std::optional<std::string> text = tabfinch::unpack_backup_events(value);
  if (!text) return out;
  json events = parsed(*text);
  if (!events.is_array()) return out;
  const std::string key_text = id_part(tabfinch::sanitize_utf8(key));
  for (std::size_t n = 0; n < events.size(); ++n) {
    const json& event = events[n];
    if (!event.is_object()) continue;
    const json* candidate = nullptr;
    // The first of the three that is present decides. If it holds no valid time, the event is
    // dropped without trying the next name.
    for (const char* name : {"instant", "created", "id"}) {
      if ((candidate = present(event, name)) != nullptr) break;
    }
    if (candidate == nullptr) continue;
    auto time = tabfinch::milliseconds_datetime(*candidate);
    if (!time || *time < since) continue;
    std::optional<std::string> id = tabfinch::value_text(present(event, "id"));
    if (!id) id = tabfinch::milliseconds_stamp(*time);
    // The event's position keeps record ids apart when two events share an id.
    reference_tabs(event, *time, "session-buddy:" + key_text + ":" + id_part(*id) + ":" + std::to_string(n), out);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string key = "~backup-events-1797301017943";
  std::string value;
  // Every byte value selects a layer: the character '2' is 50, and 50 % 4 = 2 gives the gzip case.
  switch (data[0] % 4) {
    case 0:
      value.assign(rest);
      break;
    case 1:
      value = stored_value(rest);
      break;
    case 2:
      value = stored_value(gzip(rest));
      break;
    default:
      key = "activeSnapshot";
      value.assign(rest);
      break;
  }
  // The start time has to equal the one in reference(), or the two readings would drop different
  // entries.
  std::vector<tabfinch::SessionEntry> entries = tabfinch::snapshots_from_values(
      [&](const tabfinch::PairSink& sink) { sink(key, value); }, tabfinch::instant_from_micros(0));
  for (const auto& e : entries) {
    if (e.url.empty() || e.title.empty() || e.record_id.empty()) __builtin_trap();
  }
  // Comparing the vectors covers the number and order of the entries as well as their fields.
  if (entries != reference(key, value)) __builtin_trap();
  return 0;
}
