#pragma once
// The window's preview task pool: one worker thread ("WebPreview_0") that runs
// captures one at a time in the order they were submitted.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tabfinch {

class PreviewQueue {
 public:
  // Takes one screenshot; an exception counts as no result.
  using Capture = std::function<std::optional<std::filesystem::path>(const std::string& url)>;
  // Runs on the worker thread when a task ends: its number and its result
  // (absent after an error or a cancellation).
  using Done = std::function<void(std::uint64_t task, std::optional<std::filesystem::path> result)>;

  explicit PreviewQueue(Capture capture);
  // Shuts down without waiting.
  ~PreviewQueue();
  PreviewQueue(const PreviewQueue&) = delete;
  PreviewQueue& operator=(const PreviewQueue&) = delete;

  // Queues a capture of `url`; returns the task number, or 0 after shutdown.
  std::uint64_t submit(std::string url, Done done);
  // Cancels the tasks not yet started (their Done runs with no result) and
  // lets a running one finish on its own; never waits.
  void shutdown();
  // Tasks queued or running.
  std::size_t outstanding() const;

  // Shared with the worker thread, which may outlive the queue.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tabfinch
