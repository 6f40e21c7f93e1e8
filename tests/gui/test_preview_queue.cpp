// The window's preview task pool on its own: order, withdrawal, the number
// at once and shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "gui/preview_queue.h"
#include "gui/threads.h"

namespace tabfinch {
namespace {

using namespace std::chrono_literals;

// Captures that wait until released, and what each task's Done saw.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> started;
  std::vector<std::pair<std::uint64_t, bool>> done;  // task, with a result
  int running = 0;
  int most = 0;
  bool released = false;

  PreviewQueue::Capture capture() {
    return [this](const std::string& url) -> std::optional<std::filesystem::path> {
      std::unique_lock<std::mutex> lock(mutex);
      started.push_back(url);
      most = std::max(most, ++running);
      changed.notify_all();
      changed.wait_for(lock, 20s, [&] { return released; });
      --running;
      return std::filesystem::path(url);
    };
  }
  PreviewQueue::Done on_done() {
    return [this](std::uint64_t task, std::optional<std::filesystem::path> result) {
      std::lock_guard<std::mutex> lock(mutex);
      done.emplace_back(task, result.has_value());
      changed.notify_all();
    };
  }
  bool wait_for(const std::function<bool()>& condition) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 20s, condition);
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// The workers end once the queue is shut down and their captures are done.
bool workers_ended() {
  for (int i = 0; i < 1000 && running_background_threads() > 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  return running_background_threads() == 0;
}

TEST(PreviewQueue, PlanReordersWithdrawsAndKeepsWhatRuns) {
  Recorder recorder;
  {
    PreviewQueue queue(recorder.capture(), 1);
    PreviewQueue::Plan first = queue.plan({{0, "a", recorder.on_done()},
                                           {0, "b", recorder.on_done()},
                                           {0, "c", recorder.on_done()}});
    ASSERT_EQ(first.tasks.size(), 3u);
    EXPECT_TRUE(first.withdrawn.empty());
    ASSERT_TRUE(recorder.wait_for([&] { return recorder.started.size() == 1; }));
    // "a" runs; now "c" first, then a new "d"; "b" is no longer wanted.
    PreviewQueue::Plan second = queue.plan({{first.tasks[0], {}, {}},
                                            {first.tasks[2], {}, {}},
                                            {0, "d", recorder.on_done()}});
    EXPECT_EQ(second.tasks[0], first.tasks[0]);
    EXPECT_EQ(second.tasks[1], first.tasks[2]);
    EXPECT_EQ(second.withdrawn, std::vector<std::uint64_t>{first.tasks[1]});
    EXPECT_EQ(queue.outstanding(), 3u);
    recorder.release();
    ASSERT_TRUE(recorder.wait_for([&] { return recorder.done.size() == 3; }));
    EXPECT_EQ(recorder.started, (std::vector<std::string>{"a", "c", "d"}));
    // The withdrawn task's Done never ran.
    for (const auto& [task, result] : recorder.done) {
      EXPECT_NE(task, first.tasks[1]);
      EXPECT_TRUE(result);
    }
  }
  EXPECT_TRUE(workers_ended());
}

TEST(PreviewQueue, RunsUpToItsNumberAtOnceAndShutdownCancelsTheRest) {
  Recorder recorder;
  PreviewQueue queue(recorder.capture(), 3);
  std::vector<PreviewQueue::Wanted> wanted;
  for (int i = 0; i < 7; ++i) wanted.push_back({0, std::to_string(i), recorder.on_done()});
  queue.plan(std::move(wanted));
  ASSERT_TRUE(recorder.wait_for([&] { return recorder.running == 3; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(queue.running(), 3u);
  queue.shutdown();
  {
    // The four not started are cancelled at once, without a result.
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.done.size(), 4u);
    for (const auto& done : recorder.done) EXPECT_FALSE(done.second);
    EXPECT_EQ(recorder.most, 3);
  }
  EXPECT_EQ(queue.plan({{0, "late", recorder.on_done()}}).tasks, std::vector<std::uint64_t>{0});
  recorder.release();
  ASSERT_TRUE(recorder.wait_for([&] { return recorder.done.size() == 7; }));
  {
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.started.size(), 3u);
  }
  EXPECT_TRUE(workers_ended());
}

}  // namespace
}  // namespace tabfinch
