/*
 * Connects a QWebSocket to a DevTools endpoint and passes each text or binary message up through
 * OnMessage; separately, it reads an http endpoint's /json/version to learn its WebSocket address.
 * Open wires every socket signal before opening, and a shared flag lets only the first of
 * handshake, error, disconnect or timeout decide, so at most one of onOpen and onFailed runs.
 * After the handshake, a disconnect becomes a single OnClosed call unless Close ran first.
 * ResolveEndpoint bounds the reply by size and by time, aborting it with a reason that its
 * finished handler reports.
 */
#include "browser/WebSocketTransport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include "platform/ReadBounded.h"

namespace vornesk {

TWebSocketTransport::TWebSocketTransport(std::size_t maxMessageBytes)
    : maxMessageBytes_(maxMessageBytes), socket_(std::make_unique<QWebSocket>()) {
  // A message past the bound closes the connection as it grows, before it
  // is whole; Qt holds a text message as UTF-16 until then.
  socket_->setMaxAllowedIncomingMessageSize(maxMessageBytes_);
  socket_->setMaxAllowedIncomingFrameSize(maxMessageBytes_);
}

TWebSocketTransport::~TWebSocketTransport() {
  // Close detaches the socket without calling OnClosed, so destruction reports nothing.
  Close();
}

void TWebSocketTransport::Open(const std::string& url, std::chrono::milliseconds limit,
                               std::function<void()> onOpen,
                               std::function<void(const std::string&)> onFailed) {
  QWebSocket* socket = socket_.get();
  // Shared by every handler below: whichever fires first sets it, and the later ones return
  // without effect.
  auto settled = std::make_shared<bool>(false);
  auto fail = [this, settled, onFailed](const std::string& reason) {
    if (*settled) return;
    *settled = true;
    // Close runs before onFailed, so the socket sends no further signals and Send drops messages
    // by the time the caller hears of the failure.
    Close();
    onFailed(reason);
  };
  QObject::connect(socket, &QWebSocket::connected, socket, [this, settled, onOpen] {
    if (*settled) return;
    *settled = true;
    // Only from here on does Send pass messages to the socket.
    open_ = true;
    onOpen();
  });
  QObject::connect(
      socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), socket,
      [socket, fail](QAbstractSocket::SocketError) { fail(socket->errorString().toStdString()); });
  QObject::connect(socket, &QWebSocket::disconnected, socket, [this, socket, settled, fail] {
    // A disconnect before the handshake settled is a failure of Open, not a close of an open
    // connection.
    if (!*settled) return fail(socket->errorString().toStdString());
    if (closed_) return;
    // The close code is read now, because Close below releases the socket.
    const bool tooLarge = socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData;
    Close();
    // A copy of the handler is called, so it stays valid even if the handler replaces OnClosed.
    if (const auto onClosed = OnClosed)
      onClosed(tooLarge ? "The browser sent a message larger than " + SizeText(maxMessageBytes_)
                        : "The connection to the browser was closed");
  });
  QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [this](const QString& text) {
    // Qt delivers text as UTF-16; it is handed up as UTF-8 bytes.
    if (const auto onMessage = OnMessage) onMessage(text.toUtf8());
  });
  QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                   [this](const QByteArray& bytes) {
                     if (const auto onMessage = OnMessage) onMessage(bytes);
                   });
  // Tied to the socket, so it is dropped when Close deletes the socket; once the handshake has
  // settled it does nothing.
  QTimer::singleShot(limit, socket, [fail, limit] {
    fail("it did not answer the WebSocket handshake within " + SecondsText(limit));
  });
  socket->open(QUrl(QString::fromStdString(url)));
}

void TWebSocketTransport::Send(const QByteArray& message) {
  // Messages sent before the handshake or after Close are dropped.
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
  // With every connection cut, the disconnected signal that abort emits reaches none of the
  // handlers above.
  QObject::disconnect(socket, nullptr, nullptr, nullptr);
  socket->abort();
  socket->deleteLater();
}

void ResolveEndpoint(QNetworkAccessManager& network, const std::string& endpoint,
                     const TVersionLimits& limits, std::function<void(const std::string&)> onFound,
                     std::function<void(const std::string&)> onFailed) {
  QUrl url(QString::fromStdString(endpoint));
  // Any path given in the endpoint is replaced.
  url.setPath("/json/version");
  QNetworkReply* reply = network.get(QNetworkRequest(url));
  // Without a bound of its own the reply reads ahead of us without end;
  // with one it waits for us to take what came.
  reply->setReadBufferSize(64 * 1024);
  // Why the answer was cut short by us, once it was.
  auto cut = std::make_shared<std::string>();
  const auto stop = [reply, cut](const std::string& reason) {
    // Only the first reason is kept, and a reply that has already finished is left alone.
    if (!cut->empty() || reply->isFinished()) return;
    *cut = reason;
    reply->abort();
  };
  const std::string tooLarge =
      "its answer at /json/version is larger than " + SizeText(limits.bytes);
  const auto most = static_cast<qsizetype>(limits.bytes);
  auto body = std::make_shared<QByteArray>();
  const auto take = [reply, body, most, stop, tooLarge] {
    // At most one byte past the limit is read. With a 1 MiB limit and 1 MiB already held, one more
    // byte makes the size most + 1, which stops the read.
    body->append(reply->read(most + 1 - body->size()));
    if (body->size() > most) stop(tooLarge);
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, most, stop, tooLarge] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // A declared Content-Length over the limit fails before any of the body arrives.
    if (length.isValid() && length.toLongLong() > most) stop(tooLarge);
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
  QTimer::singleShot(limits.time, reply, [stop, limits] {
    stop("its answer at /json/version did not end within " + SecondsText(limits.time));
  });
  QObject::connect(reply, &QNetworkReply::finished, reply,
                   [reply, cut, body, take, onFound, onFailed] {
                     reply->deleteLater();
                     // Bytes still buffered at the end are collected, and the limit is checked on
                     // them too.
                     if (cut->empty() && reply->error() == QNetworkReply::NoError) take();
                     // A reason set by stop wins over the cancellation error that abort leaves on
                     // the reply.
                     if (!cut->empty()) return onFailed(*cut);
                     if (reply->error() != QNetworkReply::NoError)
                       return onFailed(reply->errorString().toStdString());
                     // A body that is not a JSON object gives an empty object, so the check below
                     // fails it.
                     const QJsonObject version = QJsonDocument::fromJson(*body).object();
                     const QString webSocket = version.value("webSocketDebuggerUrl").toString();
                     if (webSocket.isEmpty())
                       return onFailed("it does not publish a DevTools address at /json/version");
                     onFound(webSocket.toStdString());
                   });
}

}  // namespace vornesk
