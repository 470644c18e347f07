#include "app/ListReader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "app/Options.h"
#include "platform/Exceptions.h"
#include "platform/ReadBounded.h"

namespace vornesk {

namespace {

// Why a whole line (its line end taken off) is no list line; empty when it
// is one. Tabs are blanks; other control bytes mean the input is no text
// list. Bytes that are not UTF-8 are kept: file names need not be.
std::string Fault(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return "the line contains a NUL byte";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return "the line is not text";
  }
  return {};
}

}  // namespace

TListReader::TListReader(TFd input, std::function<void()> onLines,
                         std::function<void(const std::string&)> onEnd, TListLimits limits)
    : limits_(limits),
      input_(std::move(input)),
      wake_(eventfd(0, EFD_CLOEXEC)),
      onLines_(std::move(onLines)),
      onEnd_(std::move(onEnd)) {
  if (!wake_.Valid()) throw EOutOfResources("Cannot read the list: " + SysErrorMessage(errno));
  thread_ = std::thread([this] { Read(); });
}

TListReader::~TListReader() {
  Stop();
}

void TListReader::Stop() noexcept {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  room_.notify_all();
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wake_.Get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  input_.Reset();
}

std::optional<TListLine> TListReader::Take() {
  std::lock_guard lock(mutex_);
  if (lines_.empty()) return std::nullopt;
  TListLine line = std::move(lines_.front());
  lines_.pop_front();
  heldBytes_ -= line.text.capacity();
  room_.notify_one();
  // The end waits for the last line to be taken.
  if (lines_.empty() && ended_) PostLocked();
  return line;
}

void TListReader::Read() {
  constexpr std::size_t kChunk = std::size_t{64} << 10;
  const std::unique_ptr<char[]> chunk = std::make_unique<char[]>(kChunk);
  for (;;) {
    // Waiting in poll() rather than in read(): a stop wakes it, whatever
    // the producer does, and the descriptor's own mode (which standard
    // input shares with the shell) is left alone.
    pollfd waiting[2] = {{input_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
    if (poll(waiting, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Finish(SysErrorMessage(errno));
    }
    if (waiting[1].revents != 0) return;
    const ssize_t got = read(input_.Get(), chunk.get(), kChunk);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Finish(SysErrorMessage(errno));
    }
    if (got == 0) {
      // A last line without a line end is a line all the same.
      if ((!current_.empty() || skipping_) && !EndLine()) return;
      return Finish({});
    }
    if (!Consume(std::string_view(chunk.get(), static_cast<std::size_t>(got)))) {
      if (endless_)
        Finish("a line longer than " + SizeText(limits_.lineBytes) + " had no end within " +
               SizeText(limits_.skipBytes) + " more");
      return;
    }
  }
}

bool TListReader::Consume(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view part = bytes.substr(0, end);
    if (!skipping_) {
      // One byte more than the bound may be the CR of a CR LF line end.
      if (current_.size() + part.size() > limits_.lineBytes + 1) {
        skipping_ = true;
        skipped_ = 0;
        current_ = std::string();
        // Said at once: the line end may never come (/dev/zero).
        if (!Push({number_, {}, "the line is longer than " + SizeText(limits_.lineBytes)}))
          return false;
      } else {
        current_.append(part);
      }
    } else if ((skipped_ += part.size()) > limits_.skipBytes) {
      // Past this, what comes is no list at all: it is given up rather than
      // read for ever.
      endless_ = true;
      return false;
    }
    if (end == std::string_view::npos) return true;
    if (!EndLine()) return false;
    bytes.remove_prefix(end + 1);
  }
  return true;
}

bool TListReader::EndLine() {
  TListLine line{number_++, std::move(current_), {}};
  current_ = std::string();
  if (std::exchange(skipping_, false)) return true;
  if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  if (line.text.size() > limits_.lineBytes)
    line.error = "the line is longer than " + SizeText(limits_.lineBytes);
  else
    line.error = Fault(line.text);
  if (line.Failed()) line.text = std::string();
  return Push(std::move(line));
}

bool TListReader::Push(TListLine line) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] {
    return stopping_ || lines_.empty() ||
           (lines_.size() < limits_.aheadLines && heldBytes_ < limits_.aheadBytes);
  });
  if (stopping_) return false;
  heldBytes_ += line.text.capacity();
  lines_.push_back(std::move(line));
  PostLocked();
  return true;
}

void TListReader::Finish(std::string error) {
  std::lock_guard lock(mutex_);
  ended_ = true;
  endError_ = std::move(error);
  PostLocked();
}

void TListReader::PostLocked() {
  if (notifying_ || stopping_) return;
  notifying_ = true;
  // Queued to an object of the loop's thread: once the reader is gone, Qt
  // drops what was not delivered.
  QMetaObject::invokeMethod(
      &loop_, [this] { Notify(); }, Qt::QueuedConnection);
}

void TListReader::Notify() {
  bool lines = false;
  bool end = false;
  std::string error;
  {
    std::lock_guard lock(mutex_);
    notifying_ = false;
    if (stopping_) return;
    lines = !lines_.empty();
    end = !lines && ended_ && !endReported_;
    if (end) {
      endReported_ = true;
      error = endError_;
    }
  }
  // Through copies: the owner may end the reader from its callback.
  if (lines) {
    if (const auto onLines = onLines_) onLines();
  } else if (end) {
    if (const auto onEnd = onEnd_) onEnd(error);
  }
}

TFd OpenList(const std::string& source) {
  const auto unreadable = [&source](int error) {
    throw EUsageError("cannot read \"" + source + "\" for --batch: " + SysErrorMessage(error));
  };
  if (source == "-") {
    TFd input(fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!input.Valid()) unreadable(errno);
    return input;
  }
  // Without waiting for a FIFO's writer; the descriptor is the reader's
  // alone, so its mode stays as it is.
  TFd input(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!input.Valid()) unreadable(errno);
  struct stat status {};
  if (fstat(input.Get(), &status) != 0) unreadable(errno);
  if (S_ISDIR(status.st_mode)) unreadable(EISDIR);
  return input;
}

}  // namespace vornesk
