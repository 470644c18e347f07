// What the tests' HTTP servers share: a listening socket on 127.0.0.1 at a
// port the system picks, a thread that accepts connections, and a thread a
// connection that runs the server's answer. Everything is joined before the
// object goes, so declare it after what the answers use.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vornesk::testing {

// A TCP socket bound to 127.0.0.1 at a port the system picks, and that port.
inline int BindLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

class LoopbackServer {
 public:
  // `answer` gets each accepted connection, to answer and close.
  explicit LoopbackServer(std::function<void(int connection)> answer) : answer_(std::move(answer)) {
    listener_ = BindLoopback(port_);
    listen(listener_, 16);
    thread_ = std::thread([this] { Serve(); });
  }

  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    for (std::thread& connection : connections_) connection.join();
    close(listener_);
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const { return port_; }
  bool Stopping() const { return stop_; }

  // The request's head and what came with it, read until the blank line that
  // ends the head, the peer closing, or the server stopping.
  std::string ReadRequest(int connection) const {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
      pollfd waiting{connection, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) continue;
      const ssize_t got = read(connection, buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    return request;
  }

  // Sends all of `bytes` unless the peer goes or the server stops first.
  void SendAll(int connection, const std::string& bytes) const {
    std::size_t sent = 0;
    while (sent < bytes.size() && !stop_) {
      const ssize_t wrote =
          send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
  }

  // Waits up to `time`, or less when the server stops.
  void Pause(std::chrono::milliseconds time) const {
    const auto until = std::chrono::steady_clock::now() + time;
    while (!stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) continue;
      const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      connections_.emplace_back([this, connection] { answer_(connection); });
    }
  }

  std::function<void(int)> answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;  // touched by the accepting thread only until join
};

// A loopback port with nothing listening on it: connections are refused.
inline int ClosedPort() {
  int port = 0;
  close(BindLoopback(port));
  return port;
}

}  // namespace vornesk::testing
