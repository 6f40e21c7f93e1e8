#pragma once
// The scan's threads: steps that one thread would take one after the other
// (the sources of each profile, in profile order) run side by side on a few
// threads, and the scan ends as the single thread would have ended, with the
// same records or the same error.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

namespace tabfinch {

// The threads a scan uses: the hardware's, at most 4 (the reads are bound by
// one database file each, and a few profiles are the common case).
unsigned scan_threads();

// The failure that a run of the steps one after the other would have met
// first. Steps are numbered in that run's order; of the steps that failed,
// the lowest number wins, and a step after it would never have run.
class FirstFailure {
 public:
  // Whether an earlier step than `step` has failed.
  bool after_failure(std::size_t step) const {
    return first_.load(std::memory_order_acquire) < step;
  }
  void fail(std::size_t step, std::exception_ptr error);
  // Runs `work` as step `step`: not at all after an earlier failure, and a
  // failure of its own is kept rather than thrown.
  void run(std::size_t step, const std::function<void()>& work);
  // Throws the failure kept, if any.
  void rethrow() const;
  bool failed() const { return first_.load(std::memory_order_acquire) != NONE; }
  // The step of the failure kept; SIZE_MAX for none.
  std::size_t step() const { return first_.load(std::memory_order_acquire); }

 private:
  static constexpr std::size_t NONE = SIZE_MAX;
  std::atomic<std::size_t> first_{NONE};
  mutable std::mutex mutex_;
  std::exception_ptr error_;
};

// Calls work(0) .. work(count - 1), each once, on up to `threads` threads (the
// caller's among them), starting them in index order. Returns when every call
// has ended; no thread is left running. An exception that leaves `work` is
// thrown from here then (that of the lowest index), and the indices after it
// not yet started are not started. A thread that cannot be started leaves its
// share to the others.
void run_side_by_side(std::size_t count, unsigned threads,
                      const std::function<void(std::size_t)>& work);

}  // namespace tabfinch
