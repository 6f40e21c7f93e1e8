// The native host loop over arbitrary input bytes: framing, UTF-8, JSON and the
// snapshot rules, stored in an in-memory archive, and the restore page's
// messages against a plan folder of the fuzzer's own (a fresh temporary
// folder, never the user's data folder). The same bytes also stand in for a
// plan file that another program planted there: what is taken from it holds
// only http(s) addresses and stays within the limits.
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include <filesystem>
#include <cctype>
#include <fstream>

#include <unistd.h>

#include "archive/native_host_internal.h"
#include "archive/restore_plan.h"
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

// Removed again when the fuzzer exits.
struct PlanFolder {
  PlanFolder() {
    char name[] = "/tmp/fuzz-restore-plans-XXXXXX";
    check(mkdtemp(name) != nullptr);
    path = name;
  }
  ~PlanFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

const std::filesystem::path& plan_folder() {
  static const PlanFolder folder;
  return folder.path;
}

bool web_address(const std::string& url) {
  std::string head = url.substr(0, 6);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head.rfind("http:", 0) == 0 || head.rfind("https:", 0) == 0;
}

// The input as a planted plan file, written now (so not expired).
void take_planted(const std::uint8_t* data, std::size_t size) {
  const std::string id(32, 'f');
  const std::filesystem::path file = plan_folder() / (id + ".json");
  std::string text(reinterpret_cast<const char*>(data), size);
  // Seeds hold a "written" of 0: put in the present so that the rest is read.
  const std::string now = std::to_string(tabfinch::micros_since_epoch(tabfinch::now_utc()) / 1000);
  for (std::size_t at = text.find("\"written\":0"); at != std::string::npos;
       at = text.find("\"written\":0", at + 1)) {
    text.replace(at + 10, 1, now);
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  std::optional<tabfinch::RestorePlan> plan = tabfinch::take_restore_plan(id, plan_folder());
  if (plan) {
    check(plan->windows.size() <= tabfinch::MAX_PLAN_WINDOWS);
    std::size_t tabs = 0;
    for (const tabfinch::PlanWindow& window : plan->windows) {
      check(!window.tabs.empty());
      for (const tabfinch::PlanTab& tab : window.tabs) {
        check(tabfinch::is_web_address(tab.url) && web_address(tab.url));
        ++tabs;
      }
    }
    check(tabs <= tabfinch::MAX_PLAN_TABS);
    // Taken once only.
    check(!tabfinch::take_restore_plan(id, plan_folder()));
  }
  tabfinch::discard_restore_plan(id, plan_folder());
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
  int status = tabfinch::run_host_loop(in, out, store, plan_folder());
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
  take_planted(data, size);
  return 0;
}
