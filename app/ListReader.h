// The lines of a list as they arrive, from a descriptor of any kind (a file,
// a pipe or FIFO, standard input, a device), so that a batch starts on its
// first line while the producer still writes the rest. A thread of its own
// reads and hands whole lines to the event loop; it reads only a few lines
// ahead of what the owner has taken, so a producer faster than the captures
// is not read from meanwhile. One line holds at most a bound, and nothing
// beyond it is kept: an endless input (/dev/zero) costs no more memory than
// a long line.
#pragma once

#include <QObject>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/FileDescriptor.h"

namespace vornesk {

struct TListLine {
  int number = 0;     // counted from 1, every line of the input
  std::string text;   // without its line end; empty for a failed line
  std::string error;  // why the line is no list line, e.g. "the line is not text"
  bool Failed() const { return !error.empty(); }
};

struct TListLimits {
  std::size_t lineBytes = std::size_t{1} << 20;   // the longest line
  std::size_t aheadLines = 64;                    // read and not yet taken
  std::size_t aheadBytes = std::size_t{1} << 20;  // their text; one line is always let through
  // What is skipped of a line past its bound, looking for its end, before
  // the input is given up as no list (/dev/zero).
  std::size_t skipBytes = std::size_t{16} << 20;
};

class TListReader {
 public:
  // Starts reading `input` at once. From the loop of the thread that builds
  // it: `onLines` when lines are waiting to be taken, `onEnd` once, when the
  // input has ended and its last line has been taken, with an empty reason
  // at the input's end or the system's reason for a read error (the line it
  // cut short is dropped).
  TListReader(TFd input, std::function<void()> onLines,
              std::function<void(const std::string& error)> onEnd, TListLimits limits = {});
  // Stops, as Stop().
  ~TListReader();

  TListReader(const TListReader&) = delete;
  TListReader& operator=(const TListReader&) = delete;

  // From the loop: the next line read, when there is one. Taking it makes
  // room for the reading to go on.
  std::optional<TListLine> Take();

  // From the loop: stops reading at once, whatever the producer does, and
  // closes the descriptor; no callback runs after it.
  void Stop() noexcept;

 private:
  void Read();
  // Cuts `bytes` into lines; false once stopped.
  bool Consume(std::string_view bytes);
  // The line read so far has ended; false once stopped.
  bool EndLine();
  // Waits for room, then queues the line; false once stopped.
  bool Push(TListLine line);
  void Finish(std::string error);
  // Under mutex_: makes sure Notify() runs on the loop.
  void PostLocked();
  void Notify();

  const TListLimits limits_;
  TFd input_;
  TFd wake_;  // written by Stop(): ends the reading thread's wait for input
  std::function<void()> onLines_;
  std::function<void(const std::string&)> onEnd_;

  // The reading thread's own.
  std::string current_;      // the line read so far
  int number_ = 1;           // its number
  bool skipping_ = false;    // it was too long and has been reported
  std::size_t skipped_ = 0;  // bytes of it skipped since
  bool endless_ = false;     // its end did not come within the bound

  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<TListLine> lines_;  // read and not yet taken
  std::size_t heldBytes_ = 0;    // their text
  bool ended_ = false;
  std::string endError_;
  bool endReported_ = false;
  bool notifying_ = false;  // a Notify() is queued
  bool stopping_ = false;

  QObject loop_;        // lives on the loop's thread: lines are announced there
  std::thread thread_;  // last: it starts once everything above is there
};

// The list's descriptor, the reader's own: a copy of standard input for
// "-", else the file opened for reading. A FIFO is opened without waiting
// for its writer; the reader waits for its lines instead. Throws EUsageError
// when it cannot be opened.
TFd OpenList(const std::string& source);

}  // namespace vornesk
