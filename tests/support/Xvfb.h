// A virtual X server for a test that needs a real display: started on a
// display number of the test's own (so that parallel tests do not meet),
// and ended and reaped when the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace vornesk::testing {

class Xvfb {
 public:
  static constexpr const char* kProgram = "/usr/bin/Xvfb";

  static bool Installed() { return access(kProgram, X_OK) == 0; }

  // `offset` keeps the display numbers of different tests apart.
  explicit Xvfb(int offset) : display_(100 + static_cast<int>((getpid() + offset) % 800)) {
    const std::string name = Display();
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      execl(kProgram, "Xvfb", name.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // It listens once its socket is there.
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (access(socket.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  ~Xvfb() { Stop(); }

  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // The value for DISPLAY.
  std::string Display() const { return std::string(":").append(std::to_string(display_)); }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int display_;
  pid_t pid_ = -1;
};

}  // namespace vornesk::testing
