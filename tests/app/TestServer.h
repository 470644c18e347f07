// A small HTTP server on 127.0.0.1 for the end-to-end tests: fixed answers
// by path, optionally late or never.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vornesk::testing {

// The fixed answer a route gives; `Answer` takes a copy of it, so later changes to the route do
// not affect a request already being served.
struct Response {
  std::string contentType = "text/html; charset=utf-8";
  std::string body;
  // Waited out through `Pause`, so stopping the server cuts the wait short.
  std::chrono::milliseconds delay{0};
  bool hang = false;                   // accept the request and never answer
  std::string status{};                // the status line's code and text; "200 OK" when empty
  std::vector<std::string> headers{};  // further header lines, without their line ends
  bool endless = false;                // a body that never ends: `body` sent again and again
};

// Binds when constructed and serves at once from a background thread, one more thread per
// connection. Routes may be added or replaced while it runs.
class TestServer {
 public:
  TestServer() {
    // Port 0 makes the kernel choose a free port, and `getsockname` reads back which one it chose.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listener_, 16);
    thread_ = std::thread([this] { Serve(); });
  }

  // `stop_` goes first because every loop in the server threads checks it within about 100 ms;
  // then they can be joined. `thread_` is joined before `connections_` because `Serve` appends to
  // that vector, which stays fixed only once the accepting thread has ended.
  ~TestServer() {
    stop_ = true;
    thread_.join();
    for (std::thread& connection : connections_) connection.join();
    close(listener_);
  }

  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Paths match exactly and without their query; a second call for the same path replaces the
  // first answer.
  void Route(const std::string& path, Response response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
  }

  int Port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  // The 50 ms poll timeout bounds how long the loop goes without seeing `stop_`.
  void Serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) continue;
      const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      connections_.emplace_back([this, connection] { Answer(connection); });
    }
  }

  // Waits up to `time`, or less when the server stops.
  void Pause(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (!stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // Reads only up to the blank line that ends the headers; a request body is not read. A path with
  // no route gets a default `Response` with `found` false, which is a 404 with an empty body.
  void Answer(int connection) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
      pollfd waiting{connection, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) continue;
      const ssize_t got = read(connection, buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    std::string path;
    if (const auto space = request.find(' '); space != std::string::npos) {
      // The path lies between the first and second spaces, and its query is cut off, so "GET
      // /a?b=1 HTTP/1.1" gives "/a". With no second space, `find` returns npos and `substr` takes
      // the rest of the text.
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
    // The hour is never waited out while the server lives through the test; once `stop_` is set,
    // the send loop below sends nothing, so the client sees the connection close without an
    // answer.
    if (response.hang) Pause(std::chrono::hours(1));
    Pause(response.delay);
    if (response.endless) return AnswerEndlessly(connection, response);
    std::string statusLine = found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found";
    // A set `status` wins over the 200/404 choice.
    if (!response.status.empty()) statusLine = "HTTP/1.1 " + response.status;
    std::string extra;
    // Each extra header gets its own leading CRLF and comes after Content-Length.
    for (const std::string& header : response.headers) extra += "\r\n" + header;
    const std::string head = statusLine + "\r\nContent-Type: " + response.contentType +
                             "\r\nContent-Length: " + std::to_string(response.body.size()) + extra +
                             "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    const std::string whole = head + response.body;
    std::size_t sent = 0;
    // Loops because `send` may take only part of the data. `MSG_NOSIGNAL` turns a closed peer into
    // an error return instead of a SIGPIPE in the test process.
    while (sent < whole.size() && !stop_) {
      const ssize_t wrote =
          send(connection, whole.data() + sent, whole.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
    close(connection);
  }

  // A response without a length whose body goes on until the server stops.
  void AnswerEndlessly(int connection, const Response& response) {
    // The status is always 200 here, and `status` and `headers` are not used.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + response.contentType +
                             "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    bool open = send(connection, head.data(), head.size(), MSG_NOSIGNAL) > 0;
    while (open && !stop_) {
      // With an empty body, `send` returns 0, so the loop ends after the head.
      open = send(connection, response.body.data(), response.body.size(), MSG_NOSIGNAL) > 0;
      Pause(std::chrono::milliseconds(100));
    }
    close(connection);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::string, Response> routes_;
  std::thread thread_;
  // The connection threads, joined only in the destructor.
  std::vector<std::thread> connections_;  // touched by the accepting thread only until join
};

// A loopback port with nothing listening on it: connections are refused.
inline int ClosedPort() {
  // Binding to port 0 gets a free port; closing the socket leaves it with no listener.
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

}  // namespace vornesk::testing
