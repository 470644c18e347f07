// The DevTools protocol over one transport: numbered calls, each waiting for
// its reply with a time limit of its own, flat sessions, and events routed to
// the session they belong to. When the connection closes, every waiting call
// is answered at once with the one reason.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "browser/Transport.h"

namespace vornesk {

struct TReply {
  // Thrown: a script the page was asked to run threw (Runtime.evaluate
  // answered, with the exception's text as the error).
  enum class TStatus { Ok, Error, TimedOut, Closed, Thrown };
  TStatus status = TStatus::Ok;
  QJsonObject result;  // with Ok; of an evaluation, its RemoteObject
  std::string error;   // the protocol's message, the exception's, or why there was no reply
  // A large `data` string of the result (a picture in base64), kept as bytes
  // rather than in `result`, where it would be a UTF-16 copy twice its size.
  QByteArray data;

  bool Ok() const { return status == TStatus::Ok; }
  // The result's `data` string as bytes, wherever it is kept.
  QByteArray Data() const {
    return data.isNull() ? result.value("data").toString().toLatin1() : data;
  }
};

using TReplyHandler = std::function<void(const TReply& reply)>;
using TEventHandler = std::function<void(const QString& method, const QJsonObject& params)>;

class TProtocolClient {
 public:
  // The transport must outlive the client.
  explicit TProtocolClient(TTransport& transport);
  ~TProtocolClient();

  TProtocolClient(const TProtocolClient&) = delete;
  TProtocolClient& operator=(const TProtocolClient&) = delete;

  // Sends `method` on `session` ("" for the browser itself). `onReply` runs
  // exactly once, from the event loop: with the result, the protocol's error,
  // TimedOut when `limit` passes first, or Closed. Returns the call's id.
  int Call(const QString& method, const QJsonObject& params, const QString& session,
           std::chrono::milliseconds limit, TReplyHandler onReply);

  // Events of `session` ("" for the browser's own) go to `handler`. When the
  // browser detaches the session, the handler gets "Target.detachedFromTarget"
  // and the session's waiting calls are answered Closed.
  void Listen(const QString& session, TEventHandler handler);
  // No more events for `session`; each of its waiting calls is answered
  // Closed, once, from the loop.
  void Forget(const QString& session);

  bool Closed() const { return closed_; }

  // Called once when the connection closes, after the waiting calls.
  std::function<void(const std::string& reason)> OnClosed;

 private:
  struct TPending {
    QString session;
    TReplyHandler onReply;
    std::unique_ptr<QTimer> timer;
  };

  void OnMessage(const QByteArray& bytes);
  void OnTransportClosed(const std::string& reason);
  void Answer(int id, TReply reply);
  void AnswerSession(const QString& session, const std::string& reason);

  TTransport& transport_;
  int nextId_ = 1;
  std::map<int, TPending> pending_;
  std::map<QString, TEventHandler> listeners_;
  bool closed_ = false;
  std::string closeReason_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vornesk
