// End to end: pages that need something to be reached (headers, cookies, a
// user agent, HTTP authentication, a self-signed certificate, a proxy), and
// pages whose own status is an error, against servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/CaptureFixture.h"
#include "tests/support/Images.h"
#include "tests/support/RecordingServer.h"
#include "tests/support/RemoteBrowser.h"
#include "tests/support/Runner.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitFor.h"

namespace vornesk::testing {
namespace {

namespace fs = std::filesystem;

// A page whose whole viewport is one colour, so the middle pixel of a capture shows which page was
// drawn.
std::string ColourPage(const std::string& colour) {
  return "<!DOCTYPE html><html><body style=\"margin: 0; background: " + colour +
         "\"></body></html>";
}

// The colour of the image's middle, as "r,g,b".
std::string MiddleColour(const std::string& path) {
  const RgbImage image = ReadPng(path);
  // A PNG that cannot be read yields a text that no colour can equal, so the comparison fails with
  // that text shown.
  if (!image.valid) return "no image";
  const std::uint8_t* pixel = image.At(image.width / 2, image.height / 2);
  return std::to_string(pixel[0]) + "," + std::to_string(pixel[1]) + "," + std::to_string(pixel[2]);
}

TEST_F(Capture, HeadersCookiesAndUserAgentReachEveryRequestOfThePage) {
  RecordingServer server;
  server.Route("/page", Reply("<!DOCTYPE html><link rel=stylesheet href=/style.css><body>x"));
  server.Route("/style.css", Reply("body { background: rgb(0, 0, 255) }", "text/css"));
  // The two X-Vornesk-Test headers, given with different case and spacing, must arrive as one
  // header joined by a comma, as checked below.
  const RunResult run = Run({"--header=X-Vornesk-Test: one", "--header=x-vornesk-test:two",
                             "--header=Accept-Language: eo", "--cookie=session=abc123",
                             "--cookie=theme=dark", "--user-agent=VorneskTest/1.0 (test)",
                             server.Url("/page"), "64", "48", Out("shot.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(MiddleColour(Out("shot.png")), "0,0,255");
  // The stylesheet is requested by the page itself, so checking it too shows that the options
  // reach subresources, not only the top navigation.
  for (const char* path : {"/page", "/style.css"}) {
    const std::string head = server.RequestFor(path);
    ASSERT_FALSE(head.empty()) << path << " was not requested";
    EXPECT_NE(head.find("\r\nX-Vornesk-Test: one, two"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nAccept-Language: eo"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nUser-Agent: VorneskTest/1.0 (test)"), std::string::npos) << head;
    const auto cookie = head.find("\r\nCookie: ");
    ASSERT_NE(cookie, std::string::npos) << head;
    // Cuts the Cookie line out of the head, from its leading CRLF to the next CRLF, so each cookie
    // is looked for only in that line, in whatever order they were joined.
    const std::string cookies = head.substr(cookie, head.find("\r\n", cookie + 2) - cookie);
    EXPECT_NE(cookies.find("session=abc123"), std::string::npos) << cookies;
    EXPECT_NE(cookies.find("theme=dark"), std::string::npos) << cookies;
  }
}

TEST_F(Capture, WithoutAccessOptionsTheRequestIsTheBrowsersOwn) {
  RecordingServer server;
  server.Route("/page", Reply(ColourPage("rgb(0, 0, 255)")));
  const RunResult run = Run({server.Url("/page"), "64", "48", Out("shot.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string head = server.RequestFor("/page");
  EXPECT_EQ(head.find("\r\nCookie:"), std::string::npos) << head;
  EXPECT_EQ(head.find("\r\nAuthorization:"), std::string::npos) << head;
  // With no user agent given, the browser's own one is expected, and it contains "Chrome/".
  EXPECT_NE(head.find("Chrome/"), std::string::npos) << head;
}

// One credentials case: the options put before the address, and whether the page must then be
// captured.
struct AuthCase {
  const char* name;
  std::vector<std::string> options;
  bool captured;
};

// Gives gtest the case's name when it prints a failing parameter.
void PrintTo(const AuthCase& c, std::ostream* out) {
  *out << c.name;
}

class Authentication : public Capture, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(Authentication, ABasicAuthPageIsCapturedOnlyWithItsCredentials) {
  const AuthCase& c = GetParam();
  RecordingServer server;
  RecordedResponse page = Reply(ColourPage("rgb(0, 255, 0)"));
  // The password holds a colon, s3cret:x: the right case passes it whole, while WrongPassword
  // stops before the colon and must be refused.
  page.basicAuth = "ada:s3cret:x";
  server.Route("/private", page);
  std::vector<std::string> arguments = c.options;
  for (const std::string& rest :
       {server.Url("/private"), std::string("64"), std::string("48"), Out("shot.png")})
    arguments.push_back(rest);
  RunOptions options;
  // A run that would wait for credentials forever fails here.
  options.limit = kPatience;
  const RunResult run = Run(arguments, options);
  ASSERT_FALSE(run.timedOut);
  if (c.captured) {
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(MiddleColour(Out("shot.png")), "0,255,0");
    // Asked first without, as a browser does, then with the credentials.
    const std::vector<std::string> requests = server.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].find("\r\nAuthorization:"), std::string::npos);
    // The expected header is Basic followed by the Base64 of the very string the right case gave
    // to --user.
    EXPECT_NE(
        requests[1].find("\r\nAuthorization: Basic " + RecordingServer::Base64("ada:s3cret:x")),
        std::string::npos)
        << requests[1];
  } else {
    EXPECT_EQ(run.exitCode, 1);
    // A refused page ends the run with exit code 1 and a single line on stderr naming the status
    // and the address.
    EXPECT_EQ(run.err, "vornesk: HTTP 401 Unauthorized for " + server.Url("/private") + ".\n");
    // The work folder must be empty afterwards: no image, partial or temporary, is left for a
    // refused page.
    EXPECT_TRUE(IsEmptyFolder(Work()));
  }
  // Each case, captured or not, writes nothing to standard output.
  EXPECT_EQ(run.out, "");
}

// Each case is named after its name field, giving test names such as
// Credentials/Authentication.ABasicAuthPageIsCapturedOnlyWithItsCredentials/Right.
INSTANTIATE_TEST_SUITE_P(Credentials, Authentication,
                         ::testing::Values(AuthCase{"Right", {"--user=ada:s3cret:x"}, true},
                                           AuthCase{"None", {}, false},
                                           AuthCase{"WrongPassword", {"--user=ada:s3cret"}, false},
                                           AuthCase{"WrongUser", {"--user=bob:s3cret:x"}, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Capture, ASelfSignedCertificateIsRefusedUnlessInsecure) {
  const fs::path site = dir_.Path() / "site";
  const fs::path keys = dir_.Path() / "keys";
  fs::create_directories(site);
  fs::create_directories(keys);
  WriteFileBytes((site / "page.html").string(), ColourPage("rgb(0, 255, 0)"));
  const TlsServer server(site, keys);
  ASSERT_NE(server.Port(), 0) << "openssl s_server did not start";

  // Without --insecure, the certificate's unknown issuer fails the run with the browser's own
  // error code and leaves no image.
  const RunResult refused = Run({server.Url("/page.html"), "64", "48", Out("shot.png")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "vornesk: net::ERR_CERT_AUTHORITY_INVALID.\n");
  EXPECT_TRUE(IsEmptyFolder(Work()));

  // The same address with --insecure is captured, so the refusal above came from the certificate
  // alone.
  const RunResult run = Run({"--insecure", server.Url("/page.html"), "64", "48", Out("shot.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(MiddleColour(Out("shot.png")), "0,255,0");
}

TEST_F(Capture, EveryRequestGoesThroughTheProxy) {
  // The address itself has nothing listening: only the proxy can answer.
  RecordingServer proxy;
  proxy.Route("/page", Reply(ColourPage("rgb(255, 0, 255)")));
  const std::string address = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/page";
  const RunResult run = Run({"--proxy=" + proxy.Url(""), address, "64", "48", Out("shot.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(MiddleColour(Out("shot.png")), "255,0,255");
  const std::string head = proxy.RequestFor("/page");
  EXPECT_TRUE(head.starts_with("GET " + address + " HTTP/1.1\r\n")) << head;
}

TEST_F(Capture, AProxyGivenToABrowserElsewhereCarriesTheRunsRequests) {
  // The browser was started without a proxy; the run's own pages use the
  // one given, and the address itself has nothing listening.
  const RemoteBrowser remote;
  ASSERT_TRUE(remote.Listening());
  RecordingServer proxy;
  proxy.Route("/page", Reply(ColourPage("rgb(255, 0, 255)")));
  const std::string address = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/page";
  RunOptions options;
  // The remote browser's endpoint is given through the environment rather than through --browser,
  // which the next test uses.
  options.environment["VORNESK_BROWSER"] = remote.HttpEndpoint();
  const RunResult run =
      Run({"--proxy=" + proxy.Url(""), address, "64", "48", Out("shot.png")}, options);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(MiddleColour(Out("shot.png")), "255,0,255");
  const std::string head = proxy.RequestFor("/page");
  EXPECT_TRUE(head.starts_with("GET " + address + " HTTP/1.1\r\n")) << head;
  // The browser goes on as it was, for others: without the proxy.
  EXPECT_TRUE(remote.Running());
}

TEST_F(Capture, ABrowserElsewhereIsToldTheSameAsOneStartedHere) {
  // A browser that publishes a DevTools port, as one on another machine
  // would.
  const RemoteBrowser remote;
  ASSERT_TRUE(remote.Listening()) << "the browser published no port";
  const std::string endpoint = remote.HttpEndpoint();

  RecordingServer server;
  server.Route("/page", Reply("<!DOCTYPE html><style>body { background: rgb(255, 255, 255) } "
                              "@media (prefers-color-scheme: dark) { body { background: "
                              "rgb(10, 10, 10) } }</style><body></body>"));
  // Every access option and a dark colour scheme are given, so the remote browser is expected to
  // produce the same request head and dark background as a local one.
  const RunResult run =
      Run({"--browser=" + endpoint, "--header=X-Remote: yes", "--cookie=where=remote",
           "--user-agent=Remote/1", "--color-scheme=dark", server.Url("/page"), "64", "48",
           Out("shot.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // 10,10,10 is the dark-scheme background, so it shows that --color-scheme=dark reached the
  // remote page; light would give 255,255,255.
  EXPECT_EQ(MiddleColour(Out("shot.png")), "10,10,10");
  const std::string head = server.RequestFor("/page");
  EXPECT_NE(head.find("\r\nX-Remote: yes"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nCookie: where=remote"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nUser-Agent: Remote/1"), std::string::npos) << head;
}

// A status, and the reason phrase the server sends with it.
struct StatusCase {
  int status;
  const char* reason;
};

class HttpStatus : public Capture, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(HttpStatus, AnErrorStatusEndsTheRunOnlyWhenAsked) {
  const StatusCase& c = GetParam();
  RecordingServer server;
  RecordedResponse page = Reply(ColourPage("rgb(255, 128, 0)"));
  page.status = c.status;
  page.reason = c.reason;
  server.Route("/page", page);

  const RunResult failed =
      Run({"--fail-on-http-error", server.Url("/page"), "64", "48", Out("shot.png")});
  EXPECT_EQ(failed.exitCode, 1);
  // The message carries the server's own reason phrase, which is why 503 is given a non-standard
  // one.
  EXPECT_EQ(failed.err, "vornesk: HTTP " + std::to_string(c.status) + " " + c.reason + " for " +
                            server.Url("/page") + ".\n");
  EXPECT_EQ(failed.out, "");
  EXPECT_TRUE(IsEmptyFolder(Work()));

  // Without it, the page the server sent is the capture, as it always was.
  const RunResult written = Run({server.Url("/page"), "64", "48", Out("shot.png")});
  ASSERT_EQ(written.exitCode, 0) << written.err;
  // The orange body shows that the error page's own content was captured, not a browser error
  // page.
  EXPECT_EQ(MiddleColour(Out("shot.png")), "255,128,0");
}

// Cases are named by the status number alone, for example
// Statuses/HttpStatus.AnErrorStatusEndsTheRunOnlyWhenAsked/404.
INSTANTIATE_TEST_SUITE_P(Statuses, HttpStatus,
                         ::testing::Values(StatusCase{404, "Not Found"},
                                           StatusCase{500, "Internal Server Error"},
                                           StatusCase{503, "Down For Maintenance"}),
                         [](const auto& info) { return std::to_string(info.param.status); });

// A 200 page must still be captured when --fail-on-http-error is given, so the option refuses only
// error statuses.
TEST_F(Capture, ASuccessfulPageIsCapturedWithFailOnHttpError) {
  RecordingServer server;
  server.Route("/page", Reply(ColourPage("rgb(0, 128, 255)")));
  const RunResult run =
      Run({"--fail-on-http-error", server.Url("/page"), "64", "48", Out("shot.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(MiddleColour(Out("shot.png")), "0,128,255");
}

}  // namespace
}  // namespace vornesk::testing
