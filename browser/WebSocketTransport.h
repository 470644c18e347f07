// Messages over a WebSocket to a browser that runs elsewhere: one text
// message per DevTools message. The WebSocket protocol is spoken here, over
// Qt's sockets, so that a message is held once, as the bytes that came, and
// one that grows past the bound is refused as it grows: QWebSocket holds a
// message as UTF-16 text, twice its size, before it can be refused.
// Also here: how an endpoint http://host:port tells its WebSocket address.
#pragma once

#include <QByteArray>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "browser/PipeTransport.h"
#include "browser/Transport.h"

class QNetworkAccessManager;
class QTcpSocket;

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
  enum class TPhase { Idle, Connecting, Handshake, Open, Closed };

  void OnConnected();
  void OnReadable();
  // Reads the answer to the handshake from the bytes come; false while it
  // is incomplete or once it has failed.
  bool ReadHandshake();
  // Reads frames from the bytes come; false once the connection has ended.
  bool ReadFrames();
  bool OnControlFrame(int opcode, const QByteArray& payload);
  void SendFrame(int opcode, const QByteArray& payload);
  // The connection ended before or after it was open; each runs once.
  void Fail(const std::string& reason);

  const std::size_t maxMessageBytes_;
  std::unique_ptr<QTcpSocket> socket_;
  TPhase phase_ = TPhase::Idle;
  std::string address_;  // the request's Host and target
  std::string target_;
  QByteArray key_;       // Sec-WebSocket-Key
  QByteArray incoming_;  // bytes come and not yet used
  // The frame being read.
  bool inFrame_ = false;
  bool final_ = false;
  int opcode_ = 0;
  std::uint64_t left_ = 0;  // its payload bytes still to come
  // The data message being put together from its frames.
  bool inMessage_ = false;
  std::string message_;
  bool delivering_ = false;  // message_ is in the hands of OnMessage
  std::function<void()> onOpen_;
  std::function<void(const std::string&)> onFailed_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// What may be read at /json/version: it is one small JSON object.
struct TVersionLimits {
  std::chrono::milliseconds time{10000};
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

// A time limit as a reason says it: "10 seconds", "1 second", "0.25 seconds".
std::string SecondsText(std::chrono::milliseconds time);

}  // namespace vornesk
