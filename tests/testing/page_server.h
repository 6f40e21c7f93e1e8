#pragma once
// A small HTTP server on 127.0.0.1 for tests with a real browser: one thread
// per connection, every request recorded with its Cookie header.
//   /page/<name>  a page: left half yellow, right half blue (a first screen
//                 of two colours), titled <name>
//   /cookie       sets the cookie "visited=yes" and loads /pixel
//   /pixel        a tiny image
//   /hang         a page whose image (/never) is never answered, so it
//                 never finishes loading
//   /alert        a page of /page/'s colours that shows an alert while loading
//   /web/<ms>/<name>       answered after <ms> milliseconds, as real sites
//                          are: /page/'s colours under a heading <name>
//   /web-hang/<ms>/<name>  the same, with an image that never arrives, so
//                          it paints but never finishes loading
//   /blank-hang   a page that paints nothing and never finishes loading
//   /unsafe-redirect  a redirect to a file: address, which browsers refuse
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tabfinch::test {

class PageServer {
 public:
  struct Request {
    std::string path;
    std::string cookie;  // the Cookie header, empty when none
  };

  PageServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~PageServer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    released_.notify_all();
    acceptor_.join();
    for (std::thread& connection : connections_) connection.join();
    close(listener_);
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void accept_loop() {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
      }
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) continue;
      int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      connections_.emplace_back([this, client] { serve(client); });
    }
  }

  static std::string header(const std::string& request, const std::string& name) {
    std::size_t at = 0;
    while ((at = request.find("\r\n", at)) != std::string::npos) {
      at += 2;
      if (request.compare(at, name.size() + 1, name + ":") == 0) {
        std::size_t begin = request.find_first_not_of(' ', at + name.size() + 1);
        std::size_t end = request.find("\r\n", begin);
        return request.substr(begin, end - begin);
      }
    }
    return {};
  }

  void serve(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t got = recv(client, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    std::size_t path_begin = request.find(' ') + 1;
    std::string path = request.substr(path_begin, request.find(' ', path_begin) - path_begin);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back({path, header(request, "Cookie")});
    }
    std::string type = "text/html; charset=utf-8";
    std::string extra;
    std::string body;
    if (path == "/never") {
      // Held open without an answer until the server stops.
      std::unique_lock<std::mutex> lock(mutex_);
      released_.wait(lock, [this] { return stopping_; });
      close(client);
      return;
    }
    const bool web = path.rfind("/web/", 0) == 0;
    const bool web_hang = path.rfind("/web-hang/", 0) == 0;
    if (web || web_hang) {
      // "/web/<ms>/<name>": the delay, then the page.
      const std::string rest = path.substr(web ? 5 : 10);
      const std::size_t slash = rest.find('/');
      const long delay = std::strtol(rest.substr(0, slash).c_str(), nullptr, 10);
      const std::string name = slash == std::string::npos ? rest : rest.substr(slash + 1);
      {
        std::unique_lock<std::mutex> lock(mutex_);
        released_.wait_for(lock, std::chrono::milliseconds(std::clamp(delay, 0L, 60000L)),
                           [this] { return stopping_; });
      }
      body = "<!doctype html><html><head><title>" + name +
             "</title></head><body style=\"margin:0;background:#1a73e8\">"
             "<div style=\"width:480px;height:2000px;background:#f4b400\">"
             "<h1 style=\"margin:0;font:20px sans-serif\">" + name + "</h1></div>" +
             (web_hang ? "<img src=\"/never\">" : "") + "</body></html>";
    } else if (path == "/blank-hang") {
      body = "<!doctype html><title>blank</title><img src=\"/never\">";
    } else if (path == "/unsafe-redirect") {
      std::string response =
          "HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\nContent-Length: 0\r\n"
          "Connection: close\r\n\r\n";
      send(client, response.data(), response.size(), MSG_NOSIGNAL);
      close(client);
      return;
    } else if (path.rfind("/page/", 0) == 0) {
      body = "<!doctype html><html><head><title>" + path.substr(6) +
             "</title></head><body style=\"margin:0;background:#1a73e8\">"
             "<div style=\"width:480px;height:2000px;background:#f4b400\"></div></body></html>";
    } else if (path == "/cookie") {
      extra = "Set-Cookie: visited=yes; Path=/; Max-Age=3600\r\n";
      body = "<!doctype html><title>cookie</title><img src=\"/pixel\">";
    } else if (path == "/pixel") {
      type = "image/svg+xml";
      body = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"/>";
    } else if (path == "/alert") {
      body =
          "<!doctype html><html><head><title>alert</title></head>"
          "<body style=\"margin:0;background:#1a73e8\">"
          "<div style=\"width:480px;height:2000px;background:#f4b400\"></div>"
          "<script>alert('hello'); confirm('sure?');</script></body></html>";
    } else if (path == "/hang") {
      body = "<!doctype html><title>hang</title><p>loading<img src=\"/never\">";
    } else {
      body = "<!doctype html><title>other</title>";
    }
    std::string response =
        "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\n" + extra +
        "Cache-Control: no-store\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    send(client, response.data(), response.size(), MSG_NOSIGNAL);
    close(client);
  }

  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::vector<Request> requests_;
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // touched by the acceptor only, then joined
};

}  // namespace tabfinch::test
