#include "gui/preview_queue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>

#include "gui/threads.h"

namespace tabfinch {

struct PreviewQueue::State {
  struct Task {
    std::uint64_t number;
    std::string url;
    Done done;
  };
  Capture capture;
  int workers = 1;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> tasks;
  std::set<std::uint64_t> running;
  std::uint64_t next_number = 1;
  int workers_started = 0;
  bool stopped = false;
};

namespace {

void run_worker(const std::shared_ptr<PreviewQueue::State>& state) {
  for (;;) {
    std::unique_lock<std::mutex> lock(state->mutex);
    state->wake.wait(lock, [&] { return state->stopped || !state->tasks.empty(); });
    if (state->stopped) return;
    auto task = std::move(state->tasks.front());
    state->tasks.pop_front();
    state->running.insert(task.number);
    lock.unlock();
    std::optional<std::filesystem::path> result;
    try {
      result = state->capture(task.url);
    } catch (const std::exception&) {
      result.reset();
    }
    task.done(task.number, std::move(result));
    lock.lock();
    state->running.erase(task.number);
    if (state->stopped) return;
  }
}

// Called with the lock held: a worker per queued or running task, up to the
// limit. Workers start with the tasks, so a window that never shows a tile
// never has the threads.
void start_workers(const std::shared_ptr<PreviewQueue::State>& state) {
  const std::size_t wanted = std::min<std::size_t>(
      static_cast<std::size_t>(state->workers), state->tasks.size() + state->running.size());
  while (static_cast<std::size_t>(state->workers_started) < wanted) {
    const int index = state->workers_started++;
    // A capture that runs when the window closes ends soon after (the
    // preview browser is ended at close) and cleans up after itself; queued
    // ones are cancelled.
    start_named_thread("WebPreview_" + std::to_string(index), [state] { run_worker(state); },
                       /*finish_before_exit=*/true);
  }
}

}  // namespace

PreviewQueue::PreviewQueue(Capture capture, int workers) : state_(std::make_shared<State>()) {
  state_->capture = std::move(capture);
  state_->workers = std::max(1, workers);
}

PreviewQueue::~PreviewQueue() { shutdown(); }

std::uint64_t PreviewQueue::submit(std::string url, Done done) {
  std::vector<Wanted> wanted;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const State::Task& task : state_->tasks) wanted.push_back({task.number, {}, {}});
  }
  // Only this thread changes the queue's order, so it is still the same.
  wanted.push_back({0, std::move(url), std::move(done)});
  return plan(std::move(wanted)).tasks.back();
}

PreviewQueue::Plan PreviewQueue::plan(std::vector<Wanted> wanted) {
  Plan result;
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (state_->stopped) {
    result.tasks.assign(wanted.size(), 0);
    return result;
  }
  std::unordered_map<std::uint64_t, State::Task> queued;
  for (State::Task& task : state_->tasks) queued.emplace(task.number, std::move(task));
  std::deque<State::Task> tasks;
  for (Wanted& want : wanted) {
    if (want.task != 0) {
      auto found = queued.find(want.task);
      if (found != queued.end()) {
        tasks.push_back(std::move(found->second));
        queued.erase(found);
      }
      // Otherwise it is running or done: nothing to queue.
      result.tasks.push_back(want.task);
      continue;
    }
    const std::uint64_t number = state_->next_number++;
    tasks.push_back({number, std::move(want.url), std::move(want.done)});
    result.tasks.push_back(number);
  }
  for (auto& [number, task] : queued) result.withdrawn.push_back(number);
  std::sort(result.withdrawn.begin(), result.withdrawn.end());
  state_->tasks = std::move(tasks);
  start_workers(state_);
  lock.unlock();
  state_->wake.notify_all();
  return result;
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
  return state_->tasks.size() + state_->running.size();
}

std::size_t PreviewQueue::running() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->running.size();
}

}  // namespace tabfinch
