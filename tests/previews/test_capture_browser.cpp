// A real headless capture: Debian's chromium, reached through a small wrapper
// named like the browser the program looks for, takes a screenshot of a page
// served from 127.0.0.1. Skipped when chromium is not installed
// (scripts/install-deps.sh browser installs it).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QImage>

#include <atomic>
#include <fstream>
#include <thread>

#include "previews/previews.h"
#include "previews/png.h"
#include "support/files.h"
#include "testing/helpers.h"

namespace tabfinch {
namespace {

using test::ScopedEnv;
using test::TempFolder;

const fs::path CHROMIUM = "/usr/bin/chromium";

// Left half yellow, right half blue, over the whole first screen.
constexpr const char* PAGE =
    "<!doctype html><html><head><title>Preview test</title></head>"
    "<body style=\"margin:0;background:#1a73e8\">"
    "<div style=\"width:480px;height:2000px;background:#f4b400\"></div></body></html>";

// Answers every request on 127.0.0.1 with PAGE.
class PageServer {
 public:
  PageServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
  ~PageServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page.html"; }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stopping_) {
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      ++requests_;
      std::string body = PAGE;
      std::string response =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      send(client, response.data(), response.size(), MSG_NOSIGNAL);
      close(client);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

bool near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

TEST(RealBrowserCapture, ScreenshotOfALocalPageIsCachedAndTiled) {
  if (!fs::exists(CHROMIUM)) {
    GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh browser installs it)";
  }
  TempFolder bin, local, cache;
  // The wrapper adds what chromium needs here: no sandbox as root, and no
  // network of its own, which is closed. The capture command stays as built.
  fs::path wrapper = bin / "chrome.exe";
  std::ofstream(wrapper) << "#!/bin/sh\nexec " << CHROMIUM.string()
                         << " --no-sandbox --disable-dev-shm-usage --disable-background-networking"
                            " --disable-component-update --no-first-run \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  const char* system_path = std::getenv("PATH");
  ScopedEnv path("PATH", bin.path().string() + ":" + (system_path ? system_path : "/usr/bin:/bin"));
  ScopedEnv e1("ProgramFiles(x86)", std::nullopt), e2("ProgramFiles", std::nullopt),
      e3("LOCALAPPDATA", local.path().string());
  ASSERT_EQ(find_preview_browser(), wrapper);

  PageServer server;
  // A generous time-out: a loaded machine starts chromium slowly.
  std::optional<fs::path> shot = capture_preview(server.url(), cache.path(), 90.0);
  ASSERT_TRUE(shot.has_value()) << "no screenshot of " << server.url();
  EXPECT_EQ(*shot, preview_cache_path(server.url(), cache.path()));
  EXPECT_GT(server.requests(), 0);
  // No check of "work" here: chromium goes on writing to its profile for a
  // moment after the screenshot, and the next capture sweeps what it left.
  EXPECT_EQ(cached_preview(server.url(), cache.path()), shot);

  QImage screenshot(QString::fromStdString(shot->string()));
  ASSERT_FALSE(screenshot.isNull());
  EXPECT_EQ(screenshot.size(), QSize(VIEWPORT_WIDTH, VIEWPORT_HEIGHT));
  // The browser's own PNG is of the form the fast decoder takes.
  EXPECT_TRUE(decode_png_fast(read_file(*shot)));

  const fs::path out = fs::current_path() / "preview-pictures";
  fs::create_directories(out);
  screenshot.save(QString::fromStdString((out / "chromium-960x600.png").string()), "PNG");
  for (bool selected : {true, false}) {
    QImage tile = tile_image(*shot, 266, 150, selected);
    ASSERT_EQ(tile.size(), QSize(266, 150));
    tile.save(QString::fromStdString((out / (std::string("chromium-266x150-") +
                                             (selected ? "chosen" : "excluded") + ".png"))
                                         .string()),
              "PNG");
    if (selected) {
      EXPECT_TRUE(near(tile.pixel(40, 20), qRgb(0xf4, 0xb4, 0x00), 6));
      EXPECT_TRUE(near(tile.pixel(226, 130), qRgb(0x1a, 0x73, 0xe8), 6));
    }
  }
}

}  // namespace
}  // namespace tabfinch
