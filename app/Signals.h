// SIGINT, SIGTERM, SIGHUP and SIGQUIT as events of the program's event loop:
// the handler only writes the signal's number into a pipe, and the loop reads
// it and ends the run in order (browser closed, processes reaped, profile
// removed). Once everything is cleaned up, EndBySignal() ends the program by
// the same signal, so that whoever started it sees the interruption.
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace vornesk {

class TSignalPipe {
 public:
  explicit TSignalPipe(std::function<void(int signal)> onSignal);
  ~TSignalPipe();

  TSignalPipe(const TSignalPipe&) = delete;
  TSignalPipe& operator=(const TSignalPipe&) = delete;

 private:
  std::function<void(int)> onSignal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

// The first interrupting signal of the run, or else one that came after the
// event loop had ended. When there is one, the destructor says "interrupted"
// on standard error (unless there was none at start) and ends the program by
// that signal at its default disposition: declare it before everything that
// cleans up.
class TInterruption {
 public:
  TInterruption();
  ~TInterruption();

  TInterruption(const TInterruption&) = delete;
  TInterruption& operator=(const TInterruption&) = delete;

  void Record(int signal) {
    if (signal_ == 0) signal_ = signal;
  }

 private:
  bool hasStderr_;
  int signal_ = 0;
};

}  // namespace vornesk
