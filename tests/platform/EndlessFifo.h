// A FIFO that a thread of the test feeds without end, as a producer that
// never stops would: whoever opens it for reading finds data as long as it
// reads. The FIFO stays open on a reader of its own, so the feeding never
// breaks the pipe; it waits for room instead, and ends with the object.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace vornesk::testing {

class EndlessFifo {
 public:
  explicit EndlessFifo(std::string path, char byte = 'x') : path_(std::move(path)) {
    mkfifo(path_.c_str(), 0600);
    keeper_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    thread_ = std::thread([this, byte] {
      const std::string chunk(65536, byte);
      while (!stop_) {
        if (write(writer_, chunk.data(), chunk.size()) > 0) continue;
        pollfd room{writer_, POLLOUT, 0};
        poll(&room, 1, 20);
      }
    });
  }
  ~EndlessFifo() {
    stop_ = true;
    thread_.join();
    close(writer_);
    close(keeper_);
    unlink(path_.c_str());
  }
  EndlessFifo(const EndlessFifo&) = delete;
  EndlessFifo& operator=(const EndlessFifo&) = delete;

  const std::string& Path() const { return path_; }
  bool Ready() const { return keeper_ >= 0 && writer_ >= 0; }

 private:
  std::string path_;
  int keeper_ = -1;
  int writer_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vornesk::testing
