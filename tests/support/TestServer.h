// A small HTTP server on 127.0.0.1 for the end-to-end tests: fixed answers
// by path, optionally late or never.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/LoopbackServer.h"

namespace vornesk::testing {

struct Response {
  std::string contentType = "text/html; charset=utf-8";
  std::string body;
  std::chrono::milliseconds delay{0};
  bool hang = false;                   // accept the request and never answer
  std::string status{};                // the status line's code and text; "200 OK" when empty
  std::vector<std::string> headers{};  // further header lines, without their line ends
  bool endless = false;                // a body that never ends: `body` sent again and again
  // The body's first `splitAt` bytes go at once, the rest after `midway`.
  std::size_t splitAt = 0;
  std::chrono::milliseconds midway{0};
};

class TestServer {
 public:
  void Route(const std::string& path, Response response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
  }

  int Port() const { return server_.Port(); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
  }

 private:
  void Answer(int connection) {
    const std::string request = server_.ReadRequest(connection);
    std::string path;
    if (const auto space = request.find(' '); space != std::string::npos) {
      path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
      path = path.substr(0, path.find('?'));
    }
    Response response;
    bool found = false;
    {
      std::lock_guard lock(mutex_);
      if (const auto route = routes_.find(path); route != routes_.end()) {
        response = route->second;
        found = true;
      }
    }
    if (response.hang) server_.Pause(std::chrono::hours(1));
    server_.Pause(response.delay);
    if (response.endless) return AnswerEndlessly(connection, response);
    std::string statusLine = found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found";
    if (!response.status.empty()) statusLine = "HTTP/1.1 " + response.status;
    std::string extra;
    for (const std::string& header : response.headers) extra += "\r\n" + header;
    const std::string head = statusLine + "\r\nContent-Type: " + response.contentType +
                             "\r\nContent-Length: " + std::to_string(response.body.size()) + extra +
                             "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    const std::size_t first = std::min(response.splitAt, response.body.size());
    server_.SendAll(connection, head + response.body.substr(0, first));
    server_.Pause(response.midway);
    server_.SendAll(connection, response.body.substr(first));
    close(connection);
  }

  // A response without a length whose body goes on until the server stops.
  void AnswerEndlessly(int connection, const Response& response) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + response.contentType +
                             "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    bool open = send(connection, head.data(), head.size(), MSG_NOSIGNAL) > 0;
    while (open && !server_.Stopping()) {
      open = send(connection, response.body.data(), response.body.size(), MSG_NOSIGNAL) > 0;
      server_.Pause(std::chrono::milliseconds(100));
    }
    close(connection);
  }

  std::mutex mutex_;
  std::map<std::string, Response> routes_;
  // Last, so that its threads are joined before the routes go.
  LoopbackServer server_{[this](int connection) { Answer(connection); }};
};

}  // namespace vornesk::testing
