// Vornesk driving a browser that it did not start: the same pixels as a
// local capture, and afterwards nothing of ours left in that browser, which
// still runs.
#include <gtest/gtest.h>

#include "tests/support/CaptureFixture.h"
#include "tests/support/Images.h"
#include "tests/support/RemoteBrowser.h"
#include "tests/support/TestServer.h"

namespace vornesk::testing {
namespace {

// The script writes navigator.userAgent into a paragraph, so the user agent's text is drawn into
// each capture and enters the pixel comparison below.
const char* const kPage =
    "<body style='margin: 0'><div style='width: 50%; height: 100px; "
    "background: rgb(10, 200, 30)'></div><p>remote</p><script>"
    "document.body.appendChild(document.createElement('p')).textContent = navigator.userAgent"
    "</script></body>";

TEST_F(Capture, ARemoteBrowserGivesTheSamePixelsAndKeepsNothingOfOurs) {
  RemoteBrowser remote;
  ASSERT_TRUE(remote.Listening()) << "the remote browser did not start";
  TestServer server;
  server.Route("/page.html", {.body = kPage});
  // The page count is read before any run, so each pass of the loop can check that the remote
  // browser holds exactly as many pages as it started with.
  const int pagesBefore = remote.PageCount();
  ASSERT_GE(pagesBefore, 1) << "the browser lists no page of its own";

  // A local capture first gives the reference image that each remote capture must match.
  ASSERT_EQ(Run({server.Url("/page.html"), "320", "200", Out("local.png")}).exitCode, 0);
  // Both forms of endpoint are tried in turn, the WebSocket one and then the HTTP one; each pass
  // writes over remote.png.
  for (const std::string& endpoint : {remote.WebSocketEndpoint(), remote.HttpEndpoint()}) {
    RunOptions options;
    options.environment["VORNESK_BROWSER"] = endpoint;
    const RunResult run = Run({server.Url("/page.html"), "320", "200", Out("remote.png")}, options);
    ASSERT_EQ(run.exitCode, 0) << endpoint << ": " << run.err;
    EXPECT_EQ(run.err, "");
    const RgbImage local = ReadPng(Out("local.png"));
    const RgbImage far = ReadPng(Out("remote.png"));
    ASSERT_TRUE(far.valid);
    EXPECT_EQ(far.rgb, local.rgb) << endpoint;
    EXPECT_EQ(remote.PageCount(), pagesBefore) << "a page of ours was left in the browser";
  }
  // The option names the browser as the variable does, and wins over it.
  RunOptions options;
  // The variable names a path that does not exist, so the run can succeed only if the --browser
  // option is the one used.
  options.environment["VORNESK_BROWSER"] = "/no/such/browser";
  const RunResult run = Run({"--browser=" + remote.HttpEndpoint(), server.Url("/page.html"), "320",
                             "200", Out("option.png")},
                            options);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // After every run the browser still runs and still answers /json/version with its
  // webSocketDebuggerUrl.
  EXPECT_TRUE(remote.Running());
  EXPECT_NE(remote.Get("/json/version").find("webSocketDebuggerUrl"), std::string::npos);
}

TEST_F(Capture, AnUnreachableEndpointIsAClearError) {
  // Each endpoint gets its own port from ClosedPort, one for http and one for ws.
  const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort());
  const std::string socket =
      "ws://127.0.0.1:" + std::to_string(ClosedPort()) + "/devtools/browser/x";
  for (const std::string& endpoint : {refused, socket}) {
    RunOptions options;
    options.environment["VORNESK_BROWSER"] = endpoint;
    const RunResult run = Run({"about:blank", "64", "48", Out("shot.png")}, options);
    EXPECT_EQ(run.exitCode, 1);
    // rfind at position 0 checks that the message starts with this prefix; the reason after the
    // colon is left unchecked.
    EXPECT_EQ(run.err.rfind("vornesk: Cannot connect to the browser at " + endpoint + ": ", 0), 0u)
        << run.err;
    // A failed connection must leave no output file behind.
    EXPECT_FALSE(std::filesystem::exists(Out("shot.png")));
  }
}

}  // namespace
}  // namespace vornesk::testing
