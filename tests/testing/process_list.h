#pragma once
// The system's process list (Linux /proc), for checks that a browser's whole
// process tree has gone.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

namespace tabfinch::test {

// The processes that still run (zombies, which hold nothing open and are
// reaped by whoever adopted them, do not count) for which `counts(folder,
// process_group)` holds, `folder` being the process's folder below /proc.
template <typename Counts>
int live_processes(const Counts& counts) {
  int count = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] < '1' || name[0] > '9') continue;
    std::ifstream stat(it->path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    long process_group = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &parent, &process_group) != 3 ||
        state == 'Z' || state == 'X') {
      continue;
    }
    if (counts(it->path(), process_group)) ++count;
  }
  return count;
}

// Processes of process group `group` that still run.
inline int live_processes_in_group(long group) {
  return live_processes([group](const std::filesystem::path&, long process_group) {
    return process_group == group;
  });
}

// Processes still running whose command line holds `text`, such as a
// temporary profile's folder.
inline int live_processes_mentioning(const std::string& text) {
  return live_processes([&text](const std::filesystem::path& folder, long) {
    std::ifstream command(folder / "cmdline", std::ios::binary);
    std::string arguments((std::istreambuf_iterator<char>(command)), std::istreambuf_iterator<char>());
    return arguments.find(text) != std::string::npos;
  });
}

// Whether `condition` holds within `limit`, looked at every 20 ms.
inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tabfinch::test
