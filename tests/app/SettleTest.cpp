// The capture waits until the page has settled: late content, lazy images in
// view, fonts and fades are in; pages that never settle are still captured
// within seconds; and the waits the user asks for hold. (A wait that the load
// limit cuts short is in LoadLimitTest.)
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CaptureFixture.h"
#include "tests/support/Images.h"
#include "tests/support/TestServer.h"

namespace vornesk::testing {
namespace {

constexpr const char* kRed = "rgb(200, 0, 0)";

// A page whose background starts red and whose script may turn it green.
std::string RedPage(const std::string& script, const std::string& body = "") {
  return std::string("<body style='margin: 0; background: ") + kRed + "'>" + body +
         "<script>const green = () => document.body.style.background = 'rgb(0, 160, 0)';" + script +
         "</script></body>";
}

const char* const kGreenSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
    "<rect width='10' height='10' fill='rgb(0, 160, 0)'/></svg>";

// When the test lets /held answer: as soon as the page has asked for it, or
// only once the run has ended.
enum class Release { OnRequest, AfterTheRun };

struct SettleCase {
  const char* name;
  std::vector<std::string> options;
  std::string page;
  bool green;                             // the middle of the capture is green (else red)
  std::vector<std::string> headers = {};  // of the page's response
  Release release = Release::AfterTheRun;
};

void PrintTo(const SettleCase& c, std::ostream* out) {
  *out << c.name;
}

// A GIF of one pixel that is red for a second, then green for good: two
// images, no loop.
const std::string kRedThenGreenGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xc8\x00\x00\x00\xa0\x00"
    "\x21\xf9\x04\x00\x64\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00"
    "\x02\x02\x44\x01\x00"
    "\x21\xf9\x04\x00\x00\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00"
    "\x02\x02\x4c\x01\x00\x3b",
    66);

std::vector<SettleCase> Cases() {
  const std::string fullImage = "style='display: block; width: 100vw; height: 100vh'";
  return {
      {"TimerAfter300ms", {}, RedPage("onload = () => setTimeout(green, 300)"), true},
      {"TimerAfter800ms", {}, RedPage("onload = () => setTimeout(green, 800)"), true},
      {"TimerAfter2s", {}, RedPage("onload = () => setTimeout(green, 2000)"), true},
      // What the page fetches after its load event comes once the test has
      // seen it asked for.
      {"FetchThenRender",
       {},
       RedPage("onload = () => fetch('/held').then(r => r.text()).then(green)"),
       true,
       {},
       Release::OnRequest},
      {"LazyImageInView",
       {},
       "<body style='margin: 0; background: rgb(200, 0, 0)'><img loading='lazy' src='/slow.svg' " +
           fullImage + "></body>",
       true},
      {"LazyImageFarBelowDoesNotDelay",
       {"--timeout=20"},
       "<body style='margin: 0; background: rgb(0, 160, 0)'><div style='height: 20000px'></div>"
       "<img loading='lazy' src='/never.svg'></body>",
       true},
      {"FadeInOfOneSecond",
       {},
       "<style>body { margin: 0; background: rgb(200, 0, 0) } #fade { position: fixed; inset: 0;"
       " background: rgb(0, 160, 0); opacity: 0; transition: opacity 1s linear }</style><body>"
       "<div id='fade'></div><script>onload = () => requestAnimationFrame(() =>"
       " document.getElementById('fade').style.opacity = 1)</script></body>",
       true},
      // What the page draws in its next frames after the load event.
      {"DrawnInTheNextFrame", {}, RedPage("onload = () => requestAnimationFrame(green)"), true},
      {"DrawnTwoFramesLater",
       {},
       RedPage("onload = () => requestAnimationFrame(() => requestAnimationFrame(green))"),
       true},
      // Pages without a script still run their own animations.
      {"CssFadeInWithoutScript",
       {},
       "<style>body { margin: 0; background: rgb(200, 0, 0) } @keyframes in { from { opacity: 0 }"
       " to { opacity: 1 } } #fade { position: fixed; inset: 0; background: rgb(0, 160, 0);"
       " animation: in 1s linear both }</style><body><div id='fade'></div></body>",
       true},
      // Pages without a script that change all the same.
      {"RefreshAskedForByTheServer",
       {},
       "<body style='margin: 0; background: rgb(200, 0, 0)'></body>",
       true,
       {"Refresh: 1; url=/green.html"}},
      {"RefreshInTheDocument",
       {},
       "<meta http-equiv='refresh' content='1; url=/green.html'>"
       "<body style='margin: 0; background: rgb(200, 0, 0)'></body>",
       true},
      {"AnimatedGif",
       {},
       "<body style='margin: 0'><img src='/red-then-green.gif' " + fullImage + "></body>",
       true},
      {"FrameInAShadowRoot",
       {},
       "<body style='margin: 0'><div><template shadowrootmode='open'>"
       "<iframe src='/late-green.html' style='position: fixed; inset: 0; width: 100%;"
       " height: 100%; border: 0'></iframe></template></div></body>",
       true},
      {"SvgAnimationWithoutScript",
       {},
       "<body style='margin: 0'><svg width='100%' height='100%' style='position: fixed; inset: 0'>"
       "<rect width='100%' height='100%' fill='rgb(200, 0, 0)'><set attributeName='fill'"
       " to='rgb(0, 160, 0)' begin='0.5s' fill='freeze'/></rect></svg></body>",
       true},
      {"PollsForever",
       {"--timeout=20"},
       RedPage("green(); setInterval(() => fetch('/poll'), 200)"),
       true},
      {"EndlessInterval",
       {"--timeout=20"},
       RedPage("green(); let n = 0; setInterval(() => ++n, 10)"),
       true},
      {"AnimationFrameLoop",
       {"--timeout=20"},
       RedPage("green(); const frame = () => requestAnimationFrame(frame); frame()"),
       true},
      {"EventStreamThatNeverEnds",
       {"--timeout=20"},
       RedPage("green(); new EventSource('/events')"),
       true},
      // Beyond the virtual-time budget, the options wait in real time.
      {"WaitForAnElement",
       {"--wait-for=#late"},
       RedPage("setTimeout(() => { green(); const p = document.createElement('p');"
               " p.id = 'late'; p.textContent = 'here'; document.body.appendChild(p); }, 6500)"),
       true},
      {"WithoutWaitingForIt", {}, RedPage("setTimeout(green, 6500)"), false},
      {"WaitUntilAnExpressionHolds",
       {"--wait-until=window.ready === true"},
       RedPage("setTimeout(() => { green(); window.ready = true; }, 6500)"),
       true},
      // What the page does on its real clock during the wait is in the
      // capture.
      {"FixedWait",
       {"--no-settle", "--wait=4000"},
       RedPage("onload = () => setTimeout(green, 1000)"),
       true},
      // A page with nothing left to run has a clock for the waits all the
      // same.
      {"FixedWaitOnAStillPage",
       {"--wait=300"},
       "<body style='margin: 0; background: rgb(0, 160, 0)'></body>",
       true},
      {"WaitUntilOnAPageWithoutScripts",
       {"--wait-until=document.body !== null"},
       "<body style='margin: 0; background: rgb(0, 160, 0)'></body>",
       true},
      {"WaitForOnAPageWithoutScripts",
       {"--wait-for=body"},
       "<body style='margin: 0; background: rgb(0, 160, 0)'></body>",
       true},
      // The image that would turn the page green is answered only after the
      // run: a capture that waited for it (as settling does for an image in
      // view) would run into the load limit.
      {"NoSettleCapturesAtTheLoadEvent",
       {"--no-settle"},
       RedPage(
           "onload = () => document.body.insertAdjacentHTML('beforeend', \"<img src='/held.svg' " +
           fullImage + ">\")"),
       false},
  };
}

class Settling : public Capture, public ::testing::WithParamInterface<SettleCase> {};

TEST_P(Settling, CapturesThePageOnceItHasSettled) {
  const SettleCase& c = GetParam();
  TestServer server;
  server.Route("/page.html", {.body = c.page, .headers = c.headers});
  server.Route("/green.html", {.body = "<body style='margin: 0; background: rgb(0, 160, 0)'>"});
  server.Route("/late-green.html", {.body = RedPage("setTimeout(green, 800)")});
  server.Route("/red-then-green.gif", {.contentType = "image/gif", .body = kRedThenGreenGif});
  server.Route("/slow.svg", {.contentType = "image/svg+xml",
                             .body = kGreenSvg,
                             .delay = std::chrono::milliseconds(1500)});
  server.Route("/never.svg", {.contentType = "image/svg+xml", .body = "", .hang = true});
  server.Route("/poll", {.contentType = "text/plain", .body = "x"});
  server.Route("/events", {.contentType = "text/event-stream", .body = "", .hang = true});
  // What the test holds: an answer the page fetches and an image it shows.
  Gate& held = server.Hold("/held", {.contentType = "text/plain", .body = "x"});
  Gate& heldImage = server.Hold("/held.svg", {.contentType = "image/svg+xml", .body = kGreenSvg});
  std::vector<std::string> arguments = c.options;
  for (const std::string& argument :
       {server.Url("/page.html"), std::string("120"), std::string("90"), Out("shot.png")})
    arguments.push_back(argument);
  RunOptions options;
  if (c.release == Release::OnRequest)
    options.whileRunning = [&](pid_t) {
      EXPECT_TRUE(server.AwaitRequests("/held")) << "the page never asked for /held";
      held.Release();
    };
  const RunResult run = Run(arguments, options);
  held.Release();
  heldImage.Release();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("had not finished loading"), std::string::npos) << run.err;
  const RgbImage image = ReadPng(Out("shot.png"));
  ASSERT_TRUE(image.valid);
  const std::uint8_t* middle = image.At(60, 45);
  const bool green = middle[0] < 10 && middle[1] > 150 && middle[2] < 10;
  const bool red = middle[0] > 190 && middle[1] < 10 && middle[2] < 10;
  EXPECT_TRUE(c.green ? green : red)
      << int(middle[0]) << "," << int(middle[1]) << "," << int(middle[2]);
}

INSTANTIATE_TEST_SUITE_P(Pages, Settling, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

std::string FontBytes() {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST_F(Capture, AWebFontThatArrivesLateIsTheOneTheTextIsDrawnIn) {
  const std::string font = FontBytes();
  if (font.empty()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  TestServer server;
  server.Route("/late.ttf",
               {.contentType = "font/ttf", .body = font, .delay = std::chrono::milliseconds(1000)});
  server.Route("/soon.ttf", {.contentType = "font/ttf", .body = font});
  // Answered only once the run that does not wait for it has ended.
  Gate& held = server.Hold("/held.ttf", {.contentType = "font/ttf", .body = font});
  for (const char* which : {"late", "soon", "held"})
    server.Route(std::string("/") + which + ".html",
                 {.body = std::string("<style>@font-face { font-family: Web; src: url(/") + which +
                          ".ttf) } body { margin: 0; font: 40px Web, monospace }</style><body>"
                          // Text that appears only after the load event:
                          // the event does not wait for its font.
                          "<script>onload = () => document.body.textContent = 'Wij'</script>"
                          "</body>"});
  ASSERT_EQ(Run({server.Url("/late.html"), "200", "60", Out("late.png")}).exitCode, 0);
  ASSERT_EQ(Run({server.Url("/soon.html"), "200", "60", Out("soon.png")}).exitCode, 0);
  const RunResult early =
      Run({"--no-settle", server.Url("/held.html"), "200", "60", Out("early.png")});
  held.Release();
  ASSERT_EQ(early.exitCode, 0) << early.err;
  // It did not wait for the font up to the load limit.
  EXPECT_EQ(early.err, "");
  EXPECT_EQ(ReadPng(Out("late.png")).rgb, ReadPng(Out("soon.png")).rgb);
  // Without waiting, the fallback font is drawn: the comparison can fail.
  EXPECT_NE(ReadPng(Out("early.png")).rgb, ReadPng(Out("soon.png")).rgb);
}

TEST_F(Capture, AScriptThatThrowsWhileWaitedOnIsAnError) {
  TestServer server;
  server.Route("/page.html", {.body = "<p>page</p>"});
  const RunResult run = Run({"--wait-until=noSuchThing.length > 0", server.Url("/page.html"), "64",
                             "48", Out("shot.png")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("noSuchThing is not defined"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(Out("shot.png")));
}

}  // namespace
}  // namespace vornesk::testing
