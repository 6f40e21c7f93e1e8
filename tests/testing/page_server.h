#pragma once
// A small HTTP server on 127.0.0.1 for tests with a real browser: answers
// every request with one page and remembers the paths asked for.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tabfinch::test {

class PageServer {
 public:
  explicit PageServer(std::string page);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // The address of `path` (which starts with "/") on this server.
  std::string url(const std::string& path = "/page.html") const;
  int requests() const { return requests_; }
  std::vector<std::string> paths() const;

 private:
  void serve();

  std::string page_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  std::thread thread_;
};

}  // namespace tabfinch::test
