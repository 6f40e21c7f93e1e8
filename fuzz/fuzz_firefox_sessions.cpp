// The Firefox family's session files: the mozLz4 decoder and the session JSON
// reader must take any bytes without crashing, hanging or growing their output
// beyond a fixed multiple of the text they read. The input is read both as a
// mozLz4 file and as the JSON itself, so that the fuzzer can grow either.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/firefox_sessions_internal.h"
#include "sources/mozlz4.h"
#include "support/text.h"

using namespace tabfinch;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Small enough that each run stays fast; the reader's own cap is larger.
constexpr std::size_t FUZZ_DECODED_CAP = std::size_t{4} << 20;

void check_session(std::string text) {
  const std::size_t text_size = text.size();
  std::optional<nlohmann::json> session = parse_firefox_session(text);
  if (!session) return;
  require(session->is_object());
  const Instant since = instant_from_micros(0);
  const Instant file_time = instant_from_micros(1799067600000000LL);
  std::vector<SessionEntry> entries =
      firefox_session_entries(*session, "sessionstore.jsonlz4", "/p/sessionstore.jsonlz4",
                              file_time, since);
  static constexpr std::array<std::string_view, 10> COLOURS = {
      "", "grey", "blue", "red", "yellow", "green", "pink", "purple", "cyan", "orange"};
  std::size_t total = 0;
  for (const SessionEntry& entry : entries) {
    require(!entry.url.empty() && !entry.title.empty());
    require(is_valid_utf8(entry.url) && is_valid_utf8(entry.title));
    require(entry.occurred_at >= since);
    require(entry.record_id.rfind("firefox-session:", 0) == 0 ||
            entry.record_id.rfind("firefox-closed:", 0) == 0);
    if (entry.place) {
      require(entry.place->index >= 0);
      if (entry.place->group) {
        const std::string& colour = entry.place->group->colour;
        require(std::find(COLOURS.begin(), COLOURS.end(), colour) != COLOURS.end());
      }
      total += entry.place->window.size();
    }
    total += entry.url.size() + entry.title.size() + entry.record_id.size();
  }
  // Each entry has a tab of its own in the text (at least 20 bytes) whose
  // address is given at most twice (as title too), and ids and window keys of
  // a few dozen bytes.
  require(total <= 8 * text_size + 256);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (std::optional<std::string> decoded = decode_mozlz4(bytes, FUZZ_DECODED_CAP)) {
    // Exactly the stated size, never more than the cap.
    std::uint32_t stated = 0;
    for (int i = 3; i >= 0; --i)
      stated = stated << 8 | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(8 + i)]);
    require(decoded->size() == stated && decoded->size() <= FUZZ_DECODED_CAP);
    check_session(std::move(*decoded));
  }
  // Whatever is encoded decodes to itself.
  if (size <= FUZZ_DECODED_CAP) require(decode_mozlz4(encode_mozlz4(bytes), size) == bytes);

  check_session(std::string(bytes));
  return 0;
}
