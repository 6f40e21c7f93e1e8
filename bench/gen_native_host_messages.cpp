// Writes framed snapshot messages, as the companion extension sends them, to
// standard output: gen_native_host_messages COUNT [TABS] [PREFIX].
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

// Builds each message as a JSON object with a list of tabs and writes it straight away as a
// four-byte length followed by the text, so only one message is held at a time whatever COUNT is.
// The clock is read once, and all times are offsets from that reading.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: gen_native_host_messages COUNT [TABS] [PREFIX]\n", stderr);
    return 2;
  }
  long count = std::atol(argv[1]);
  long tabs = argc > 2 ? std::atol(argv[2]) : 50;
  std::string prefix = argc > 3 ? argv[3] : "bench";
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  for (long i = 0; i < count; ++i) {
    // Ids are unique within a run, and another PREFIX keeps them apart between runs. Timestamps
    // rise by one millisecond per message.
    nlohmann::json message = {{"profileId", "5f0c7a9e-0d7b-4c55-9b7e-bench-profile"},
                              {"eventId", prefix + "-" + std::to_string(i)},
                              {"eventType", "tabs-changed"},
                              {"timestamp", now_ms + i}};
    nlohmann::json list = nlohmann::json::array();
    for (long t = 0; t < tabs; ++t) {
      // Twenty tabs share a window: 50 tabs fill windows 1 and 2 and put ten in window 3.
      list.push_back({{"id", 1000 + t},
                      {"windowId", 1 + t / 20},
                      {"url", "https://news.example.org/section-" + std::to_string(t) +
                                  "/2026/12/a-fairly-typical-article-address-" + std::to_string(i)},
                      {"title", "A fairly typical article title number " + std::to_string(t) + " \xE2\x80\x93 Example News"},
                      {"active", t == 0},
                      {"pinned", t < 2},
                      {"lastAccessed", now_ms - t * 1000}});
    }
    message["tabs"] = std::move(list);
    std::string body = message.dump();
    auto size = static_cast<unsigned>(body.size());
    // Lowest byte first, counting UTF-8 bytes and not characters: a body of 300 bytes gets 2C 01
    // 00 00.
    unsigned char header[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                               static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
    std::fwrite(header, 1, 4, stdout);
    std::fwrite(body.data(), 1, body.size(), stdout);
  }
  return 0;
}
