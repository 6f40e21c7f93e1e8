#pragma once
// Background threads of the window and the way they hand results back to the
// GUI thread.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QObject;

namespace tabfinch {

// Runs `work` on a new detached thread whose system name is `name` (cut to
// the platform's limit). Unless `finish_before_exit`, the thread never keeps
// the process alive.
void start_named_thread(std::string name, std::function<void()> work,
                        bool finish_before_exit = false);

// Number of threads started by start_named_thread that are still running.
int running_background_threads();
// Waits up to `limit` for the threads started with `finish_before_exit` to
// end; true when none runs any more.
bool wait_for_finishing_threads(std::chrono::milliseconds limit);

// A call posted from any thread to run on the GUI thread, in posting order,
// while `target` exists. close() (on the GUI thread, before the target goes)
// makes every later post a silent no-op.
class GuiPort {
 public:
  explicit GuiPort(QObject* target) : target_(target) {}
  bool post(std::function<void()> call);
  void close();

 private:
  std::mutex mutex_;
  QObject* target_;
};

using GuiPortPtr = std::shared_ptr<GuiPort>;

}  // namespace tabfinch
