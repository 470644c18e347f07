// A browser that runs "elsewhere" for the tests: headless Chromium listening
// for DevTools on a port of 127.0.0.1, with a profile of its own; killed,
// reaped and removed with the object.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

namespace vornesk::testing {

class RemoteBrowser {
 public:
  RemoteBrowser() {
    const std::string program = "/usr/lib/chromium/chromium-headless-shell";
    std::vector<std::string> arguments = {program,
                                          "--headless",
                                          "--remote-debugging-port=0",
                                          "--remote-debugging-address=127.0.0.1",
                                          "--user-data-dir=" + profile_.Path().string(),
                                          "--disable-background-networking",
                                          "--disable-component-update",
                                          "--no-first-run",
                                          "about:blank"};
    if (geteuid() == 0) arguments.push_back("--no-sandbox");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string home = "HOME=" + profile_.Path().string();
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      const int devNull = open("/dev/null", O_RDWR);
      dup2(devNull, 0);
      dup2(devNull, 1);
      dup2(devNull, 2);
      putenv(const_cast<char*>(home.c_str()));
      execv(argv[0], argv.data());
      _exit(127);
    }
    setpgid(pid_, pid_);
    // The port it chose is in the profile once it listens.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::filesystem::path active = profile_.Path() / "DevToolsActivePort";
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream in(active);
      std::string port, path;
      if (std::getline(in, port) && std::getline(in, path) && !port.empty()) {
        port_ = std::stoi(port);
        webSocketPath_ = path;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  ~RemoteBrowser() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      // Its other processes were in its group and become ours to reap (the
      // test program is their subreaper) as they die.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < until) {
        const pid_t reaped = waitpid(-pid_, nullptr, WNOHANG);
        if (reaped > 0) continue;
        if (reaped < 0 && !GroupAlive()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }

  RemoteBrowser(const RemoteBrowser&) = delete;
  RemoteBrowser& operator=(const RemoteBrowser&) = delete;

  bool Listening() const { return port_ > 0; }
  bool Running() const {
    return pid_ > 0 && kill(pid_, 0) == 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
  }
  std::string HttpEndpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string WebSocketEndpoint() const {
    return "ws://127.0.0.1:" + std::to_string(port_) + webSocketPath_;
  }

  // The body of GET `path` from the browser's HTTP side; empty on failure.
  std::string Get(const std::string& path) const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    std::string response;
    // It may keep the connection open: read what Content-Length says, within
    // a bound.
    timeval wait{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string request =
          "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
      [[maybe_unused]] const ssize_t sent = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      char buffer[4096];
      ssize_t got;
      while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        response.append(buffer, static_cast<std::size_t>(got));
        const auto head = response.find("\r\n\r\n");
        const auto length = response.find("Content-Length:");
        if (head != std::string::npos && length != std::string::npos && length < head &&
            response.size() >= head + 4 + std::stoul(response.substr(length + 15)))
          break;
      }
    }
    close(fd);
    const auto body = response.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : response.substr(body + 4);
  }

  // How many page targets the browser has open.
  int PageCount() const {
    const std::string list = Get("/json/list");
    int count = 0;
    for (std::size_t at = 0; (at = list.find("\"type\": \"page\"", at)) != std::string::npos; ++at)
      ++count;
    return count;
  }

 private:
  // Whether any process is still in the browser's process group.
  bool GroupAlive() const {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string stat;
      try {
        std::ifstream in(entry.path() / "stat");
        stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      } catch (const std::exception&) {
        continue;  // it ended while we looked
      }
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(stat.substr(close + 1));
      std::string state, parent, group;
      fields >> state >> parent >> group;
      if (group == std::to_string(pid_)) return true;
    }
    return false;
  }

  TempDir profile_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string webSocketPath_;
};

}  // namespace vornesk::testing
