/*
 * Serves one fixed page over HTTP on the loopback address, whatever path is asked for, and records
 * the paths. The constructor opens the socket and starts a single thread that runs serve(), which
 * handles one connection at a time. Tests read the record through paths(), so the vector is shared
 * under mutex_.
 */
#include "testing/page_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tabfinch::test {

PageServer::PageServer(std::string page) : page_(std::move(page)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname() then reads back.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

PageServer::~PageServer() {
  stopping_ = true;
  // Wakes a thread blocked in accept4(). stopping_ is already set, so the loop then ends, and
  // closing waits for the join.
  shutdown(listener_, SHUT_RDWR);
  thread_.join();
  close(listener_);
}

std::string PageServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> PageServer::paths() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paths_;
}

void PageServer::serve() {
  while (!stopping_) {
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      ssize_t got = recv(client, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    ++requests_;
    // "GET /path HTTP/1.1"
    std::size_t start = request.find(' ');
    // For "GET /a HTTP/1.1", start is 3 and end is 6, which gives "/a".
    std::size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
    if (end != std::string::npos) {
      std::lock_guard<std::mutex> lock(mutex_);
      paths_.push_back(request.substr(start + 1, end - start - 1));
    }
    std::string response =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
        std::to_string(page_.size()) + "\r\nConnection: close\r\n\r\n" + page_;
    // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE.
    send(client, response.data(), response.size(), MSG_NOSIGNAL);
    close(client);
  }
}

}  // namespace tabfinch::test
