#include "gui/preview_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "gui/threads.h"

namespace tabfinch {

struct PreviewQueue::State {
  struct Task {
    std::uint64_t number;
    std::string url;
    Done done;
  };
  Capture capture;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> tasks;
  std::uint64_t next_number = 1;
  bool worker_started = false;
  bool running_task = false;
  bool stopped = false;
};

namespace {

void run_worker(const std::shared_ptr<PreviewQueue::State>& state) {
  for (;;) {
    std::unique_lock<std::mutex> lock(state->mutex);
    state->wake.wait(lock, [&] { return state->stopped || !state->tasks.empty(); });
    if (state->tasks.empty()) return;  // stopped and drained
    auto task = std::move(state->tasks.front());
    state->tasks.pop_front();
    state->running_task = true;
    lock.unlock();
    std::optional<std::filesystem::path> result;
    try {
      result = state->capture(task.url);
    } catch (const std::exception&) {
      result.reset();
    }
    task.done(task.number, std::move(result));
    lock.lock();
    state->running_task = false;
    if (state->stopped) return;
  }
}

}  // namespace

PreviewQueue::PreviewQueue(Capture capture) : state_(std::make_shared<State>()) {
  state_->capture = std::move(capture);
}

PreviewQueue::~PreviewQueue() { shutdown(); }

std::uint64_t PreviewQueue::submit(std::string url, Done done) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (state_->stopped) return 0;
  std::uint64_t number = state_->next_number++;
  state_->tasks.push_back({number, std::move(url), std::move(done)});
  if (!state_->worker_started) {
    // The worker starts with the first task, so a window that never shows a
    // tile never has the thread.
    state_->worker_started = true;
    // A capture that runs when the window closes may finish (its browser and
    // temporary profile are cleaned up by it); queued ones are cancelled.
    start_named_thread("WebPreview_0", [state = state_] { run_worker(state); },
                       /*finish_before_exit=*/true);
  }
  lock.unlock();
  state_->wake.notify_one();
  return number;
}

void PreviewQueue::shutdown() {
  std::deque<State::Task> cancelled;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopped) return;
    state_->stopped = true;
    cancelled.swap(state_->tasks);
  }
  state_->wake.notify_all();
  for (auto& task : cancelled) task.done(task.number, std::nullopt);
}

std::size_t PreviewQueue::outstanding() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->tasks.size() + (state_->running_task ? 1 : 0);
}

}  // namespace tabfinch
