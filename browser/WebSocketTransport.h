// Messages over a WebSocket to a browser that runs elsewhere: one text
// message per DevTools message.
#pragma once

#include <QWebSocket>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "browser/Transport.h"

namespace vornesk {

class TWebSocketTransport : public TTransport {
 public:
  TWebSocketTransport();
  ~TWebSocketTransport() override;

  // Connects to `url` (ws:// or wss://); `onOpen` runs once it is open, or
  // `onFailed` with the reason when it cannot be opened within `limit`.
  void Open(const std::string& url, std::chrono::milliseconds limit, std::function<void()> onOpen,
            std::function<void(const std::string& reason)> onFailed);

  void Send(const QByteArray& message) override;
  void Close() noexcept override;

 private:
  std::unique_ptr<QWebSocket> socket_;
  bool open_ = false;
  bool closed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vornesk
