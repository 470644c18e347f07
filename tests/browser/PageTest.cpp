// The page in process: finding the engine, the notification that comes once,
// the load limit, large pictures over the pipe and a clean end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <filesystem>

#include "browser/Browser.h"
#include "browser/Page.h"
#include "tests/support/BrowserProgram.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Raises.h"
#include "tests/support/Runner.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestServer.h"

namespace vornesk {
namespace {

namespace fs = std::filesystem;
using testing::RunUntil;
using testing::TempDir;
using testing::TestServer;

TEST(FindBrowser, TakesTheProgramChosen) {
  TempDir dir;
  const std::string program = dir.File("my-browser");
  testing::WriteFileBytes(program, "#!/bin/sh\n");
  // The lookup only accepts a file that can be run, so the script is given execute permission for
  // everyone.
  chmod(program.c_str(), 0755);
  // Looked for on the PATH it is given, not the program's own.
  const TEnvironmentVariables environment({"PATH=/nonexistent:" + dir.Path().string()});
  // /nonexistent is searched first and holds nothing, so the match must come from the temporary
  // directory, and the result is the full path of the file written there.
  EXPECT_EQ(FindBrowser(environment, "my-browser", "--browser").path, program);
  EXPECT_TRUE(testing::RaisesWithMessage<EBrowserError>(
      [&] { FindBrowser(environment, "/no/such/browser", "--browser"); },
      "The browser \"/no/such/browser\" named by --browser was not found or is not executable"));
  // The headless shell comes first, where the machine has it; else the full
  // browser.
  if (access(testing::kHeadlessShell.c_str(), X_OK) == 0)
    EXPECT_EQ(FindBrowser(environment).path, testing::kHeadlessShell);
  else
    EXPECT_NE(FindBrowser(environment).path.find("chromium"), std::string::npos);
}

// BrowserArguments takes the executable, the profile directory and whether the process runs as
// root; only the root case may add --no-sandbox.
TEST(BrowserArguments, TurnTheSandboxOffOnlyForRoot) {
  const TBrowserExecutable shell{testing::kHeadlessShell};
  // A plain membership check; the position of an argument in the list is not tested.
  const auto has = [](const std::vector<std::string>& arguments, const std::string& argument) {
    return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
  };
  EXPECT_TRUE(has(BrowserArguments(shell, "/p", true), "--no-sandbox"));
  // Not root: the pipe debugging flag and the profile directory are still passed, with no sandbox
  // override.
  const auto user = BrowserArguments(shell, "/p", false);
  EXPECT_FALSE(has(user, "--no-sandbox"));
  EXPECT_TRUE(has(user, "--remote-debugging-pipe"));
  EXPECT_TRUE(has(user, "--user-data-dir=/p"));
}

// Fixture for the page tests: one browser and one page per test, callbacks that count completions
// and collect error and warning texts, and a private TMPDIR whose emptiness at the end shows the
// profile was removed.
class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    // TMPDIR points at a fresh directory before anything opens, so TearDown can check that the
    // browser's profile went away; the 1 overwrites any value already set.
    setenv("TMPDIR", tmp_.Path().c_str(), 1);
    page_.OnNavigateComplete2 = [this] { ++completions_; };
    // Errors arrive as exception_ptr, and rethrowing is how their message is read.
    page_.OnError = [this](std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        errors_.push_back(e.what());
      }
    };
    page_.OnWarning = [this](const std::string& text) { warnings_.push_back(text); };
  }
  // The page is closed before the browser it belongs to, and TMPDIR is restored before the checks
  // that no profile files and no child browser processes remain.
  void TearDown() override {
    page_.Close();
    browser_.Close();
    unsetenv("TMPDIR");
    EXPECT_TRUE(fs::is_empty(tmp_.Path())) << "the profile was left behind";
    EXPECT_TRUE(testing::ChildProcesses().empty()) << "a browser process was left behind";
  }

  // Draws the page and waits for the picture.
  TBitmap Draw() {
    TBitmap raster;
    std::string error;
    // Whichever callback runs, success or failure, sets done, so the wait below ends either way.
    bool done = false;
    page_.Draw(
        [&](TBitmap picture) {
          raster = std::move(picture);
          done = true;
        },
        [&](std::exception_ptr failure) {
          try {
            std::rethrow_exception(failure);
          } catch (const std::exception& e) {
            error = e.what();
          }
          done = true;
        });
    // Up to 60 seconds, for large pictures; on failure raster is never assigned and error holds
    // the message, which the next expectation reports.
    EXPECT_TRUE(RunUntil([&] { return done; }, std::chrono::seconds(60)));
    EXPECT_EQ(error, "");
    return raster;
  }

  // Members are built in declaration order and destroyed in reverse, so the temporary directory
  // exists before the browser and outlives it.
  TempDir tmp_;
  TBrowser browser_{"", TEnvironmentVariables::OfThisProcess()};
  // The page is built from browser_, declared just above, so the browser exists first.
  TPage page_{browser_};
  int completions_ = 0;
  std::vector<std::string> errors_;
  std::vector<std::string> warnings_;
};

// The two iframes each finish loading on their own, yet completion must be reported only once for
// the whole page.
TEST_F(Browser, ReportsNavigationCompleteOnceForAPageWithFrames) {
  TestServer server;
  server.Route("/frame.html", {.body = "<p>frame</p>"});
  server.Route("/page.html", {.body = "<iframe src='/frame.html'></iframe>"
                                      "<iframe src='/frame.html?2'></iframe>"});
  page_.SetBounds(204, 104);
  page_.Navigate(server.Url("/page.html"));
  ASSERT_TRUE(
      RunUntil([&] { return completions_ > 0 || !errors_.empty(); }, std::chrono::seconds(20)));
  // After the first completion the loop runs another half second on a condition that never holds,
  // so a second completion would be counted before the check.
  RunUntil([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(completions_, 1);
  EXPECT_TRUE(errors_.empty());
  EXPECT_TRUE(warnings_.empty());
  EXPECT_TRUE(page_.HasDocument());
}

// Prepare opens the page with no address; Navigate must then work whether the page has finished
// opening or not.
TEST_F(Browser, APageOpenedAheadLoadsItsAddressWhenGivenIt) {
  TestServer server;
  server.Route("/page.html", {.body = "<body style='margin: 0; background: rgb(0, 0, 255)'>"});
  // The address comes once the page is open, or while it is still opening.
  for (const bool waitUntilOpen : {true, false}) {
    SCOPED_TRACE(waitUntilOpen ? "address after opening" : "address while opening");
    // Each pass uses its own page but the fixture's completion counter, so the counter is reset
    // here.
    completions_ = 0;
    TPage page(browser_);
    page.OnNavigateComplete2 = [this] { ++completions_; };
    // The fixture's error handler is copied, so this page's errors land in errors_.
    page.OnError = page_.OnError;
    page.Prepare();
    if (waitUntilOpen) {
      ASSERT_TRUE(
          RunUntil([&] { return page.State() == TPageState::Prepared; }, std::chrono::seconds(20)));
      // Opening alone must not count as a completed navigation.
      EXPECT_EQ(completions_, 0);
    }
    page.SetBounds(24, 14);
    page.Navigate(server.Url("/page.html"));
    ASSERT_TRUE(
        RunUntil([&] { return completions_ > 0 || !errors_.empty(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(errors_.empty()) << errors_[0];
    bool drawn = false;
    TBitmap raster;
    page.Draw(
        [&](TBitmap picture) {
          raster = std::move(picture);
          drawn = true;
        },
        [&](std::exception_ptr) { drawn = true; });
    ASSERT_TRUE(RunUntil([&] { return drawn; }, std::chrono::seconds(20)));
    // The drawn picture is kFrame pixels wider than the bounds on each side.
    ASSERT_EQ(raster.Width(), 24 + 2 * kFrame);
    // Four bytes per pixel, so this is column 12 of row 7; byte 0 is blue and byte 2 red in this
    // layout.
    const std::uint8_t* pixel = raster.ScanLine(7) + 4 * 12;
    EXPECT_EQ(pixel[0], 255);  // blue
    EXPECT_EQ(pixel[2], 0);
  }
}

// The image request is held open, so the page never finishes loading; once LoadLimit runs out the
// page counts as loaded with one warning, and what did arrive can still be drawn.
TEST_F(Browser, CapturesAPageThatNeverFinishesLoadingWhenTheLimitRunsOut) {
  TestServer server;
  server.Hold("/never.png", {.body = ""});
  server.Route("/page.html", {.body = "<body style='margin: 0; background: rgb(0, 0, 255)'>"
                                      "<img src='/never.png'></body>"});
  // Long enough for the page itself to arrive on a slow machine (before it
  // does there is nothing to capture): only its image never comes.
  page_.LoadLimit = std::chrono::seconds(10);
  page_.SetBounds(24, 14);
  page_.Navigate(server.Url("/page.html"));
  // Completion is expected despite the missing image, some time after the 10 second limit.
  ASSERT_TRUE(RunUntil([&] { return completions_ > 0; }, std::chrono::seconds(20)));
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("had not finished loading"), std::string::npos);
  const TBitmap raster = Draw();
  ASSERT_EQ(raster.Width(), 24 + 2 * kFrame);
  const std::uint8_t* pixel = raster.ScanLine(7) + 4 * 12;
  EXPECT_EQ(pixel[0], 255);  // blue
  // Green is checked here too, so the pixel must be pure blue.
  EXPECT_EQ(pixel[1], 0);
  EXPECT_EQ(pixel[2], 0);
}

// Here the page itself never answers, so the limit ends in an error instead of a completion, and
// no document is left.
TEST_F(Browser, APageThatNeverAnswersIsAnErrorWhenTheLimitRunsOut) {
  TestServer server;
  server.Route("/silent.html", {.body = "", .hang = true});
  page_.LoadLimit = std::chrono::milliseconds(1000);
  page_.SetBounds(24, 14);
  page_.Navigate(server.Url("/silent.html"));
  ASSERT_TRUE(
      RunUntil([&] { return !errors_.empty() || completions_ > 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(completions_, 0);
  ASSERT_EQ(errors_.size(), 1u);
  // The limit is reported in whole seconds: 1000 ms reads as 1 second.
  EXPECT_EQ(errors_[0], "The page did not answer within 1 second");
  EXPECT_FALSE(page_.HasDocument());
}

// The script fills the canvas with a pseudo-random sequence of colours, and the test recomputes
// the same sequence to check every pixel of the picture.
TEST_F(Browser, DrawsLargeNoisyPicturesExactly) {
  // Noise does not compress: the picture crosses the pipe as many megabytes.
  constexpr int kWidth = 1200, kHeight = 900;
  TestServer server;
  server.Route("/noise.html", {.body = R"x(<body style="margin: 0"><canvas id="c"></canvas><script>
const c = document.getElementById('c'); c.width = innerWidth; c.height = innerHeight;
c.style.display = 'block';
const g = c.getContext('2d'); const d = g.createImageData(c.width, c.height);
let s = 2463534242;
for (let i = 0; i < d.data.length; i += 4) {
  s ^= s << 13; s >>>= 0; s ^= s >>> 17; s ^= s << 5; s >>>= 0;
  d.data[i] = s & 255; d.data[i + 1] = (s >>> 8) & 255; d.data[i + 2] = (s >>> 16) & 255; d.data[i + 3] = 255;
}
g.putImageData(d, 0, 0);
</script></body>)x"});
  // The bounds equal the canvas size, since the script sizes the canvas to innerWidth and
  // innerHeight.
  page_.SetBounds(kWidth, kHeight);
  page_.Navigate(server.Url("/noise.html"));
  ASSERT_TRUE(
      RunUntil([&] { return completions_ > 0 || !errors_.empty(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(errors_.empty()) << errors_[0];
  // TrimFrame takes off the frame, leaving exactly the page area.
  const TBitmap raster = TrimFrame(Draw());
  ASSERT_EQ(raster.Width(), kWidth);
  ASSERT_EQ(raster.Height(), kHeight);
  // Same seed and the same three shift-and-xor steps as the script; the script's >>>= 0 keeps its
  // value an unsigned 32-bit number, which uint32_t wraparound matches.
  std::uint32_t s = 2463534242u;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      const std::uint8_t* pixel = raster.ScanLine(y) + 4 * x;
      // The script puts the low byte in red, the next in green and the third in blue, and the
      // raster stores blue, green, red, so red is byte 2. ASSERT stops at the first wrong pixel
      // instead of reporting over a million.
      ASSERT_EQ(pixel[2], s & 255) << x << ", " << y;
      ASSERT_EQ(pixel[1], (s >> 8) & 255) << x << ", " << y;
      ASSERT_EQ(pixel[0], (s >> 16) & 255) << x << ", " << y;
    }
}

// The promise never settles, so the evaluation is still waiting when the page closes; Close must
// end that wait without calling the reply handler and without an error report.
TEST_F(Browser, ClosingThePageEndsItsWaitsWithoutAReport) {
  TestServer server;
  server.Route("/page.html", {.body = "<p>page</p>"});
  page_.SetBounds(104, 104);
  page_.Navigate(server.Url("/page.html"));
  ASSERT_TRUE(RunUntil([&] { return completions_ > 0; }, std::chrono::seconds(20)));
  bool answered = false;
  // The 30 second timeout outlasts the test, so only the close can end this call.
  page_.Evaluate("new Promise(() => {})", std::chrono::seconds(30),
                 [&](const TReply&) { answered = true; });
  // The close runs from the event loop 100 ms later, so the Evaluate call is already waiting by
  // then.
  QTimer::singleShot(100, [this] { page_.Close(); });
  ASSERT_TRUE(
      RunUntil([&] { return page_.State() == TPageState::Closed; }, std::chrono::seconds(20)));
  // A report that was still to come would come now.
  RunUntil([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_FALSE(answered);
  EXPECT_EQ(page_.State(), TPageState::Closed);
  EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace vornesk

// gtest takes its own flags out of argc and argv first; the QCoreApplication must then exist while
// the tests run their event loops.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // As the program's entry does: a browser that ends must not end us.
  signal(SIGPIPE, SIG_IGN);
  QCoreApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
