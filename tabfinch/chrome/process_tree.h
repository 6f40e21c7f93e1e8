#pragma once
// A started program and the processes it starts in turn, ended together;
// optionally with a debugging pipe to it. The platform units give the
// handles (a process group elsewhere, a job object on Windows).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tabfinch {

// A started program together with every process it starts in turn: its own
// process group, or a job object on Windows that also ends the tree when this
// program ends. Optionally a debugging pipe: the program reads messages on its
// descriptor 3 and writes on its descriptor 4 (C runtime descriptors handed
// over in the startup information on Windows).
class ProcessTree {
 public:
  struct Handles;
  explicit ProcessTree(std::unique_ptr<Handles> handles);
  // Ends the tree (if still running) and closes the pipe.
  ~ProcessTree();
  ProcessTree(const ProcessTree&) = delete;
  ProcessTree& operator=(const ProcessTree&) = delete;

  // The first process's id; elsewhere also the id of the tree's process group.
  [[nodiscard]] std::int64_t process_id() const;
  // Ends every process of the tree and waits up to `wait` until none runs
  // any more; a blocked read_pipe then returns 0. Safe from any thread and
  // more than once.
  void end(std::chrono::milliseconds wait = std::chrono::seconds(3));
  // True while a process of the tree may still run.
  [[nodiscard]] bool running() const;
  // Blocks until the program writes; the bytes read, 0 once the pipe is
  // closed (or failed, or there is none). One reader at a time.
  std::size_t read_pipe(char* buffer, std::size_t capacity);
  // Writes all of `bytes`; false when the pipe is closed. One writer at a time.
  [[nodiscard]] bool write_pipe(std::string_view bytes);

 private:
  std::unique_ptr<Handles> handles_;
};

// Starts `argv[0]` with the arguments `argv` as a new process tree (no shell,
// output discarded, no handles inherited but the pipe's). OsError when it
// cannot start.
std::unique_ptr<ProcessTree> start_process_tree(const std::vector<std::string>& argv,
                                                bool debugging_pipe = false);
#ifndef _WIN32
// The same, with the variables of `environment` set in the program's
// environment over this process's own (a Linux browser's XDG folders; a
// Windows browser takes its folders from the system, not the environment).
std::unique_ptr<ProcessTree> start_process_tree(
    const std::vector<std::string>& argv, bool debugging_pipe,
    const std::vector<std::pair<std::string, std::string>>& environment);
#endif

}  // namespace tabfinch
