#include "browser/ProtocolClient.h"

#include <QJsonDocument>
#include <vector>

namespace vornesk {

namespace {

// A reply that carries no result: an error, a time-out or a closed
// connection, and why.
TReply Unanswered(TReply::TStatus status, std::string why) {
  TReply reply;
  reply.status = status;
  reply.error = std::move(why);
  return reply;
}

// A call's timer may be the very sender whose signal is being handled.
void DisposeTimer(std::unique_ptr<QTimer>& timer) {
  if (!timer) return;
  timer->stop();
  QObject::disconnect(timer.get(), nullptr, nullptr, nullptr);
  timer.release()->deleteLater();
}

// From this size on, a reply is looked at for a picture before it is parsed.
constexpr qsizetype kLargeMessage = qsizetype{1} << 20;

QJsonObject ParseMessage(const QByteArray& bytes, QByteArray& data) {
  if (bytes.size() >= kLargeMessage) {
    // A reply of megabytes is a picture: {"id":…,"result":{"data":"<base64>"}…}.
    // The string is taken out as it is (base64 needs no escapes, so it ends at
    // the next quote) and the rest parsed without it.
    static const QByteArray kKey = R"("result":{"data":")";
    const qsizetype key = bytes.indexOf(kKey);
    const qsizetype start = key + kKey.size();
    const qsizetype end = key < 0 ? -1 : bytes.indexOf('"', start);
    if (end > start && !QByteArrayView(bytes).sliced(start, end - start).contains('\\')) {
      const QJsonObject message =
          QJsonDocument::fromJson(bytes.first(start) + bytes.sliced(end)).object();
      if (message.value("result").toObject().value("data") == QString()) {
        data = bytes.sliced(start, end - start);
        return message;
      }
    }
  }
  return QJsonDocument::fromJson(bytes).object();
}

}  // namespace

TProtocolClient::TProtocolClient(TTransport& transport) : transport_(transport) {
  transport_.OnMessage = [this](const QByteArray& bytes) { OnMessage(bytes); };
  transport_.OnClosed = [this](const std::string& reason) { OnTransportClosed(reason); };
}

TProtocolClient::~TProtocolClient() {
  transport_.OnMessage = nullptr;
  transport_.OnClosed = nullptr;
}

int TProtocolClient::Call(const QString& method, const QJsonObject& params, const QString& session,
                          std::chrono::milliseconds limit, TReplyHandler onReply) {
  const int id = nextId_++;
  TPending& pending = pending_[id];
  pending.session = session;
  pending.onReply = std::move(onReply);
  pending.timer = std::make_unique<QTimer>();
  pending.timer->setSingleShot(true);
  // Limits decide outcomes: a coarse timer may fire percents early.
  pending.timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(pending.timer.get(), &QTimer::timeout, [this, id, method, limit] {
    Answer(id,
           Unanswered(TReply::TStatus::TimedOut, method.toStdString() + " had no answer within " +
                                                     std::to_string(limit.count()) + " ms"));
  });
  if (closed_) {
    // Answered from the loop, as any reply is.
    pending.timer->start(0);
    const std::string reason = closeReason_;
    QObject::disconnect(pending.timer.get(), nullptr, nullptr, nullptr);
    QObject::connect(pending.timer.get(), &QTimer::timeout, [this, id, reason] {
      Answer(id, Unanswered(TReply::TStatus::Closed, reason));
    });
    return id;
  }
  pending.timer->start(limit);

  QJsonObject message{{"id", id}, {"method", method}, {"params", params}};
  if (!session.isEmpty()) message["sessionId"] = session;
  transport_.Send(QJsonDocument(message).toJson(QJsonDocument::Compact));
  return id;
}

void TProtocolClient::Listen(const QString& session, TEventHandler handler) {
  listeners_[session] = std::move(handler);
}

void TProtocolClient::Forget(const QString& session) {
  listeners_.erase(session);
  // Each waiting call of the session is answered once, from the loop: its
  // timer, started anew, answers it Closed.
  for (auto& [id, pending] : pending_) {
    if (pending.session != session || !pending.timer) continue;
    pending.timer->stop();
    QObject::disconnect(pending.timer.get(), nullptr, nullptr, nullptr);
    QObject::connect(pending.timer.get(), &QTimer::timeout, [this, id = id] {
      Answer(id, Unanswered(TReply::TStatus::Closed, "The page was closed"));
    });
    pending.timer->start(0);
  }
}

void TProtocolClient::Answer(int id, TReply reply) {
  const auto found = pending_.find(id);
  if (found == pending_.end()) return;
  // The handler may send calls or end the client: nothing of the entry is
  // used after it runs.
  TReplyHandler onReply = std::move(found->second.onReply);
  DisposeTimer(found->second.timer);
  pending_.erase(found);
  if (onReply) onReply(reply);
}

void TProtocolClient::AnswerSession(const QString& session, const std::string& reason) {
  std::vector<int> ids;
  for (const auto& [id, pending] : pending_)
    if (pending.session == session) ids.push_back(id);
  const std::weak_ptr<bool> alive = alive_;
  for (const int id : ids) {
    Answer(id, Unanswered(TReply::TStatus::Closed, reason));
    if (alive.expired()) return;
  }
}

void TProtocolClient::OnMessage(const QByteArray& bytes) {
  QByteArray data;
  const QJsonObject message = ParseMessage(bytes, data);
  if (message.isEmpty()) return;
  if (const QJsonValue id = message.value("id"); !id.isUndefined()) {
    if (const QJsonValue error = message.value("error"); error.isObject())
      return Answer(id.toInt(),
                    Unanswered(TReply::TStatus::Error,
                               error.toObject().value("message").toString().toStdString()));
    return Answer(id.toInt(),
                  {TReply::TStatus::Ok, message.value("result").toObject(), {}, std::move(data)});
  }
  const QString method = message.value("method").toString();
  const QJsonObject params = message.value("params").toObject();
  const QString session = message.value("sessionId").toString();
  const std::weak_ptr<bool> alive = alive_;
  if (method == "Target.detachedFromTarget") {
    // Sent to the session the target was attached from, about another one.
    // The session's owner hears why first, so that the calls it still
    // waits on, answered Closed next, are read in that light.
    const QString detached = params.value("sessionId").toString();
    if (const auto listener = listeners_.find(detached); listener != listeners_.end()) {
      const TEventHandler handler = listener->second;
      handler(method, params);
      if (alive.expired()) return;
    }
    AnswerSession(detached, "The page was closed in the browser");
    if (alive.expired()) return;
  }
  if (const auto listener = listeners_.find(session); listener != listeners_.end()) {
    const TEventHandler handler = listener->second;
    handler(method, params);
  }
}

void TProtocolClient::OnTransportClosed(const std::string& reason) {
  if (closed_) return;
  closed_ = true;
  closeReason_ = reason;
  std::vector<int> ids;
  for (const auto& [id, pending] : pending_) ids.push_back(id);
  const std::weak_ptr<bool> alive = alive_;
  for (const int id : ids) {
    Answer(id, Unanswered(TReply::TStatus::Closed, reason));
    if (alive.expired()) return;
  }
  if (OnClosed) OnClosed(reason);
}

}  // namespace vornesk
