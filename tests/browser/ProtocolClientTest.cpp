// The protocol client over a fake transport: replies in any order, a call
// that times out alone, the connection closing with calls waiting, and events
// that belong to another session.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>
#include <vector>

#include "browser/ProtocolClient.h"
#include "tests/support/EventLoop.h"

namespace vornesk {
namespace {

using std::chrono::milliseconds;

// Stands in for the pipe: Send records each outgoing message parsed as JSON, and the tests push
// messages in through OnMessage as if the browser had sent them.
class FakeTransport : public TTransport {
 public:
  void Send(const QByteArray& message) override {
    sent.push_back(QJsonDocument::fromJson(message).object());
  }
  void Close() noexcept override { closed = true; }

  // Each delivery is one JSON object, serialised compactly.
  void Deliver(const QJsonObject& message) {
    OnMessage(QJsonDocument(message).toJson(QJsonDocument::Compact));
  }
  // A success reply carries the call's id and a result object.
  void Reply(int id, const QJsonObject& result) { Deliver({{"id", id}, {"result", result}}); }
  // As a transport does: through a copy, since the handler may end the client.
  void End(const std::string& reason) {
    const auto onClosed = OnClosed;
    onClosed(reason);
  }

  std::vector<QJsonObject> sent;
  bool closed = false;
};

// Runs the Qt event loop for the given time, so timers such as call timeouts can fire.
void Spin(milliseconds time) {
  QEventLoop loop;
  QTimer::singleShot(time, &loop, &QEventLoop::quit);
  loop.exec();
}

// Collects each reply with the tag of the call it answered, in the order replies arrive.
struct Answers {
  std::vector<std::pair<int, TReply>> got;
  TReplyHandler For(int tag) {
    return [this, tag](const TReply& reply) { got.emplace_back(tag, reply); };
  }
};

TEST(ProtocolClient, NumbersCallsAndMatchesRepliesInAnyOrder) {
  FakeTransport transport;
  TProtocolClient client(transport);
  Answers answers;
  // An empty session string sends the call to the browser itself, with no sessionId field.
  const int first = client.Call("A.one", {{"x", 1}}, "", milliseconds(5000), answers.For(1));
  const int second = client.Call("B.two", {}, "S1", milliseconds(5000), answers.For(2));
  ASSERT_EQ(transport.sent.size(), 2u);
  EXPECT_NE(first, second);
  EXPECT_EQ(transport.sent[0].value("method").toString(), "A.one");
  EXPECT_EQ(transport.sent[0].value("params").toObject().value("x").toInt(), 1);
  EXPECT_FALSE(transport.sent[0].contains("sessionId"));
  EXPECT_EQ(transport.sent[1].value("sessionId").toString(), "S1");

  // The replies come back in reverse order and each handler is found by id; an error reply still
  // answers its call, with status Error and the browser's message.
  transport.Reply(second, {{"v", 2}});
  transport.Deliver({{"id", first}, {"error", QJsonObject{{"message", "No such method"}}}});
  transport.Reply(first, {{"v", 9}});  // a second reply for the same call is ignored
  ASSERT_EQ(answers.got.size(), 2u);
  // The second call was answered first, so it is first in the list.
  EXPECT_EQ(answers.got[0].first, 2);
  EXPECT_TRUE(answers.got[0].second.Ok());
  EXPECT_EQ(answers.got[0].second.result.value("v").toInt(), 2);
  EXPECT_EQ(answers.got[1].first, 1);
  EXPECT_EQ(answers.got[1].second.status, TReply::TStatus::Error);
  EXPECT_EQ(answers.got[1].second.error, "No such method");
}

// A picture of megabytes reaches its handler as the same base64 text,
// whatever the reply holds besides, and whichever way the client keeps it.
TEST(ProtocolClient, ALargePictureArrivesWhole) {
  // 3 MiB of base64 text, mostly 'A', with other base64 characters at every seventh byte so it is
  // not uniform.
  QByteArray base64(3 << 20, 'A');
  for (qsizetype i = 0; i < base64.size(); i += 7) base64[i] = "+/9zQ"[i % 5];
  struct Case {
    const char* name;
    QByteArray message;  // with %1 for the call's id
  } cases[] = {
      {"as the browser sends it", R"({"id":%1,"result":{"data":")" + base64 + R"("}})"},
      {"with a session after it",
       R"({"id":%1,"result":{"data":")" + base64 + R"("},"sessionId":"S1"})"},
      {"small", R"({"id":%1,"result":{"data":"iVBORw0KGgo="}})"},
      {"with an escape in it", R"({"id":%1,"result":{"data":"a\/)" + base64 + R"("}})"},
  };
  // A fresh client per case, so ids and state do not carry over.
  for (const Case& c : cases) {
    FakeTransport transport;
    TProtocolClient client(transport);
    Answers answers;
    const int id =
        client.Call("Page.captureScreenshot", {}, "", milliseconds(5000), answers.For(1));
    // The raw bytes go straight to OnMessage, so the call's id is spliced into the text.
    transport.OnMessage(QByteArray(c.message).replace("%1", QByteArray::number(id)));
    ASSERT_EQ(answers.got.size(), 1u) << c.name;
    const TReply& reply = answers.got[0].second;
    EXPECT_TRUE(reply.Ok()) << c.name;
    // The expected text comes from parsing the same message with Qt's JSON parser, so the escaped
    // slash counts as a plain slash.
    const QByteArray expected =
        QJsonDocument::fromJson(QByteArray(c.message).replace("%1", "1"))["result"]["data"]
            .toString()
            .toLatin1();
    // The reply's data must equal that text byte for byte, whichever way the client read it.
    EXPECT_EQ(reply.Data(), expected) << c.name;
  }
}

// A large message with a method and no id goes to the listeners even though its params hold a
// result with data, like a reply's.
TEST(ProtocolClient, ALargeEventWithDataIsAnEventAsAnyOther) {
  FakeTransport transport;
  TProtocolClient client(transport);
  std::vector<QJsonObject> events;
  // Listening on "" receives the events that carry no sessionId.
  client.Listen("", [&](const QString&, const QJsonObject& params) { events.push_back(params); });
  const QByteArray padding(2 << 20, 'x');
  transport.OnMessage(R"({"method":"Some.event","params":{"result":{"data":"a"},"more":")" +
                      padding + R"("}})");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value("result").toObject().value("data").toString(), "a");
  EXPECT_EQ(events[0].value("more").toString().size(), padding.size());
}

// Each call has its own timer: the 50 ms call times out during the 200 ms spin while the 5 second
// call keeps waiting.
TEST(ProtocolClient, ACallTimesOutAloneAndALateReplyIsIgnored) {
  FakeTransport transport;
  TProtocolClient client(transport);
  Answers answers;
  const int slow = client.Call("Slow.call", {}, "", milliseconds(50), answers.For(1));
  const int patient = client.Call("Patient.call", {}, "", milliseconds(5000), answers.For(2));
  Spin(milliseconds(200));
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0].first, 1);
  EXPECT_EQ(answers.got[0].second.status, TReply::TStatus::TimedOut);
  // The timeout's error names the method that timed out.
  EXPECT_NE(answers.got[0].second.error.find("Slow.call"), std::string::npos);
  // A reply for a call that already timed out is dropped; its handler is not called a second time.
  transport.Reply(slow, {});
  transport.Reply(patient, {});
  ASSERT_EQ(answers.got.size(), 2u);
  EXPECT_EQ(answers.got[1].first, 2);
  EXPECT_TRUE(answers.got[1].second.Ok());
}

// When the transport ends, every waiting call is answered Closed with the transport's reason, the
// client's OnClosed gets the same reason, and Closed() becomes true.
TEST(ProtocolClient, AClosedConnectionAnswersEveryWaitingCallWithOneReason) {
  FakeTransport transport;
  TProtocolClient client(transport);
  Answers answers;
  std::string closedWith;
  client.OnClosed = [&](const std::string& reason) { closedWith = reason; };
  client.Call("A.one", {}, "", milliseconds(5000), answers.For(1));
  client.Call("B.two", {}, "S1", milliseconds(5000), answers.For(2));
  transport.End("The browser ended unexpectedly");
  ASSERT_EQ(answers.got.size(), 2u);
  for (const auto& [tag, reply] : answers.got) {
    EXPECT_EQ(reply.status, TReply::TStatus::Closed) << tag;
    EXPECT_EQ(reply.error, "The browser ended unexpectedly");
  }
  EXPECT_EQ(closedWith, "The browser ended unexpectedly");
  EXPECT_TRUE(client.Closed());
  // A call after the end is answered too, from the loop and not at once.
  client.Call("C.three", {}, "", milliseconds(5000), answers.For(3));
  // Not yet answered right after Call; the reply comes once the loop runs.
  EXPECT_EQ(answers.got.size(), 2u);
  Spin(milliseconds(20));
  ASSERT_EQ(answers.got.size(), 3u);
  EXPECT_EQ(answers.got[2].second.status, TReply::TStatus::Closed);
}

// Events are routed by sessionId, and one for a session nobody listens on (S3) reaches nobody.
TEST(ProtocolClient, EventsGoToTheSessionTheyBelongTo) {
  FakeTransport transport;
  TProtocolClient client(transport);
  std::vector<std::string> first, second, browser;
  client.Listen("S1", [&](const QString& method, const QJsonObject&) {
    first.push_back(method.toStdString());
  });
  client.Listen("S2", [&](const QString& method, const QJsonObject&) {
    second.push_back(method.toStdString());
  });
  client.Listen("", [&](const QString& method, const QJsonObject&) {
    browser.push_back(method.toStdString());
  });
  transport.Deliver({{"method", "Page.loadEventFired"}, {"sessionId", "S2"}, {"params", {}}});
  transport.Deliver({{"method", "Target.targetCreated"}, {"params", {}}});
  transport.Deliver({{"method", "Page.loadEventFired"}, {"sessionId", "S3"}, {"params", {}}});
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(second, std::vector<std::string>{"Page.loadEventFired"});
  EXPECT_EQ(browser, std::vector<std::string>{"Target.targetCreated"});

  // A detached session hears of it, and its waiting calls end; the others
  // are untouched.
  Answers answers;
  client.Call("Runtime.evaluate", {}, "S1", milliseconds(5000), answers.For(1));
  client.Call("Runtime.evaluate", {}, "S2", milliseconds(5000), answers.For(2));
  // The detach event carries no sessionId of its own, only one in its params, yet it reaches the
  // listener of S1.
  transport.Deliver(
      {{"method", "Target.detachedFromTarget"}, {"params", QJsonObject{{"sessionId", "S1"}}}});
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0].first, 1);
  EXPECT_EQ(answers.got[0].second.status, TReply::TStatus::Closed);
  EXPECT_EQ(first, std::vector<std::string>{"Target.detachedFromTarget"});

  // A forgotten session hears nothing more, and its waiting calls are
  // answered Closed once, from the loop.
  client.Forget("S2");
  // Forget does not answer the waiting call at once.
  EXPECT_EQ(answers.got.size(), 1u);
  transport.Deliver({{"method", "Page.loadEventFired"}, {"sessionId", "S2"}, {"params", {}}});
  // S2's listener heard only the first loadEventFired.
  EXPECT_EQ(second.size(), 1u);
  ASSERT_TRUE(testing::RunUntil([&] { return answers.got.size() == 2; }, milliseconds(5000)));
  EXPECT_EQ(answers.got[1].first, 2);
  EXPECT_EQ(answers.got[1].second.status, TReply::TStatus::Closed);
  // Calls already answered are not answered again when the transport ends.
  transport.End("gone");
  EXPECT_EQ(answers.got.size(), 2u);
}

// Three calls wait and the first handler destroys the client; the other two must then go
// unanswered, without touching the freed client.
TEST(ProtocolClient, AHandlerMayEndTheClient) {
  FakeTransport transport;
  auto client = std::make_unique<TProtocolClient>(transport);
  int answered = 0;
  for (int i = 0; i < 3; ++i)
    client->Call("A.call", {}, "", milliseconds(5000), [&](const TReply&) {
      ++answered;
      client.reset();
    });
  transport.End("gone");
  // Only the handler that ran before the reset counted.
  EXPECT_EQ(answered, 1);
}

}  // namespace
}  // namespace vornesk
