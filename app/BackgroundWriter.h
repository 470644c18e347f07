// Encodes and writes the captures of a batch on threads of its own, so that
// the event loop goes on with the next pages meanwhile. Each write's outcome
// comes back on the loop. Stopping drops the writes not begun and stops the
// ones under way at their next block, which leaves nothing at their paths;
// a write that had ended is still reported, so that every file written has
// its outcome.
#pragma once

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Output.h"
#include "platform/Bitmap.h"

namespace vornesk {

class TGuardian;

class TBackgroundWriter {
 public:
  // Null when the file was written, else why not.
  using TDone = std::function<void(std::exception_ptr)>;

  // At most `threads` writes run at once; threads start as work comes.
  explicit TBackgroundWriter(int threads);
  // Stops and waits for the threads, reporting nothing: what the callbacks
  // refer to may be gone by then.
  ~TBackgroundWriter();

  TBackgroundWriter(const TBackgroundWriter&) = delete;
  TBackgroundWriter& operator=(const TBackgroundWriter&) = delete;

  // From the loop: writes `capture` to the target (a file; its format not
  // Unsupported), then `done` on the loop, unless stopped first.
  void Write(TBitmap capture, TOutputTarget target, TGuardian* guardian, TDone done);
  // The same, opaque.
  void Write(TBitmap capture, std::string path, TImageFormat format, int quality,
             TGuardian* guardian, TDone done) {
    Write(std::move(capture), {std::move(path), format, quality}, guardian, std::move(done));
  }
  // From the loop: writes given and not yet reported.
  int Pending() const { return pending_; }
  // From the loop: drops the writes not begun and stops those under way,
  // waits until no thread writes any more, then reports the writes that
  // ended by themselves (written or failed) and none after that.
  void Stop();

 private:
  struct TTask {
    TBitmap capture;
    TOutputTarget target;
    TGuardian* guardian;
    TDone done;
  };
  // A write that has ended, waiting to be reported on the loop.
  struct TOutcome {
    TDone done;
    std::exception_ptr failure;
    bool cutShort;  // stopped: not the outcome of the write itself
  };
  void Work();
  // Drops the writes not begun, stops those under way and waits for the
  // threads.
  void Halt();
  // From the loop: reports the outcomes that have come in.
  void Deliver();

  const int most_;
  int pending_ = 0;
  QObject loop_;  // lives on the loop's thread: outcomes are delivered there
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<TTask> tasks_;        // under mutex_
  std::deque<TOutcome> finished_;  // under mutex_
  int idle_ = 0;                   // threads waiting for a task, under mutex_
  bool stopping_ = false;          // under mutex_
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace vornesk
