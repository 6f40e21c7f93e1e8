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

// Processes of process group `group` that still run; zombies, which hold
// nothing open and are reaped by whoever adopted them, do not count.
inline int live_processes_in_group(long group) {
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
    if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &parent, &process_group) ==
            3 &&
        process_group == group && state != 'Z' && state != 'X') {
      ++count;
    }
  }
  return count;
}

// Processes still running (zombies aside) whose command line holds `text`,
// such as a temporary profile's folder.
inline int live_processes_mentioning(const std::string& text) {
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
    if (close == std::string::npos || close + 2 >= line.size()) continue;
    const char state = line[close + 2];
    if (state == 'Z' || state == 'X') continue;
    std::ifstream command(it->path() / "cmdline", std::ios::binary);
    std::string arguments((std::istreambuf_iterator<char>(command)), std::istreambuf_iterator<char>());
    if (arguments.find(text) != std::string::npos) ++count;
  }
  return count;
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
