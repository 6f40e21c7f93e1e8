// The native host loop over arbitrary input bytes: framing, UTF-8, JSON and the
// snapshot rules, stored in an in-memory archive (no file is touched).
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "archive/native_host_internal.h"
#include "support/time.h"
#include "archive/tab_archive_internal.h"

namespace {

// memdb databases whose name starts with "/" are shared by the connections of
// one process and live while one of them is open.
constexpr const char* ARCHIVE = "/fuzz-tab-archive";

std::unique_ptr<SQLite::Database> keeper;
int runs = 0;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A fresh archive now and then keeps memory bounded over long runs.
  if (!keeper || ++runs % 256 == 0) {
    keeper.reset();
    keeper = std::make_unique<SQLite::Database>(ARCHIVE, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 0, "memdb");
  }
  const tabfinch::Instant received = tabfinch::now_utc();
  tabfinch::SnapshotStore store = [&](const nlohmann::json& message) {
    return tabfinch::record_snapshot_at(message, ARCHIVE, received, "memdb");
  };
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream out;
  int status = tabfinch::run_host_loop(in, out, store);
  check(status >= 0 && status <= 3);

  // Every reply is framed, compact JSON and within the size limit.
  const std::string replies = out.str();
  std::size_t at = 0;
  while (at < replies.size()) {
    check(replies.size() - at >= 4);
    auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(replies[at + k])); };
    std::uint32_t length = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    check(length > 0 && length <= tabfinch::MAX_MESSAGE_BYTES && at + 4 + length <= replies.size());
    nlohmann::json reply = nlohmann::json::parse(replies.substr(at + 4, length));
    check(reply.is_object() && (reply["status"] == "ok" || reply["status"] == "error"));
    at += 4 + length;
  }
  return 0;
}
