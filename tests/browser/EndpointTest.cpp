// A browser elsewhere, played by small servers on 127.0.0.1: the WebSocket
// spoken both ways, and every way an endpoint can hold or flood Vornesk
// (an answer at /json/version that never ends or is too large, a handshake
// never answered, a message without end) ending the connection with a
// reason that says which bound it passed, the memory staying near it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <atomic>
#include <csignal>
#include <fstream>
#include <optional>

#include "browser/Browser.h"
#include "browser/WebSocketTransport.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/Sanitizers.h"

namespace vornesk {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::RunUntil;

using testing::kMeasuringMemory;

// Only a ceiling for RunUntil; the limits under test, such as 250 ms, are far shorter, so a
// passing run never waits this long.
constexpr auto kGenerous = 60s;
constexpr std::size_t kMiB = std::size_t{1} << 20;

// A frame as a server sends it: not masked.
std::string Frame(int opcode, bool final, const std::string& payload) {
  // The first byte holds the final bit 0x80 and the opcode in its low 4 bits: 0x1 text, 0x0
  // continuation, 0x9 ping.
  std::string frame(1, static_cast<char>((final ? 0x80 : 0) | opcode));
  const std::uint64_t length = payload.size();
  // A length under 126 fits in the second byte; any longer one gets the marker 127 and 8
  // big-endian length bytes, so 200000 is written as 127 then 00 00 00 00 00 03 0D 40.
  if (length < 126) {
    frame += static_cast<char>(length);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>(length >> shift);
  }
  return frame + payload;
}

// Reads exactly `count` bytes unless the peer goes or the server stops.
std::optional<std::string> ReadExactly(const LoopbackServer& server, int connection,
                                       std::size_t count) {
  // Polling 20 ms at a time lets a stopping server end the wait, and each read asks for no more
  // than is still missing, so the bytes of the next frame stay in the socket.
  std::string bytes;
  while (bytes.size() < count && !server.Stopping()) {
    pollfd waiting{connection, POLLIN, 0};
    if (poll(&waiting, 1, 20) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(connection, buffer, std::min(sizeof buffer, count - bytes.size()));
    // 0 means the peer closed and a negative value is an error; either way there is no frame.
    if (got <= 0) return std::nullopt;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  // The loop also ends when the server stops, leaving fewer bytes than asked for.
  if (bytes.size() < count) return std::nullopt;
  return bytes;
}

// One frame from the client, unmasked: its opcode and payload.
std::optional<std::pair<int, std::string>> ReadClientFrame(const LoopbackServer& server,
                                                           int connection) {
  // The two header bytes give the opcode, the mask bit and the short length.
  const auto head = ReadExactly(server, connection, 2);
  if (!head) return std::nullopt;
  const auto first = static_cast<unsigned char>((*head)[0]);
  const auto second = static_cast<unsigned char>((*head)[1]);
  if ((second & 0x80) == 0) return std::nullopt;  // a client must mask
  std::uint64_t length = second & 0x7F;
  // A short length of 126 means 2 more length bytes follow and 127 means 8; both are read
  // big-endian, byte by byte.
  const std::size_t more = length == 126 ? 2 : length == 127 ? 8 : 0;
  if (more > 0) {
    const auto extended = ReadExactly(server, connection, more);
    if (!extended) return std::nullopt;
    length = 0;
    for (const char c : *extended) length = (length << 8) | static_cast<unsigned char>(c);
  }
  const auto mask = ReadExactly(server, connection, 4);
  const auto payload = ReadExactly(server, connection, length);
  if (!mask || !payload) return std::nullopt;
  std::string text = *payload;
  // Each payload byte is XORed with mask byte i mod 4 to recover the text.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] ^= (*mask)[i % 4];
  return std::make_pair(first & 0x0F, text);
}

// Answers the client's handshake as a browser would.
bool AcceptWebSocket(const LoopbackServer& server, int connection) {
  // No reply is sent when the key is missing or the request carries an Origin header, so the
  // client's open fails and a test expecting it open catches an Origin.
  const std::string request = server.ReadRequest(connection);
  const std::string field = "Sec-WebSocket-Key: ";
  const auto at = request.find(field);
  if (at == std::string::npos || request.find("\r\nOrigin:") != std::string::npos) return false;
  // The key is base64 of 16 bytes, always 24 characters.
  const std::string key = request.substr(at + field.size(), 24);
  // The accept value is the SHA-1 of the key followed by the fixed string the WebSocket handshake
  // appends, in base64, which the client compares with its own.
  const QByteArray accept =
      QCryptographicHash::hash(
          QByteArray::fromStdString(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
          QCryptographicHash::Sha1)
          .toBase64();
  server.SendAll(connection,
                 "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                 "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                     accept.toStdString() + "\r\n\r\n");
  return true;
}

// Sends all of `bytes`, waiting for room as long as the peer is there and
// the server runs; false when either is gone.
bool SendWhileThere(const LoopbackServer& server, int connection, const std::string& bytes) {
  // MSG_NOSIGNAL turns a vanished peer into an error instead of a signal, and MSG_DONTWAIT lets a
  // full buffer come back as EAGAIN, after which it waits up to 20 ms for room and tries again.
  for (std::size_t sent = 0; sent < bytes.size();) {
    if (server.Stopping()) return false;
    const ssize_t wrote =
        send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (wrote > 0) {
      sent += static_cast<std::size_t>(wrote);
    } else if (errno == EAGAIN || errno == EINTR) {
      pollfd room{connection, POLLOUT, 0};
      poll(&room, 1, 20);
    } else {
      return false;
    }
  }
  return true;
}

// Sends one message without end, in fragments of 1 MiB, until the client
// goes or the server stops.
void SendEndlessMessage(const LoopbackServer& server, int connection) {
  // The first fragment starts a text message and every following one is a continuation, all
  // without the final bit, so the message can never complete.
  const std::string fragment(kMiB, 'a');
  if (!SendWhileThere(server, connection, Frame(0x1, false, fragment))) return;
  const std::string more = Frame(0x0, false, fragment);
  while (SendWhileThere(server, connection, more)) {
  }
}

// The most memory the process held since Reset(), beyond what it held then.
class PeakMemory {
 public:
  // Measuring starts at construction, so memory taken before it does not count.
  PeakMemory() { Reset(); }
  void Reset() {
    // Writing 5 to clear_refs is how Linux resets the peak resident size (VmHWM) to the current
    // one.
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = Field("VmRSS");
  }
  // Both fields are in kB, so the growth in kB divided by 1024 gives MiB.
  std::size_t GrowthMiB() const { return static_cast<std::size_t>(Field("VmHWM") - start_) / 1024; }

 private:
  // A status line reads like "VmRSS:   1234 kB"; stol skips the spaces and stops at " kB"; a field
  // not found counts as 0.
  static long Field(const std::string& name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
    return 0;
  }
  long start_ = 0;
};

// What the transport reported.
struct Outcome {
  // Set by the open callback once the handshake is done.
  bool open = false;
  std::optional<std::string> failed;  // before it was open
  std::optional<std::string> closed;  // after
  std::vector<std::string> messages;

  // The callbacks capture this, so the Outcome is where messages and the close reason are
  // collected for the test to check.
  void Watch(TWebSocketTransport& transport) {
    transport.OnMessage = [this](const QByteArray& bytes) {
      messages.push_back(bytes.toStdString());
    };
    transport.OnClosed = [this](const std::string& reason) { closed = reason; };
  }
  // The limit bounds the handshake, as the 250 ms case shows failing after 0.25 seconds.
  void Open(TWebSocketTransport& transport, int port, std::chrono::milliseconds limit) {
    Watch(transport);
    transport.Open(
        "ws://127.0.0.1:" + std::to_string(port) + "/devtools/browser/x", limit,
        [this] { open = true; }, [this](const std::string& reason) { failed = reason; });
  }
};

// The server first reads the client's frame, then sends a text message in two fragments with a
// ping between them and a 200000-byte text message, then expects the pong.
TEST(WebSocket, CarriesMessagesBothWaysInFragmentsAndAnswersPings) {
  // Written by the server's thread before `answered`, read after it.
  std::optional<std::pair<int, std::string>> received;
  std::optional<std::pair<int, std::string>> pong;
  // The atomic store after the writes and the load before the reads make the server thread's
  // results visible to the test thread.
  std::atomic<bool> answered{false};
  LoopbackServer server([&](int connection) {
    if (!AcceptWebSocket(server, connection)) {
      close(connection);
      return;
    }
    received = ReadClientFrame(server, connection);
    const std::string large(200000, 'L');
    server.SendAll(connection, Frame(0x1, false, "{\"id\":1,") + Frame(0x9, true, "beat") +
                                   Frame(0x0, true, "\"x\":1}") + Frame(0x1, true, large));
    pong = ReadClientFrame(server, connection);
    answered = true;
    // Reading on keeps the connection open until the client closes it, so no close reaches the
    // transport during the checks.
    ReadClientFrame(server, connection);  // until the client goes
    close(connection);
  });
  TWebSocketTransport transport;
  Outcome outcome;
  outcome.Open(transport, server.Port(), 30s);
  ASSERT_TRUE(RunUntil([&] { return outcome.open || outcome.failed; }, kGenerous));
  ASSERT_TRUE(outcome.open) << *outcome.failed;
  // 70000 bytes is too long for the short length, so the client's frame must carry an extended
  // length that ReadClientFrame decodes.
  const std::string command(70000, 'c');  // a length of 16 bits
  transport.Send(QByteArray::fromStdString(command));
  ASSERT_TRUE(RunUntil([&] { return outcome.messages.size() == 2; }, kGenerous));
  EXPECT_EQ(outcome.messages[0], "{\"id\":1,\"x\":1}");
  EXPECT_EQ(outcome.messages[1], std::string(200000, 'L'));
  ASSERT_TRUE(RunUntil([&] { return answered.load(); }, kGenerous));
  EXPECT_EQ(pong, std::make_pair(0xA, std::string("beat")));
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(*received, std::make_pair(0x1, command));
  // A working connection must not have reported a close.
  EXPECT_FALSE(outcome.closed);
  transport.Close();
}

TEST(WebSocket, AMessageWithoutEndIsRefusedAtTheBoundInBoundedMemory) {
  // The bound is given to the transport, and its message names it as 32 MiB.
  constexpr std::size_t kBound = 32 * kMiB;
  LoopbackServer server([&](int connection) {
    if (AcceptWebSocket(server, connection)) SendEndlessMessage(server, connection);
    close(connection);
  });
  PeakMemory memory;
  TWebSocketTransport transport(kBound);
  Outcome outcome;
  outcome.Open(transport, server.Port(), 30s);
  ASSERT_TRUE(RunUntil([&] { return outcome.closed || outcome.failed; }, kGenerous));
  EXPECT_TRUE(outcome.open);
  // The close comes after open, so it is reported as closed and not as failed.
  EXPECT_EQ(outcome.closed.value_or(""), "The browser sent a message larger than 32 MiB");
  EXPECT_TRUE(outcome.messages.empty());
  // Qt holds a text message as UTF-16 until it is whole.
  if (kMeasuringMemory) {
    // The peak may grow to at most 96 MiB, three times the bound, during the endless message.
    EXPECT_LT(memory.GrowthMiB(), 3 * 32u);
  }
}

TEST(WebSocket, AHandshakeNeverAnsweredFailsAtTheLimit) {
  LoopbackServer server([&](int connection) {
    server.ReadRequest(connection);
    // The request is read but never answered, and the connection is held until the server stops.
    server.Pause(600s);  // until the server stops
    close(connection);
  });
  TWebSocketTransport transport;
  Outcome outcome;
  outcome.Open(transport, server.Port(), 250ms);
  ASSERT_TRUE(RunUntil([&] { return outcome.failed.has_value(); }, kGenerous));
  EXPECT_EQ(*outcome.failed, "it did not answer the WebSocket handshake within 0.25 seconds");
  EXPECT_FALSE(outcome.open);
}

TEST(WebSocket, ARefusedHandshakeSaysWhatCame) {
  LoopbackServer server([&](int connection) {
    server.ReadRequest(connection);
    // A refusal instead of the switch; the failure reason must contain its status code.
    server.SendAll(connection, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    server.Pause(600s);
    close(connection);
  });
  TWebSocketTransport transport;
  Outcome outcome;
  outcome.Open(transport, server.Port(), 30s);
  ASSERT_TRUE(RunUntil([&] { return outcome.failed.has_value(); }, kGenerous));
  EXPECT_NE(outcome.failed->find("403"), std::string::npos) << *outcome.failed;
}

// An endpoint whose /json/version answers with `answer` and then does
// what `then` says, until the server stops.
class VersionServer {
 public:
  // The head is sent raw, so a test can send a partial, oversized or empty answer, and then_ may
  // go on using the connection.
  VersionServer(std::string head, std::function<void(const LoopbackServer&, int)> then = {})
      : head_(std::move(head)), then_(std::move(then)) {}
  std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(server_.Port()); }

 private:
  std::string head_;
  std::function<void(const LoopbackServer&, int)> then_;
  // Declared last, so head_ and then_ are built before the server can accept and run this lambda.
  LoopbackServer server_{[this](int connection) {
    server_.ReadRequest(connection);
    server_.SendAll(connection, head_);
    if (then_) then_(server_, connection);
    close(connection);
  }};
};

void Endless(const LoopbackServer& server, int connection) {
  // The chunk size is hex 100000, that is 0x100000 = 1 MiB of spaces per chunk, sent without end.
  const std::string chunk = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
  while (SendWhileThere(server, connection, chunk)) {
  }
}

// The connection stays open with nothing sent, so only the time limit can end the wait.
void Silent(const LoopbackServer& server, int) {
  server.Pause(600s);
}

// Headers for a chunked body; each case adds its own chunks, or none.
const std::string kChunked =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";

// How the resolution of an endpoint ends.
std::string Resolve(const std::string& endpoint, const TVersionLimits& limits) {
  // The manager must outlive the request, so RunUntil spins the event loop inside this function.
  QNetworkAccessManager network;
  std::optional<std::string> outcome;
  ResolveEndpoint(
      network, endpoint, limits, [&](const std::string& url) { outcome = "found " + url; },
      [&](const std::string& reason) { outcome = reason; });
  // Neither callback within kGenerous shows up as "no outcome" in the comparison.
  if (!RunUntil([&] { return outcome.has_value(); }, kGenerous)) return "no outcome";
  return *outcome;
}

// A Content-Length of 1048577, one byte over 1 MiB, is refused from the header alone, while one
// chunk followed by silence, or no answer at all, runs into the 250 ms limit.
TEST(Endpoint, AnAnswerAtJsonVersionIsBoundedInSizeAndTime) {
  const TVersionLimits shortly{250ms, kMiB};
  const std::string tooLarge = "its answer at /json/version is larger than 1 MiB";
  const std::string tooLate = "its answer at /json/version did not end within 0.25 seconds";
  const std::string json = "{\"webSocketDebuggerUrl\": \"ws://127.0.0.1:1/devtools/browser/x\"}";
  struct Case {
    std::string name;
    VersionServer server;
    std::string outcome;
  };
  // Each VersionServer listens from its construction, and all of them stay up until the array is
  // destroyed.
  const Case cases[] = {
      {"an answer",
       VersionServer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(json.size()) +
                     "\r\n\r\n" + json),
       "found ws://127.0.0.1:1/devtools/browser/x"},
      {"no address", VersionServer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"),
       "it does not publish a DevTools address at /json/version"},
      {"an endless answer", VersionServer(kChunked, Endless), tooLarge},
      {"a length over the bound",
       VersionServer("HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n{", Silent), tooLarge},
      {"an answer that stops", VersionServer(kChunked + "1\r\n{\r\n", Silent), tooLate},
      {"no answer", VersionServer("", Silent), tooLate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Resolve(c.server.Endpoint(), shortly), c.outcome);
  }
}

TEST(Endpoint, AnEndlessAnswerAtJsonVersionIsNotHeld) {
  const VersionServer server(kChunked, Endless);
  PeakMemory memory;
  // Default limits: the message shows their size bound is 1 MiB as well.
  EXPECT_EQ(Resolve(server.Endpoint(), {}), "its answer at /json/version is larger than 1 MiB");
  if (kMeasuringMemory) {
    EXPECT_LT(memory.GrowthMiB(), 16u);
  }
}

// Through the browser, with the limits it has.
TEST(Endpoint, TheBrowserSaysWhichBoundTheEndpointPassed) {
  const VersionServer version(kChunked, Endless);
  TBrowser browser(version.Endpoint(), TEnvironmentVariables());
  std::optional<std::string> error;
  // Success does nothing here; the failure is rethrown only to read its message.
  browser.Start([] {},
                [&](std::exception_ptr failure) {
                  try {
                    std::rethrow_exception(failure);
                  } catch (const std::exception& e) {
                    error = e.what();
                  }
                });
  ASSERT_TRUE(RunUntil([&] { return error.has_value(); }, kGenerous));
  EXPECT_EQ(*error, "Cannot connect to the browser at " + version.Endpoint() +
                        ": its answer at /json/version is larger than 1 MiB");
}

TEST(Endpoint, TheBrowserEndsAConnectionWhoseMessageHasNoEnd) {
  LoopbackServer socket([&](int connection) {
    if (AcceptWebSocket(socket, connection)) SendEndlessMessage(socket, connection);
    close(connection);
  });
  const std::string address =
      "ws://127.0.0.1:" + std::to_string(socket.Port()) + "/devtools/browser/x";
  const std::string json = "{\"webSocketDebuggerUrl\": \"" + address + "\"}";
  const VersionServer version("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(json.size()) +
                              "\r\n\r\n" + json);
  PeakMemory memory;
  TBrowser browser(version.Endpoint(), TEnvironmentVariables());
  // It floods before it answers the first call: it is never taken for a
  // browser.
  std::optional<std::string> refused;
  browser.Start([&] { refused = "started"; },
                [&](std::exception_ptr error) {
                  try {
                    std::rethrow_exception(error);
                  } catch (const std::exception& e) {
                    refused = e.what();
                  }
                });
  ASSERT_TRUE(RunUntil([&] { return refused.has_value(); }, kGenerous));
  // The browser's own bound per message is 128 MiB, and its reason is prefixed with the endpoint
  // address.
  EXPECT_EQ(*refused, "Cannot connect to the browser at " + version.Endpoint() +
                          ": The browser sent a message larger than 128 MiB");
  // Within a few times one message's bound (Qt holds a text message as
  // UTF-16 until it is whole), not the gigabyte it used to reach.
  if (kMeasuringMemory) {
    // The peak may grow to at most 384 MiB, three times that bound.
    EXPECT_LT(memory.GrowthMiB(), 3 * 128u);
  }
}

// Exactly 1 s takes the singular, and fractions keep only the digits they need: 1500 ms is 1.5, 5
// ms is 0.005.
TEST(SecondsText, SaysWholeSecondsAndFractions) {
  EXPECT_EQ(SecondsText(10s), "10 seconds");
  EXPECT_EQ(SecondsText(1s), "1 second");
  EXPECT_EQ(SecondsText(250ms), "0.25 seconds");
  EXPECT_EQ(SecondsText(1500ms), "1.5 seconds");
  EXPECT_EQ(SecondsText(5ms), "0.005 seconds");
}

}  // namespace
}  // namespace vornesk

// gtest removes its own flags from argc and argv before Qt sees them.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // As the program's entry does: a peer that goes must not end us.
  std::signal(SIGPIPE, SIG_IGN);
  // The application must exist before any test runs, since RunUntil and the network classes need
  // Qt's event loop.
  QCoreApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
