#include "browser/WebSocketTransport.h"

#include <QTimer>
#include <QUrl>

#include "browser/PipeTransport.h"

namespace vornesk {

TWebSocketTransport::TWebSocketTransport() : socket_(std::make_unique<QWebSocket>()) {
  socket_->setMaxAllowedIncomingMessageSize(TPipeTransport::kMaxMessageBytes);
  socket_->setMaxAllowedIncomingFrameSize(TPipeTransport::kMaxMessageBytes);
}

TWebSocketTransport::~TWebSocketTransport() {
  Close();
}

void TWebSocketTransport::Open(const std::string& url, std::chrono::milliseconds limit,
                               std::function<void()> onOpen,
                               std::function<void(const std::string&)> onFailed) {
  QWebSocket* socket = socket_.get();
  auto settled = std::make_shared<bool>(false);
  auto fail = [this, settled, onFailed](const std::string& reason) {
    if (*settled) return;
    *settled = true;
    Close();
    onFailed(reason);
  };
  QObject::connect(socket, &QWebSocket::connected, socket, [this, settled, onOpen] {
    if (*settled) return;
    *settled = true;
    open_ = true;
    onOpen();
  });
  QObject::connect(
      socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), socket,
      [socket, fail](QAbstractSocket::SocketError) { fail(socket->errorString().toStdString()); });
  QObject::connect(socket, &QWebSocket::disconnected, socket, [this, socket, settled, fail] {
    if (!*settled) return fail(socket->errorString().toStdString());
    if (closed_) return;
    Close();
    if (const auto onClosed = OnClosed) onClosed("The connection to the browser was closed");
  });
  QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [this](const QString& text) {
    if (const auto onMessage = OnMessage) onMessage(text.toUtf8());
  });
  QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                   [this](const QByteArray& bytes) {
                     if (const auto onMessage = OnMessage) onMessage(bytes);
                   });
  QTimer::singleShot(limit, socket, [fail, limit] {
    fail("no answer within " + std::to_string(limit.count() / 1000) + " seconds");
  });
  socket->open(QUrl(QString::fromStdString(url)));
}

void TWebSocketTransport::Send(const QByteArray& message) {
  if (!open_ || closed_) return;
  socket_->sendTextMessage(QString::fromUtf8(message));
}

void TWebSocketTransport::Close() noexcept {
  if (closed_) return;
  closed_ = true;
  open_ = false;
  if (!socket_) return;
  // Possibly called from one of the socket's own signals.
  QWebSocket* socket = socket_.release();
  QObject::disconnect(socket, nullptr, nullptr, nullptr);
  socket->close();
  socket->deleteLater();
}

}  // namespace vornesk
