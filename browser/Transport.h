// The bottom layer of the DevTools connection: it moves whole messages, one
// JSON text each, and knows nothing of ids, methods or sessions.
#pragma once

#include <QByteArray>
#include <functional>
#include <string>

namespace vornesk {

class TTransport {
 public:
  virtual ~TTransport() = default;

  // Queues one whole message. After the transport has closed it is dropped.
  virtual void Send(const QByteArray& message) = 0;

  // Stops sending and receiving; OnClosed is not called for it.
  virtual void Close() noexcept = 0;

  // One whole message as it arrived; the bytes are valid during the call only.
  std::function<void(const QByteArray& message)> OnMessage;
  // The other side ended the connection, or it failed; called once.
  std::function<void(const std::string& reason)> OnClosed;
};

}  // namespace vornesk
