// Session and tab-restore files: the command walk, the navigation parser, the
// pickle reads and both file readers, in every browser's numbering, must take any bytes without
// crashing, hanging or growing their output beyond a fixed multiple of the input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "model/browsers.h"
#include "sources/sessions_internal.h"
#include "support/errors.h"
#include "support/text.h"

using namespace tabfinch;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void check_entries(const std::vector<SessionEntry>& entries, std::size_t input_size,
                   Instant since) {
  std::size_t total = 0;
  for (const SessionEntry& entry : entries) {
    require(is_valid_utf8(entry.url) && is_valid_utf8(entry.title));
    require(!entry.title.empty() || entry.url.empty());
    require(entry.occurred_at >= since);
    total += entry.url.size() + entry.title.size() + entry.record_id.size();
    if (const auto& place = entry.place) {
      require(!place->window.empty() && place->index >= 0);
      if (const auto& group = place->group) {
        require(group->id.size() == 32 && is_valid_utf8(group->title));
        bool named = group->colour.empty();
        for (std::string_view colour : TAB_GROUP_COLOURS) named = named || group->colour == colour;
        require(named);
      }
    }
  }
  // Every entry uses its own navigation command of at least 27 bytes; texts at
  // most triple when invalid bytes become U+FFFD.
  require(total <= 8 * input_size + 64);
}

// Inputs that begin with GROW_MARK are also read as the JSON text of a tab's
// own data: repeated in an array that fills the largest command, in a Vivaldi session file
// of GROWN_COMMANDS such commands (16 MiB optimised, 2 MiB in the unoptimised
// sanitizer build). Work that is not linear in the file's size shows there
// as a time-out (scripts/fuzz.sh allows 10 s an input), which small inputs
// never reach: a quadratic parse of one such command took 0.16 s optimised,
// 11 s unoptimised; a linear one takes a few milliseconds.
constexpr std::string_view GROW_MARK = "grow:";
#ifdef NDEBUG
constexpr int GROWN_COMMANDS = 256;
#else
constexpr int GROWN_COMMANDS = 32;
#endif

void check_grown(std::string_view json_seed, Instant since, Instant file_time) {
  if (json_seed.empty()) return;
  // Payload: size word, tab id, text length, the text padded to 4.
  constexpr std::size_t MAX_PAYLOAD = 65534;
  // An array of the seed's copies: "{}," makes [{},{},...,{},].
  const std::size_t room = (MAX_PAYLOAD - 12) & ~std::size_t{3};
  std::string json = "[";
  while (json.size() + json_seed.size() + 1 <= room) json += json_seed;
  json += ']';
  auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF),
                       static_cast<char>(v >> 16 & 0xFF), static_cast<char>(v >> 24 & 0xFF)};
  };
  std::string text = json;
  while (text.size() % 4 != 0) text.push_back(' ');
  const SessionFormat& format = browser(BrowserId::vivaldi).sessions;
  std::string body = le32(0) + le32(static_cast<std::uint32_t>(json.size())) + text;
  std::string payload = le32(static_cast<std::uint32_t>(body.size())) + body;
  std::string command;
  command.push_back(static_cast<char>((payload.size() + 1) & 0xFF));
  command.push_back(static_cast<char>((payload.size() + 1) >> 8));
  command.push_back(static_cast<char>(*format.numbering.tab_ext_data));
  command += payload;
  std::string file = std::string(SNSS_MAGIC) + le32(3);
  file.reserve(file.size() + GROWN_COMMANDS * command.size());
  for (int i = 0; i < GROWN_COMMANDS; ++i) {
    // Each command names a tab of its own.
    command[3 + 4] = static_cast<char>(i & 0xFF);
    command[3 + 5] = static_cast<char>(i >> 8);
    file += command;
  }
  check_entries(session_file_entries(file, "Session_1", file_time, since, format), file.size(),
                since);
}

// The file readers read through a path; an anonymous in-memory file keeps the
// fuzzer off the disk.
const std::string& memory_file_path(int& fd) {
  static int file = memfd_create("snss", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(file);
  fd = file;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Instant since = instant_from_micros(0);

  // The walk: commands follow each other without gaps and stay inside the input.
  std::size_t expected_start = SNSS_HEADER_SIZE + SNSS_COMMAND_HEADER_SIZE;
  for (const SnssCommand& command : SnssCommands(bytes)) {
    require(command.payload.data() == bytes.data() + expected_start);
    require(expected_start + command.payload.size() <= size);
    expected_start += command.payload.size() + SNSS_COMMAND_HEADER_SIZE;
    if (auto nav = decode_navigation_payload(command.payload)) {
      require(is_valid_utf8(nav->url) && is_valid_utf8(nav->title));
    }
  }

  // The input as one navigation payload.
  if (auto nav = decode_navigation_payload(bytes))
    require(is_valid_utf8(nav->url) && is_valid_utf8(nav->title));

  // The throwing pickle reads: only "truncated pickle" may leave them.
  try {
    PickleReader reader(bytes);
    for (;;) {
      reader.i32();
      require(is_valid_utf8(reader.string()));
      require(is_valid_utf8(reader.string16()));
      reader.i64();
    }
  } catch (const ValueError& error) {
    require(std::string_view(error.what()) == "truncated pickle");
  }

  const Instant file_time = instant_from_micros(1'800'000'000'000'000);
  check_entries(session_file_entries(bytes, "Session_1", file_time, since), size, since);
  check_entries(tabs_file_entries(bytes, "Tabs_1", file_time, since), size, since);
  // The other browsers' numberings and quirks (Vivaldi's own tab data, read
  // as JSON; Brave's container addresses).
  for (const Browser& row : browsers()) {
    if (row.sessions == CHROME_SESSION_FORMAT) continue;
    check_entries(session_file_entries(bytes, "Session_1", file_time, since, row.sessions), size,
                  since);
    check_entries(tabs_file_entries(bytes, "Tabs_1", file_time, since, row.sessions), size, since);
  }

  if (bytes.starts_with(GROW_MARK)) check_grown(bytes.substr(GROW_MARK.size()), since, file_time);

  int fd = -1;
  const std::string& path = memory_file_path(fd);
  if (fd >= 0 && ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == static_cast<ssize_t>(size)) {
    check_entries(read_session_file(path, since), size, since);
    check_entries(read_tabs_file(path, since), size, since);
  }
  return 0;
}
