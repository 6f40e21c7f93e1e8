// Prints the windows of a profile's newest Session file as the program's own
// session reader gives them, for the end-to-end test of restoring as it was:
//
//   session_windows PROFILE_FOLDER ADDRESS_PREFIX
//
// One JSON line: the windows in the order the browser made them (by window
// id), each the list of its tabs in order as [name, pinned, group], where
// name is the address without the prefix and ".html", and group is absent
// (null) or [title, colour]. Tabs of other addresses are left out, and so are
// windows that keep none.
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sources/sessions.h"
#include "support/time.h"

namespace fs = std::filesystem;
using namespace tabfinch;

namespace {

// The number after "Session_", or -1 for any other name.
std::int64_t session_number(const fs::path& file) {
  const std::string name = file.filename().string();
  const std::string prefix = "Session_";
  if (name.rfind(prefix, 0) != 0) return -1;
  std::int64_t n = -1;
  auto [end, error] = std::from_chars(name.data() + prefix.size(), name.data() + name.size(), n);
  return error == std::errc{} && end == name.data() + name.size() ? n : -1;
}

// The window id at the end of a place's window key ("...#window:ID").
std::int64_t window_number(const std::string& key) {
  const std::string marker = "#window:";
  auto at = key.rfind(marker);
  if (at == std::string::npos) return -1;
  std::int64_t n = -1;
  std::from_chars(key.data() + at + marker.size(), key.data() + key.size(), n);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: session_windows PROFILE_FOLDER ADDRESS_PREFIX\n";
    return 2;
  }
  const fs::path sessions = fs::path(argv[1]) / "Sessions";
  const std::string prefix = argv[2];
  fs::path newest;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(sessions, ec)) {
    if (entry.is_regular_file() && session_number(entry.path()) > session_number(newest)) {
      newest = entry.path();
    }
  }
  if (newest.empty()) {
    std::cerr << "no Session file in " << sessions << "\n";
    return 1;
  }
  std::cerr << "reading " << newest << "\n";

  // window id -> tab index -> tab
  std::map<std::int64_t, std::map<int, nlohmann::json>> windows;
  for (const SessionEntry& e : read_session_file(newest, instant_from_micros(0))) {
    if (e.url.rfind(prefix, 0) != 0) continue;
    if (!e.place) {
      std::cerr << "no window facts for " << e.url << "\n";
      return 1;
    }
    std::string name = e.url.substr(prefix.size());
    if (name.size() > 5 && name.ends_with(".html")) name.resize(name.size() - 5);
    nlohmann::json tab = nlohmann::json::array({name, e.place->pinned, nullptr});
    if (e.place->group) tab[2] = nlohmann::json::array({e.place->group->title, e.place->group->colour});
    auto& tabs = windows[window_number(e.place->window)];
    if (!tabs.emplace(e.place->index, tab).second) {
      std::cerr << "two tabs at index " << e.place->index << " of " << e.place->window << "\n";
      return 1;
    }
  }
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [id, tabs] : windows) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [index, tab] : tabs) list.push_back(tab);
    out.push_back(list);
  }
  std::cout << out.dump() << "\n";
  return 0;
}
