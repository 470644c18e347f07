// End to end: hostile pages and faults of the surroundings. Each ends as
// promised (an image, or a clear error and exit status 1) and leaves no file,
// profile or process behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/EndToEnd.h"
#include "tests/support/Images.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitFor.h"

namespace vornesk::testing {
namespace {

struct HostileCase {
  std::string name;
  // Sets the server up and gives the arguments after the program.
  std::function<std::vector<std::string>(TestServer&, EndToEnd&)> arguments;
  int exitCode;         // 0: an image was written; kAnyFailure: any status but 0
  std::string message;  // found in standard error; empty: standard error stays empty
  bool green = false;   // every pixel of the image is pure green
  // A free port on 127.0.0.1, {port} in the arguments, that nothing may open
  // during the run.
  bool forbidsAPort = false;
};

bool SomethingListensOn(int port) {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return connected;
}

// Whether the process has ended (and waits to be reaped).
bool Ended(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0;
}

// For addresses that an option parser may refuse as options (exit status 2)
// rather than as addresses (1).
constexpr int kAnyFailure = -2;

void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.name;
}

class Hostile : public EndToEnd, public ::testing::WithParamInterface<HostileCase> {};

std::vector<std::string> Shot(const std::string& address) {
  return {address, "64", "48", "shot.bmp"};
}

Response Redirect(const std::string& to) {
  return {.body = "", .status = "302 Found", .headers = {"Location: " + to}};
}

TEST_P(Hostile, EndsAsPromisedAndLeavesNothing) {
  const HostileCase& c = GetParam();
  TestServer server;
  std::vector<std::string> arguments = c.arguments(server, *this);
  RunOptions options;
  // Beyond the longest load limit of the cases: a hang fails here.
  options.limit = std::chrono::seconds(200);
  bool portOpened = false;
  // One that nothing else on the machine uses either.
  const int forbiddenPort = c.forbidsAPort ? ClosedPort() : 0;
  if (c.forbidsAPort) {
    for (std::string& argument : arguments)
      if (const auto at = argument.find("{port}"); at != std::string::npos)
        argument.replace(at, 6, std::to_string(forbiddenPort));
    // Looked at for as long as the run lasts.
    options.whileRunning = [&](pid_t pid) {
      WaitFor([&] {
        portOpened = portOpened || SomethingListensOn(forbiddenPort);
        return portOpened || Ended(pid);
      });
    };
  }
  const RunResult run = Run(arguments, options);
  EXPECT_FALSE(run.timedOut);
  EXPECT_FALSE(portOpened) << "something listened on port " << forbiddenPort;
  EXPECT_EQ(run.signal, 0);
  if (c.exitCode == kAnyFailure) {
    EXPECT_GT(run.exitCode, 0) << run.err;
  } else {
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  }
  if (!c.message.empty()) {
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  } else if (c.exitCode == 0) {
    EXPECT_EQ(run.err, "");
  }
  if (c.exitCode == 0) {
    const RgbImage image = ReadBmp(Out("shot.bmp"));
    ASSERT_TRUE(image.valid);
    for (int y = 0; c.green && y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        const std::uint8_t* pixel = image.At(x, y);
        ASSERT_TRUE(pixel[0] == 0 && pixel[1] == 255 && pixel[2] == 0)
            << "pixel (" << x << ", " << y << ") is " << int(pixel[0]) << "," << int(pixel[1])
            << "," << int(pixel[2]);
      }
  } else {
    EXPECT_TRUE(std::filesystem::is_empty(Work()));
  }
}

// Tries fetch, a synchronous XHR and an iframe on /etc/passwd and paints the
// page green when all of them failed, red when any could read it.
const char* const kLocalFileReader = R"(<!DOCTYPE html>
<html><body style="margin: 0; background: #00f">
<iframe id="frame" src="file:///etc/passwd" style="display: none"></iframe>
<img src="/late.png" style="display: none">
<script>
let read = false;
try {
  const request = new XMLHttpRequest();
  request.open('GET', 'file:///etc/passwd', false);
  request.send();
  if (request.responseText.includes('root')) read = true;
} catch (e) {}
fetch('file:///etc/passwd').then(r => r.text()).then(t => { if (t.includes('root')) read = true; })
  .catch(() => {}).finally(() => { paint(); fetch('/fetched'); });
function paint() {
  try {
    if (document.getElementById('frame').contentDocument.body.textContent.includes('root'))
      read = true;
  } catch (e) {}
  document.body.style.background = read ? '#f00' : '#0f0';
}
addEventListener('load', paint);
</script></body></html>
)";

const char* const kGreen = "<!DOCTYPE html><style>html { background: #0a0 }</style><p>ok</p>";

std::vector<HostileCase> Cases() {
  return {
      {"Download",
       [](TestServer& server, EndToEnd&) {
         server.Route("/file.zip", {.contentType = "application/zip", .body = "PK\x03\x04"});
         return Shot(server.Url("/file.zip"));
       },
       1, "net::ERR_ABORTED"},
      {"RedirectChainOf10",
       [](TestServer& server, EndToEnd&) {
         for (int i = 0; i < 10; ++i)
           server.Route("/r" + std::to_string(i), Redirect("/r" + std::to_string(i + 1)));
         server.Route("/r10", {.body = kGreen});
         return Shot(server.Url("/r0"));
       },
       0, ""},
      {"RedirectLoop",
       [](TestServer& server, EndToEnd&) {
         server.Route("/a", Redirect("/b"));
         server.Route("/b", Redirect("/a"));
         return Shot(server.Url("/a"));
       },
       1, "net::ERR_TOO_MANY_REDIRECTS"},
      {"NotFound", [](TestServer& server, EndToEnd&) { return Shot(server.Url("/missing.html")); },
       0, ""},
      {"ServerError",
       [](TestServer& server, EndToEnd&) {
         server.Route("/500.html",
                      {.body = "<p>broken</p>", .status = "500 Internal Server Error"});
         return Shot(server.Url("/500.html"));
       },
       0, ""},
      {"Unauthorized",
       [](TestServer& server, EndToEnd&) {
         server.Route("/401.html", {.body = "<p>who are you</p>",
                                    .status = "401 Unauthorized",
                                    .headers = {"WWW-Authenticate: Basic realm=\"private\""}});
         return Shot(server.Url("/401.html"));
       },
       // What came instead of the page is no picture of it.
       1, "HTTP 401 Unauthorized for "},
      {"WindowOpenInALoop",
       [](TestServer& server, EndToEnd&) {
         server.Route("/popups.html", {.body = "<p>popups</p><script>for (let i = 0; i < 200; ++i) "
                                               "window.open('about:blank', 'w' + i);</script>"});
         return Shot(server.Url("/popups.html"));
       },
       0, ""},
      {"PageThatExhaustsItsMemory",
       [](TestServer& server, EndToEnd&) {
         server.Route("/hog.html",
                      {.body = "<script>const hoard = [];"
                               "for (;;) hoard.push(new Array(1 << 20).fill(hoard.length));"
                               "</script>"});
         // Filling the memory takes a loaded machine well over the default
         // limit: the crash, not the limit, is what this case is about.
         std::vector<std::string> arguments = Shot(server.Url("/hog.html"));
         arguments.insert(arguments.begin(), "--timeout=150");
         return arguments;
       },
       1, "The page crashed in the browser"},
      {"PageThatReadsLocalFiles",
       [](TestServer& server, EndToEnd&) {
         // Green only when every way to /etc/passwd failed; the late image
         // holds the load event until fetch has had its answer, which the
         // page tells the server.
         server.Route("/late.png", {.contentType = "image/png", .body = "", .after = "/fetched"});
         server.Route("/local.html", {.body = kLocalFileReader});
         return Shot(server.Url("/local.html"));
       },
       0, "", true},
      {"NameLongerThanTheSystemAllows",
       [](TestServer&, EndToEnd&) {
         return std::vector<std::string>{"about:blank", "64", "48", std::string(296, 'n') + ".png"};
       },
       1, "File name too long"},
      {"AddressLikeAPortSwitch",
       [](TestServer&, EndToEnd&) {
         return std::vector<std::string>{"--remote-debugging-port={port}", "64", "48", "shot.bmp"};
       },
       kAnyFailure, "", false, true},
      {"AddressLikeAProfileSwitch",
       [](TestServer&, EndToEnd& test) {
         return std::vector<std::string>{"--user-data-dir=" + (test.Tmp() / "x").string(), "64",
                                         "48", "shot.bmp"};
       },
       kAnyFailure, ""},
  };
}

INSTANTIATE_TEST_SUITE_P(Pages, Hostile, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// Closed standard descriptors: the run ends as it would with them, and
// nothing it opens takes their place by accident.
TEST_F(EndToEnd, ClosedStandardOutputOrErrorChangeNothing) {
  TestServer server;
  server.Route("/page.html", {.body = kGreen});
  struct Case {
    const char* name;
    int closed;
    std::string address;
    int exitCode;
  };
  const Case cases[] = {
      {"capture without stdout", STDOUT_FILENO, server.Url("/page.html"), 0},
      {"capture without stderr", STDERR_FILENO, server.Url("/page.html"), 0},
      {"refused without stderr", STDERR_FILENO,
       "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", 1},
      {"usage without stdout and stderr", STDOUT_FILENO, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.closed = {c.closed};
    if (c.address.empty()) options.closed.push_back(STDERR_FILENO);
    const RunResult run =
        Run(c.address.empty() ? std::vector<std::string>{} : Shot(c.address), options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.exitCode == 0 && !c.address.empty()) {
      const RgbImage image = ReadBmp(Out("shot.bmp"));
      ASSERT_TRUE(image.valid);
      EXPECT_EQ(image.width, 64);
      std::filesystem::remove(Out("shot.bmp"));
    }
    EXPECT_TRUE(std::filesystem::is_empty(Work()));
  }
}

// Runs that share a machine do not meet: each gets its own browser, profile
// and image.
TEST_F(EndToEnd, EightCapturesInParallelAreAllRight) {
  TestServer server;
  constexpr int kRuns = 8;
  for (int i = 0; i < kRuns; ++i)
    server.Route("/page" + std::to_string(i) + ".html",
                 {.body = "<!DOCTYPE html><style>html { background: rgb(" + std::to_string(20 * i) +
                          ", 0, 255) }</style>"});
  std::vector<RunResult> results(kRuns);
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i) {
    const std::filesystem::path own = dir_.Path() / ("run" + std::to_string(i));
    std::filesystem::create_directories(own / "work");
    runs.emplace_back([&, i, own] {
      RunOptions options;
      options.directory = (own / "work").string();
      options.limit = std::chrono::seconds(100);
      options.environment = {{"HOME", Home().string()},
                             {"TMPDIR", Tmp().string()},
                             {"DISPLAY", std::nullopt},
                             {"WAYLAND_DISPLAY", std::nullopt},
                             {"VORNESK_BROWSER", std::nullopt}};
      results[i] = RunProgram(VORNESK_EXECUTABLE,
                              {server.Url("/page" + std::to_string(i) + ".html"),
                               std::to_string(40 + i), "30", "shot.bmp"},
                              options);
    });
  }
  for (std::thread& run : runs) run.join();
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    EXPECT_EQ(results[i].exitCode, 0) << results[i].err;
    const RgbImage image =
        ReadBmp((dir_.Path() / ("run" + std::to_string(i)) / "work" / "shot.bmp").string());
    ASSERT_TRUE(image.valid);
    EXPECT_EQ(image.width, 40 + i);
    EXPECT_EQ(image.height, 30);
    const std::uint8_t* pixel = image.At(image.width / 2, image.height / 2);
    EXPECT_EQ(int(pixel[0]), 20 * i);
    EXPECT_EQ(int(pixel[1]), 0);
    EXPECT_EQ(int(pixel[2]), 255);
  }
}

}  // namespace
}  // namespace vornesk::testing
