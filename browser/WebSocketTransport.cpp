#include "browser/WebSocketTransport.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include "platform/ReadBounded.h"

namespace vornesk {

namespace {

// RFC 6455: what the server adds to the key before it hashes it.
constexpr char kAcceptSuffix[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// The answer to the handshake is a status line and a few headers.
constexpr qsizetype kMostHandshakeBytes = 16 * 1024;
// What a transport keeps of its message buffer between messages.
constexpr std::size_t kKeptMessageBytes = std::size_t{1} << 20;
// Control frames carry at most this much, by the protocol.
constexpr std::uint64_t kMostControlBytes = 125;

enum TOpcode {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA
};

// A line of the other side's answer as a reason may show it: printable
// ASCII only, and short.
std::string Printable(const QByteArray& bytes) {
  std::string text;
  for (const char c : bytes.left(100)) text += (c >= 0x20 && c < 0x7F) ? c : '?';
  return text;
}

}  // namespace

std::string SecondsText(std::chrono::milliseconds time) {
  const auto ms = time.count();
  if (ms == 1000) return "1 second";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
  std::string fraction = std::to_string(ms % 1000);
  fraction.insert(0, 3 - fraction.size(), '0');
  while (fraction.back() == '0') fraction.pop_back();
  return std::to_string(ms / 1000) + "." + fraction + " seconds";
}

TWebSocketTransport::TWebSocketTransport(std::size_t maxMessageBytes)
    : maxMessageBytes_(maxMessageBytes) {}

TWebSocketTransport::~TWebSocketTransport() {
  Close();
}

void TWebSocketTransport::Open(const std::string& url, std::chrono::milliseconds limit,
                               std::function<void()> onOpen,
                               std::function<void(const std::string&)> onFailed) {
  onOpen_ = std::move(onOpen);
  onFailed_ = std::move(onFailed);
  const QUrl address(QString::fromStdString(url));
  const bool secure = address.scheme() == "wss";
  if (!address.isValid() || (!secure && address.scheme() != "ws") || address.host().isEmpty())
    return Fail("\"" + url + "\" is no WebSocket address");
  if (secure && !QSslSocket::supportsSsl())
    return Fail("wss:// needs TLS, which this system's Qt does not provide");
  // An IPv6 address goes in brackets, as in the URL.
  const std::string host = address.host(QUrl::FullyEncoded).toStdString();
  address_ = host.find(':') == std::string::npos ? host : std::string("[").append(host).append("]");
  if (address.port() >= 0) address_.append(":").append(std::to_string(address.port()));
  QString target = address.path(QUrl::FullyEncoded);
  if (target.isEmpty()) target = "/";
  if (address.hasQuery()) target += "?" + address.query(QUrl::FullyEncoded);
  target_ = target.toStdString();
  QByteArray nonce(16, Qt::Uninitialized);
  for (char& byte : nonce) byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
  key_ = nonce.toBase64();

  socket_ = secure ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
  QTcpSocket* socket = socket_.get();
  // A peer that sends faster than the loop reads is held in the kernel.
  socket->setReadBufferSize(std::int64_t{1} << 20);
  QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                   [this, socket](QAbstractSocket::SocketError) {
                     Fail(phase_ == TPhase::Open ? "The connection to the browser was closed"
                                                 : socket->errorString().toStdString());
                   });
  QObject::connect(socket, &QAbstractSocket::disconnected, socket, [this] {
    Fail(phase_ == TPhase::Open ? "The connection to the browser was closed"
                                : "it closed the connection during the WebSocket handshake");
  });
  QObject::connect(socket, &QIODevice::readyRead, socket, [this] { OnReadable(); });
  QTimer::singleShot(limit, socket, [this, limit, alive = std::weak_ptr<bool>(alive_)] {
    // The socket, and so this timer, may outlive the transport a moment.
    if (alive.expired()) return;
    if (phase_ == TPhase::Connecting)
      Fail("it did not accept a connection within " + SecondsText(limit));
    else if (phase_ == TPhase::Handshake)
      Fail("it did not answer the WebSocket handshake within " + SecondsText(limit));
  });
  phase_ = TPhase::Connecting;
  const auto port = static_cast<quint16>(address.port(secure ? 443 : 80));
  if (secure) {
    auto* tls = static_cast<QSslSocket*>(socket);
    QObject::connect(tls, &QSslSocket::encrypted, tls, [this] { OnConnected(); });
    tls->connectToHostEncrypted(address.host(), port);
  } else {
    QObject::connect(socket, &QAbstractSocket::connected, socket, [this] { OnConnected(); });
    socket->connectToHost(address.host(), port);
  }
}

void TWebSocketTransport::OnConnected() {
  if (phase_ != TPhase::Connecting) return;
  phase_ = TPhase::Handshake;
  // No Origin: the browser refuses WebSocket connections that name one.
  const std::string request = "GET " + target_ +
                              " HTTP/1.1\r\n"
                              "Host: " +
                              address_ +
                              "\r\n"
                              "Upgrade: websocket\r\n"
                              "Connection: Upgrade\r\n"
                              "Sec-WebSocket-Key: " +
                              key_.toStdString() +
                              "\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n";
  socket_->write(request.data(), static_cast<qint64>(request.size()));
}

void TWebSocketTransport::OnReadable() {
  if (!socket_) return;
  incoming_.append(socket_->readAll());
  if (phase_ == TPhase::Handshake && !ReadHandshake()) return;
  if (phase_ == TPhase::Open) ReadFrames();
}

bool TWebSocketTransport::ReadHandshake() {
  const qsizetype end = incoming_.indexOf("\r\n\r\n");
  if (end < 0) {
    if (incoming_.size() > kMostHandshakeBytes)
      Fail("its answer to the WebSocket handshake is larger than " + SizeText(kMostHandshakeBytes));
    return false;
  }
  const QList<QByteArray> lines = incoming_.left(end).split('\n');
  const QByteArray status = lines.front().trimmed();
  const QByteArray accept =
      QCryptographicHash::hash(key_ + kAcceptSuffix, QCryptographicHash::Sha1).toBase64();
  bool accepted = false;
  for (const QByteArray& line : lines.mid(1)) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().toLower() == "sec-websocket-accept")
      accepted = line.mid(colon + 1).trimmed() == accept;
  }
  const QList<QByteArray> words = status.split(' ');
  if (words.size() < 2 || !words[0].startsWith("HTTP/1.") || words[1] != "101") {
    Fail("it refused the WebSocket connection: " + Printable(status));
    return false;
  }
  if (!accepted) {
    Fail("its answer to the WebSocket handshake is not valid");
    return false;
  }
  incoming_.remove(0, end + 4);
  phase_ = TPhase::Open;
  onFailed_ = nullptr;
  const std::weak_ptr<bool> alive = alive_;
  if (const auto onOpen = std::exchange(onOpen_, nullptr)) onOpen();
  return !alive.expired() && phase_ == TPhase::Open;
}

bool TWebSocketTransport::ReadFrames() {
  qsizetype used = 0;
  const auto available = [&] { return static_cast<std::uint64_t>(incoming_.size() - used); };
  const auto byteAt = [&](qsizetype at) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(incoming_[used + at]));
  };
  for (;;) {
    if (!inFrame_) {
      if (available() < 2) break;
      const std::uint64_t first = byteAt(0);
      const std::uint64_t second = byteAt(1);
      const std::uint64_t shortLength = second & 0x7F;
      const qsizetype lengthBytes = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
      if (available() < static_cast<std::uint64_t>(2 + lengthBytes)) break;
      std::uint64_t length = lengthBytes == 0 ? shortLength : 0;
      for (qsizetype i = 0; i < lengthBytes; ++i) length = (length << 8) | byteAt(2 + i);
      used += 2 + lengthBytes;
      final_ = (first & 0x80) != 0;
      opcode_ = static_cast<int>(first & 0x0F);
      left_ = length;
      inFrame_ = true;
      // A server's frames are not masked and use no extension; a control
      // frame is short and whole; a message begins, then continues.
      const bool control = (opcode_ & 0x8) != 0;
      const bool wellFormed =
          (first & 0x70) == 0 && (second & 0x80) == 0 &&
          (control                    ? final_ && length <= kMostControlBytes
           : opcode_ == kContinuation ? inMessage_
                                      : (opcode_ == kText || opcode_ == kBinary) && !inMessage_);
      if (!wellFormed) {
        Fail("The browser broke the WebSocket protocol");
        return false;
      }
      if (!control) {
        inMessage_ = true;
        // Refused before it is read: the frame says how much it brings.
        if (length > maxMessageBytes_ - message_.size()) {
          Fail("The browser sent a message larger than " + SizeText(maxMessageBytes_));
          return false;
        }
        // Room for the largest message, as address space: the system gives
        // pages as they are written, and the message never moves, so it is
        // held once however many frames bring it.
        if (message_.capacity() < maxMessageBytes_) message_.reserve(maxMessageBytes_);
      }
    }
    if ((opcode_ & 0x8) != 0) {
      if (available() < left_) break;
      const QByteArray payload = incoming_.mid(used, static_cast<qsizetype>(left_));
      used += static_cast<qsizetype>(left_);
      inFrame_ = false;
      if (!OnControlFrame(opcode_, payload)) return false;
      continue;
    }
    const auto taken = static_cast<qsizetype>(std::min(left_, available()));
    message_.append(incoming_.constData() + used, static_cast<std::size_t>(taken));
    used += taken;
    left_ -= static_cast<std::uint64_t>(taken);
    if (left_ > 0) break;
    inFrame_ = false;
    if (!final_) continue;
    inMessage_ = false;
    // The handler may close the transport, or end its owner altogether.
    const std::weak_ptr<bool> alive = alive_;
    delivering_ = true;
    if (const auto onMessage = OnMessage)
      onMessage(QByteArray::fromRawData(message_.data(), static_cast<qsizetype>(message_.size())));
    if (alive.expired()) return false;
    delivering_ = false;
    // The pages of a large message go back to the system.
    if (message_.size() > kKeptMessageBytes || phase_ != TPhase::Open)
      message_ = std::string();
    else
      message_.clear();
    if (phase_ != TPhase::Open) return false;
  }
  incoming_.remove(0, used);
  return true;
}

bool TWebSocketTransport::OnControlFrame(int opcode, const QByteArray& payload) {
  if (opcode == kPing) {
    SendFrame(kPong, payload);
    return true;
  }
  if (opcode == kPong) return true;
  if (opcode != kClose) {
    Fail("The browser broke the WebSocket protocol");
    return false;
  }
  // Answered with its own code, as the protocol asks, before the end.
  SendFrame(kClose, payload.left(2));
  socket_->flush();
  std::string reason = "The connection to the browser was closed";
  if (payload.size() > 2) reason += ": " + Printable(payload.mid(2));
  Fail(reason);
  return false;
}

void TWebSocketTransport::Send(const QByteArray& message) {
  if (phase_ != TPhase::Open) return;
  SendFrame(kText, message);
}

void TWebSocketTransport::SendFrame(int opcode, const QByteArray& payload) {
  // A client masks every frame with a key of its own.
  QByteArray frame;
  const auto length = static_cast<std::uint64_t>(payload.size());
  frame.reserve(payload.size() + 14);
  frame.append(static_cast<char>(0x80 | opcode));
  if (length < 126) {
    frame.append(static_cast<char>(0x80 | length));
  } else if (length <= 0xFFFF) {
    frame.append(static_cast<char>(0x80 | 126));
    for (int shift = 8; shift >= 0; shift -= 8) frame.append(static_cast<char>(length >> shift));
  } else {
    frame.append(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.append(static_cast<char>(length >> shift));
  }
  const quint32 key = QRandomGenerator::global()->generate();
  char mask[4];
  for (int i = 0; i < 4; ++i) mask[i] = static_cast<char>(key >> (8 * i));
  frame.append(mask, 4);
  const qsizetype start = frame.size();
  frame.append(payload);
  char* bytes = frame.data() + start;
  for (qsizetype i = 0; i < payload.size(); ++i) bytes[i] ^= mask[i % 4];
  socket_->write(frame);
}

void TWebSocketTransport::Fail(const std::string& reason) {
  if (phase_ == TPhase::Closed) return;
  const bool wasOpen = phase_ == TPhase::Open;
  auto onFailed = std::exchange(onFailed_, nullptr);
  Close();
  // Through copies: the handler may end the owner of the transport.
  if (!wasOpen) {
    if (onFailed) onFailed(reason);
  } else if (const auto onClosed = OnClosed) {
    onClosed(reason);
  }
}

void TWebSocketTransport::Close() noexcept {
  if (phase_ == TPhase::Closed) return;
  phase_ = TPhase::Closed;
  onOpen_ = nullptr;
  incoming_ = QByteArray();
  // A message being handled stays: the handler may have closed the transport.
  if (!delivering_) message_ = std::string();
  if (!socket_) return;
  // Possibly called from one of the socket's own signals.
  QTcpSocket* socket = socket_.release();
  QObject::disconnect(socket, nullptr, nullptr, nullptr);
  socket->abort();
  socket->deleteLater();
}

void ResolveEndpoint(QNetworkAccessManager& network, const std::string& endpoint,
                     const TVersionLimits& limits, std::function<void(const std::string&)> onFound,
                     std::function<void(const std::string&)> onFailed) {
  QUrl url(QString::fromStdString(endpoint));
  url.setPath("/json/version");
  QNetworkReply* reply = network.get(QNetworkRequest(url));
  // Without a bound of its own the reply reads ahead of us without end;
  // with one it waits for us to take what came.
  reply->setReadBufferSize(64 * 1024);
  // Why the answer was cut short by us, once it was.
  auto cut = std::make_shared<std::string>();
  const auto stop = [reply, cut](const std::string& reason) {
    if (!cut->empty() || reply->isFinished()) return;
    *cut = reason;
    reply->abort();
  };
  const std::string tooLarge =
      "its answer at /json/version is larger than " + SizeText(limits.bytes);
  const auto most = static_cast<qsizetype>(limits.bytes);
  auto body = std::make_shared<QByteArray>();
  const auto take = [reply, body, most, stop, tooLarge] {
    body->append(reply->read(most + 1 - body->size()));
    if (body->size() > most) stop(tooLarge);
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, most, stop, tooLarge] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > most) stop(tooLarge);
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
  QTimer::singleShot(limits.time, reply, [stop, limits] {
    stop("its answer at /json/version did not end within " + SecondsText(limits.time));
  });
  QObject::connect(reply, &QNetworkReply::finished, reply,
                   [reply, cut, body, take, onFound, onFailed] {
                     reply->deleteLater();
                     if (cut->empty() && reply->error() == QNetworkReply::NoError) take();
                     if (!cut->empty()) return onFailed(*cut);
                     if (reply->error() != QNetworkReply::NoError)
                       return onFailed(reply->errorString().toStdString());
                     const QJsonObject version = QJsonDocument::fromJson(*body).object();
                     const QString webSocket = version.value("webSocketDebuggerUrl").toString();
                     if (webSocket.isEmpty())
                       return onFailed("it does not publish a DevTools address at /json/version");
                     onFound(webSocket.toStdString());
                   });
}

}  // namespace vornesk
