#include "browser/PipeTransport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vornesk {

namespace {

void MakeNonBlocking(int fd) {
  if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

TPipeTransport::TPipeTransport(TFd commands, TFd events)
    : commands_(std::move(commands)), events_(std::move(events)) {
  MakeNonBlocking(commands_.Get());
  MakeNonBlocking(events_.Get());
  reader_ = std::make_unique<QSocketNotifier>(events_.Get(), QSocketNotifier::Read);
  QObject::connect(reader_.get(), &QSocketNotifier::activated, [this] { OnReadable(); });
  writer_ = std::make_unique<QSocketNotifier>(commands_.Get(), QSocketNotifier::Write);
  writer_->setEnabled(false);
  QObject::connect(writer_.get(), &QSocketNotifier::activated, [this] { OnWritable(); });
}

TPipeTransport::~TPipeTransport() {
  Close();
}

void TPipeTransport::Send(const QByteArray& message) {
  if (closed_) return;
  const bool wasIdle = outgoing_.empty();
  outgoing_.append(message.constData(), static_cast<std::size_t>(message.size()));
  outgoing_.push_back('\0');
  // Most messages fit the pipe at once; only what is left waits for the loop.
  if (wasIdle) OnWritable();
}

void TPipeTransport::OnWritable() {
  std::size_t written = 0;
  while (written < outgoing_.size()) {
    const ssize_t got =
        write(commands_.Get(), outgoing_.data() + written, outgoing_.size() - written);
    if (got > 0) {
      written += static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    outgoing_.clear();
    return Fail("The browser ended unexpectedly");
  }
  outgoing_.erase(0, written);
  if (writer_) writer_->setEnabled(!outgoing_.empty());
}

void TPipeTransport::OnReadable() {
  bool ended = false;
  constexpr std::size_t kChunk = std::size_t{1} << 18;
  for (;;) {
    const std::size_t used = incoming_.size();
    incoming_.resize(used + kChunk);
    const ssize_t got = read(events_.Get(), incoming_.data() + used, kChunk);
    incoming_.resize(used + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got > 0) {
      if (incoming_.size() - scanned_ > kMaxMessageBytes &&
          incoming_.find('\0', scanned_) == std::string::npos)
        return Fail("The browser sent a message larger than " +
                    std::to_string(kMaxMessageBytes >> 20) + " MiB");
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ended = true;
    break;
  }

  // Only bytes that arrived since the last pass are searched for the end of
  // a message: a large picture arrives in many reads.
  std::size_t start = 0;
  while (!closed_) {
    const std::size_t end = incoming_.find('\0', scanned_);
    if (end == std::string::npos) break;
    const QByteArray message =
        QByteArray::fromRawData(incoming_.data() + start, static_cast<qsizetype>(end - start));
    start = end + 1;
    scanned_ = start;
    // The handler may close the transport, or end its owner altogether.
    const std::weak_ptr<bool> alive = alive_;
    if (const auto onMessage = OnMessage) onMessage(message);
    if (alive.expired()) return;
  }
  if (closed_) return;
  incoming_.erase(0, start);
  scanned_ = incoming_.size();
  if (ended) Fail("The browser ended unexpectedly");
}

void TPipeTransport::Fail(const std::string& reason) {
  if (closed_) return;
  Close();
  // Through a copy: the handler may end the owner of the transport.
  if (const auto onClosed = OnClosed) onClosed(reason);
}

void TPipeTransport::Close() noexcept {
  closed_ = true;
  // Possibly called from a notifier's own signal: let the loop delete them.
  for (std::unique_ptr<QSocketNotifier>* notifier : {&reader_, &writer_})
    if (*notifier) {
      (*notifier)->setEnabled(false);
      notifier->release()->deleteLater();
    }
  commands_.Reset();
  events_.Reset();
  outgoing_.clear();
  incoming_.clear();
  incoming_.shrink_to_fit();
  scanned_ = 0;
}

}  // namespace vornesk
