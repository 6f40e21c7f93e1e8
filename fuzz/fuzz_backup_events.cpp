// Backup-events values and snapshots. The first byte picks the layer the
// fuzzer controls: 0 the stored value itself, 1 the gzip data (Base64 and the
// JSON string are made here), 2 the JSON text of the events (also gzipped
// here), 3 an active snapshot's JSON text.
#include <openssl/evp.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sources/session_buddy_internal.h"

namespace {

std::string gzip(std::string_view data) {
  z_stream stream{};
  deflateInit2(&stream, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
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
  std::string b64(4 * ((packed.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                          reinterpret_cast<const unsigned char*>(packed.data()), static_cast<int>(packed.size()));
  b64.resize(static_cast<std::size_t>(n));
  return "\"" + b64 + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string key = "~backup-events-1797301017943";
  std::string value;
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
  std::vector<tabfinch::SessionEntry> entries = tabfinch::snapshots_from_values(
      [&](const tabfinch::PairSink& sink) { sink(key, value); }, tabfinch::instant_from_micros(0));
  for (const auto& e : entries) {
    if (e.url.empty() || e.title.empty() || e.record_id.empty()) __builtin_trap();
  }
  return 0;
}
