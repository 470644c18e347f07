// A gate the test holds: an answer of the test server that waits on it goes
// out only once the test releases it, so that a race the test wants to see
// is made to happen instead of hoped for. The server closes its gates when
// it ends, so that a gate never released holds nothing up.
#pragma once

#include <condition_variable>
#include <mutex>

namespace vornesk::testing {

class Gate {
 public:
  // Lets every answer waiting through, and every later one at once.
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

  // Waits until the gate is released (true) or closed (false).
  bool Pass() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return released_ || closed_; });
    return released_;
  }

  // Those waiting, and any that come later, give up without an answer.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  bool closed_ = false;
};

}  // namespace vornesk::testing
