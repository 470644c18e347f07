// A small HTTP server on 127.0.0.1 for the end-to-end tests: fixed answers
// by path, optionally late, never, or only once the test releases them; and
// the requests it has had, for a test to wait on instead of sleeping.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/Gate.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/WaitFor.h"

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
  // Answered only once a request for this path has come: the page itself
  // says when (after something the server cannot see, such as a local fetch).
  std::string after{};
};

class TestServer {
 public:
  TestServer() = default;
  // Answers still held give up, so that the server's threads end.
  ~TestServer() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (Gate& gate : gates_) gate.Close();
    arrived_.notify_all();
  }

  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  void Route(const std::string& path, Response response) {
    std::lock_guard lock(mutex_);
    routes_[path] = {std::move(response), nullptr};
  }

  // Routes `path` to `response`, answered only once the returned gate is
  // released; it lives as long as the server.
  Gate& Hold(const std::string& path, Response response) {
    std::lock_guard lock(mutex_);
    Gate& gate = gates_.emplace_back();
    if (closing_) gate.Close();
    routes_[path] = {std::move(response), &gate};
    return gate;
  }

  // How many requests for `path` have come (whether answered or not).
  int Requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = requests_.find(path);
    return found == requests_.end() ? 0 : found->second;
  }

  // Waits until `count` requests for `path` have come, within `limit`;
  // returns whether they have.
  bool AwaitRequests(const std::string& path, int count = 1,
                     std::chrono::milliseconds limit = kPatience) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] {
      const auto found = requests_.find(path);
      return found != requests_.end() && found->second >= count;
    });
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
    Gate* gate = nullptr;
    bool found = false;
    {
      std::unique_lock lock(mutex_);
      ++requests_[path];
      arrived_.notify_all();
      if (const auto route = routes_.find(path); route != routes_.end()) {
        response = route->second.response;
        gate = route->second.gate;
        found = true;
      }
      if (!response.after.empty()) {
        arrived_.wait(lock, [&] { return closing_ || requests_[response.after] > 0; });
        if (closing_) {
          close(connection);
          return;
        }
      }
    }
    if (gate != nullptr && !gate->Pass()) {
      close(connection);
      return;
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

  struct Routed {
    Response response;
    Gate* gate;  // one of gates_, or none
  };

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;  // a request came, or the server ends
  bool closing_ = false;
  std::map<std::string, Routed> routes_;
  std::list<Gate> gates_;  // a list, so that each stays where it is
  std::map<std::string, int> requests_;
  // Last, so that its threads are joined before the routes and gates go.
  LoopbackServer server_{[this](int connection) { Answer(connection); }};
};

}  // namespace vornesk::testing
