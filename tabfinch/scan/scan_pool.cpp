#include "scan/scan_pool.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace tabfinch {

unsigned scan_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

void FirstFailure::fail(std::size_t step, std::exception_ptr error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (step >= first_.load(std::memory_order_relaxed)) return;
  error_ = std::move(error);
  first_.store(step, std::memory_order_release);
}

void FirstFailure::run(std::size_t step, const std::function<void()>& work) {
  if (after_failure(step)) return;
  try {
    work();
  } catch (...) {
    fail(step, std::current_exception());
  }
}

void FirstFailure::rethrow() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (error_) std::rethrow_exception(error_);
}

void run_side_by_side(std::size_t count, unsigned threads,
                      const std::function<void(std::size_t)>& work) {
  FirstFailure failure;
  std::atomic<std::size_t> next{0};
  auto take_turns = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      if (failure.after_failure(i)) continue;
      failure.run(i, [&] { work(i); });
    }
  };
  std::size_t helpers = std::min<std::size_t>(threads, count) - (count > 0 && threads > 0 ? 1 : 0);
  {
    std::vector<std::jthread> pool;
    pool.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) {
      try {
        pool.emplace_back(take_turns);
      } catch (const std::system_error&) {
        break;  // the threads there are do the rest
      }
    }
    take_turns();
  }  // joins
  failure.rethrow();
}

}  // namespace tabfinch
