#pragma once
// The window's preview task pool: a few worker threads ("WebPreview_0",
// "WebPreview_1", ...) that take the queued captures in queue order, several
// at once. The window keeps the queue in the order the tiles want them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tabfinch {

class PreviewQueue {
 public:
  // Takes one screenshot; an exception counts as no result.
  using Capture = std::function<std::optional<std::filesystem::path>(const std::string& url)>;
  // Runs on the worker thread when a task ends: its number and its result
  // (absent after an error or a cancellation at shutdown).
  using Done = std::function<void(std::uint64_t task, std::optional<std::filesystem::path> result)>;

  // `workers`: captures run at once (at least 1).
  explicit PreviewQueue(Capture capture, int workers = 1);
  // Shuts down without waiting.
  ~PreviewQueue();
  PreviewQueue(const PreviewQueue&) = delete;
  PreviewQueue& operator=(const PreviewQueue&) = delete;

  // Queues a capture of `url` at the end; returns the task number, or 0
  // after shutdown.
  std::uint64_t submit(std::string url, Done done);

  // One capture wanted now: a task already queued or running (`task`), or,
  // with `task` 0, a new one.
  struct Wanted {
    std::uint64_t task = 0;
    std::string url;
    Done done;
  };
  struct Plan {
    std::vector<std::uint64_t> tasks;      // the number of each wanted capture, in order
    std::vector<std::uint64_t> withdrawn;  // queued before, not wanted now; never run
  };
  // Makes the queue of captures not yet started exactly `wanted`, most
  // wanted first, in one step: the workers see no state in between. Tasks
  // already running go on. A withdrawn task's Done never runs. After
  // shutdown nothing is queued and every task number is 0.
  Plan plan(std::vector<Wanted> wanted);

  // Cancels the tasks not yet started (their Done runs with no result) and
  // lets running ones finish on their own; never waits.
  void shutdown();
  // Tasks queued or running.
  std::size_t outstanding() const;
  // Tasks running now.
  std::size_t running() const;

  // Shared with the worker threads, which may outlive the queue.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tabfinch
