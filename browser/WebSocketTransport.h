// Messages over a WebSocket to a browser that runs elsewhere: one text
// message per DevTools message, none larger than a bound. Also here: how an
// endpoint http://host:port tells its WebSocket address.
#pragma once

#include <QByteArray>
#include <QWebSocket>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "browser/PipeTransport.h"
#include "browser/Transport.h"
#include "platform/TimeLimits.h"

class QNetworkAccessManager;

namespace vornesk {

class TWebSocketTransport : public TTransport {
 public:
  // A message larger than `maxMessageBytes` closes the connection.
  explicit TWebSocketTransport(std::size_t maxMessageBytes = TPipeTransport::kMaxMessageBytes);
  ~TWebSocketTransport() override;

  TWebSocketTransport(const TWebSocketTransport&) = delete;
  TWebSocketTransport& operator=(const TWebSocketTransport&) = delete;

  // Connects to `url` (ws:// or wss://); `onOpen` runs once the handshake is
  // done, or `onFailed` with the reason when the connection or the handshake
  // fails or has not been done within `limit`.
  void Open(const std::string& url, std::chrono::milliseconds limit, std::function<void()> onOpen,
            std::function<void(const std::string& reason)> onFailed);

  void Send(const QByteArray& message) override;
  void Close() noexcept override;

 private:
  const std::size_t maxMessageBytes_;
  std::unique_ptr<QWebSocket> socket_;
  bool open_ = false;
  bool closed_ = false;
};

// What may be read at /json/version: it is one small JSON object.
struct TVersionLimits {
  std::chrono::milliseconds time = limits::kEndpointVersion;
  std::size_t bytes = std::size_t{1} << 20;
};

// Reads the WebSocket address that a DevTools endpoint http://host:port
// publishes at /json/version, through `network` (the request goes with it):
// `onFound` with the address, or `onFailed` with the reason, from the loop.
// An answer past either limit fails, the reason naming the limit.
void ResolveEndpoint(QNetworkAccessManager& network, const std::string& endpoint,
                     const TVersionLimits& limits,
                     std::function<void(const std::string& webSocketUrl)> onFound,
                     std::function<void(const std::string& reason)> onFailed);

}  // namespace vornesk
