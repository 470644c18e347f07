// A browser that runs "elsewhere" for the tests, as a user would start one:
// headless Chromium in a process group of its own, listening for DevTools on
// a port of 127.0.0.1 that it chooses, with a profile (its HOME and TMPDIR)
// of its own; killed, reaped and removed with the object.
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
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/BrowserProgram.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

extern char** environ;

namespace vornesk::testing {

class RemoteBrowser {
 public:
  // `extra` arguments go to the browser after the usual ones (a user agent
  // that tells the browsers of a pool apart, say).
  explicit RemoteBrowser(const std::vector<std::string>& extra = {}) {
    const std::string profile = profile_.Path().string();
    // Everything the child needs is made before the fork: the test program
    // runs threads.
    std::vector<std::string> arguments = {kHeadlessShell,
                                          "--headless",
                                          "--remote-debugging-port=0",
                                          "--remote-debugging-address=127.0.0.1",
                                          "--user-data-dir=" + profile,
                                          "--disable-background-networking",
                                          "--disable-component-update",
                                          "--no-first-run"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    if (geteuid() == 0) arguments.push_back("--no-sandbox");
    arguments.push_back("about:blank");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"HOME=" + profile, "TMPDIR=" + profile};
    for (char** entry = environ; *entry != nullptr; ++entry)
      if (!std::string_view(*entry).starts_with("HOME=") &&
          !std::string_view(*entry).starts_with("TMPDIR="))
        environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    // Its log is of no interest to the test.
    const int quiet = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      dup2(quiet, STDIN_FILENO);
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(quiet);
    setpgid(pid_, pid_);
    // The port it chose is in the profile once it listens.
    const std::filesystem::path active = profile_.Path() / "DevToolsActivePort";
    WaitFor([&] {
      std::ifstream in(active);
      std::string port, path;
      if (!std::getline(in, port) || !std::getline(in, path) || port.empty()) return false;
      port_ = std::stoi(port);
      webSocketPath_ = path;
      return true;
    });
  }

  ~RemoteBrowser() { Kill(); }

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

  // Sends `signal` to the browser's processes, as a user or a machine
  // shutting down would; what becomes of them is the browser's.
  void Signal(int signal) const {
    if (pid_ > 0) kill(-pid_, signal);
  }

  // Kills every process of the browser and reaps them: the test program is
  // their subreaper, so those that outlive the browser are its children too.
  void Kill() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    WaitFor([this] {
      while (waitpid(-pid_, nullptr, WNOHANG) > 0) {
      }
      return !GroupAlive();
    });
    pid_ = -1;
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
    timeval wait{30, 0};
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
      // Empty when it ended while we looked.
      const std::string stat = ReadText((entry.path() / "stat").string());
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
