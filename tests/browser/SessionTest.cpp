// A session's waiting calls when the session goes: each answered once,
// Closed, from the event loop, never from inside the call that ended it.
#include <gtest/gtest.h>

#include <map>

#include "browser/ProtocolClient.h"
#include "browser/Transport.h"
#include "tests/support/EventLoop.h"

namespace vornesk {
namespace {

// A transport that keeps what is sent and answers nothing.
class TSilentTransport : public TTransport {
 public:
  void Send(const QByteArray&) override { ++sent; }
  void Close() noexcept override {}
  int sent = 0;
};

TEST(Session, AnswersEachWaitingCallOnceWhenItIsForgotten) {
  TSilentTransport transport;
  TProtocolClient client(transport);
  std::map<int, std::vector<TReply::TStatus>> answers;  // by call
  bool inForget = false;
  bool answeredInside = false;
  const auto record = [&](int call) {
    return [&, call](const TReply& reply) {
      answeredInside = answeredInside || inForget;
      answers[call].push_back(reply.status);
    };
  };
  for (int call = 0; call < 3; ++call)
    client.Call("Runtime.evaluate", {}, "page", std::chrono::seconds(60), record(call));
  client.Call("Target.getTargets", {}, "", std::chrono::seconds(60), record(3));
  inForget = true;
  client.Forget("page");
  inForget = false;
  ASSERT_TRUE(testing::RunUntil([&] { return answers.size() == 3; }, std::chrono::seconds(10)));
  // Once more round the loop: nothing more comes.
  testing::RunUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_FALSE(answeredInside);
  for (int call = 0; call < 3; ++call)
    EXPECT_EQ(answers[call], std::vector<TReply::TStatus>{TReply::TStatus::Closed}) << call;
  // The browser's own session is not the page's.
  EXPECT_FALSE(answers.contains(3));
}

}  // namespace
}  // namespace vornesk
