// An HTTP server on 127.0.0.1 that records every request it receives (the
// request line and headers) and answers by path: a status of choice, Basic
// authentication, and requests in a proxy's absolute form. Also a TLS server
// with a self-signed certificate made for the test by openssl.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackServer.h"
#include "tests/support/Runner.h"

namespace vornesk::testing {

struct RecordedResponse {
  int status = 200;
  std::string reason = "OK";
  std::string contentType = "text/html; charset=utf-8";
  std::string body;
  // "user:password" that Basic authentication must give, or none.
  std::optional<std::string> basicAuth;
};

inline RecordedResponse Reply(std::string body,
                              std::string contentType = "text/html; charset=utf-8") {
  RecordedResponse response;
  response.body = std::move(body);
  response.contentType = std::move(contentType);
  return response;
}

class RecordingServer {
 public:
  void Route(const std::string& path, RecordedResponse response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
  }
  int Port() const { return server_.Port(); }

  // Each request's head as received: the request line, then the headers.
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // The head of the first request for `path` (the path of an absolute-form
  // target counts), or "".
  std::string RequestFor(const std::string& path) const {
    std::lock_guard lock(mutex_);
    for (const std::string& head : requests_)
      if (PathOf(head) == path) return head;
    return "";
  }

  static std::string Base64(const std::string& text) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
      const unsigned n = static_cast<unsigned char>(text[i]) << 16 |
                         static_cast<unsigned char>(text[i + 1]) << 8 |
                         static_cast<unsigned char>(text[i + 2]);
      out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], kDigits[n & 63]};
    }
    if (i + 1 == text.size()) {
      const unsigned n = static_cast<unsigned char>(text[i]) << 16;
      out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == text.size()) {
      const unsigned n =
          static_cast<unsigned char>(text[i]) << 16 | static_cast<unsigned char>(text[i + 1]) << 8;
      out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], '='};
    }
    return out;
  }

 private:
  // The path of the request line's target, without the query; an
  // absolute-form target (sent to a proxy) loses its scheme and host.
  static std::string PathOf(const std::string& head) {
    const auto space = head.find(' ');
    if (space == std::string::npos) return "";
    std::string target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    if (const auto scheme = target.find("://"); scheme != std::string::npos) {
      const auto slash = target.find('/', scheme + 3);
      target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    return target.substr(0, target.find('?'));
  }

  static std::string Header(const std::string& head, const std::string& name) {
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
      const std::size_t end = head.find("\r\n", at + 2);
      const std::string line = head.substr(at + 2, end - at - 2);
      const auto colon = line.find(':');
      if (colon != std::string::npos &&
          strcasecmp(line.substr(0, colon).c_str(), name.c_str()) == 0)
        return line.substr(line.find_first_not_of(' ', colon + 1));
      at = end;
    }
    return "";
  }

  void Answer(int connection) {
    const std::string request = server_.ReadRequest(connection);
    if (request.empty()) {
      close(connection);
      return;
    }
    const std::string head = request.substr(0, request.find("\r\n\r\n"));
    RecordedResponse response;
    response.status = 404;
    response.reason = "Not Found";
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(head);
      if (const auto route = routes_.find(PathOf(head)); route != routes_.end())
        response = route->second;
    }
    std::string extra;
    if (response.basicAuth &&
        Header(head, "Authorization") != "Basic " + Base64(*response.basicAuth)) {
      response = Reply("<body style=\"background: rgb(255, 0, 0)\">Unauthorized</body>");
      response.status = 401;
      response.reason = "Unauthorized";
      extra = "WWW-Authenticate: Basic realm=\"test\"\r\n";
    }
    const std::string whole =
        "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason +
        "\r\nContent-Type: " + response.contentType +
        "\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\n" + extra +
        "Cache-Control: no-store\r\nConnection: close\r\n\r\n" + response.body;
    server_.SendAll(connection, whole);
    close(connection);
  }

  mutable std::mutex mutex_;
  std::map<std::string, RecordedResponse> routes_;
  std::vector<std::string> requests_;
  // Last, so that its threads are joined before the routes and records go.
  LoopbackServer server_{[this](int connection) { Answer(connection); }};
};

// `openssl s_server` serving the files of a folder over TLS on 127.0.0.1,
// with a self-signed certificate for 127.0.0.1 made on the spot. The process
// is ended and reaped when the object goes.
class TlsServer {
 public:
  // `folder` holds the pages; the key and certificate are made in `keys`.
  TlsServer(const std::filesystem::path& folder, const std::filesystem::path& keys) {
    const std::string key = (keys / "key.pem").string();
    const std::string certificate = (keys / "certificate.pem").string();
    RunOptions quiet;
    quiet.directory = keys.string();
    const RunResult made =
        RunProgram("/usr/bin/openssl",
                   {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", certificate, "-days", "1", "-subj",
                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                   quiet);
    if (made.exitCode != 0) return;
    const std::string log = (keys / "server.log").string();
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      if (chdir(folder.c_str()) != 0) _exit(126);
      execl("/usr/bin/openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
            certificate.c_str(), "-key", key.c_str(), "-WWW", static_cast<char*>(nullptr));
      _exit(127);
    }
    // It says where it listens once it does.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (port_ == 0 && std::chrono::steady_clock::now() < until) {
      const std::string said = ReadText(log);
      if (const auto at = said.find("ACCEPT 127.0.0.1:");
          at != std::string::npos && said.find('\n', at) != std::string::npos)
        port_ = std::stoi(said.substr(at + 17));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  ~TlsServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int Port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace vornesk::testing
