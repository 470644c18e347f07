// Messages over the browser's DevTools pipe: each message is one JSON text
// ended by a NUL byte. Both ends are non-blocking and served by the event
// loop, so neither a browser that stops reading nor one that floods us can
// stall or exhaust the program.
#pragma once

#include <QSocketNotifier>
#include <memory>
#include <string>

#include "browser/Transport.h"
#include "platform/FileDescriptor.h"

namespace vornesk {

class TPipeTransport : public TTransport {
 public:
  // The largest message accepted, on this transport and the WebSocket: the
  // largest one Vornesk asks for is one tile's picture, at most 4096 x 4096
  // pixels as PNG in base64 (about 86 MiB at worst). A browser that sends
  // more is broken or hostile.
  static constexpr std::size_t kMaxMessageBytes = std::size_t{128} << 20;

  // `commands` is written (the browser's fd 3), `events` read (its fd 4).
  TPipeTransport(TFd commands, TFd events);
  ~TPipeTransport() override;

  void Send(const QByteArray& message) override;
  void Close() noexcept override;

 private:
  void OnReadable();
  void OnWritable();
  void Fail(const std::string& reason);

  TFd commands_;
  TFd events_;
  std::unique_ptr<QSocketNotifier> reader_;
  std::unique_ptr<QSocketNotifier> writer_;
  std::string incoming_;     // bytes read but not yet dispatched
  std::size_t scanned_ = 0;  // no NUL in incoming_ before this offset
  std::string outgoing_;     // bytes queued but not yet written
  bool closed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vornesk
