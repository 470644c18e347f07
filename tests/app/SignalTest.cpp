// End to end: how a run ends when it is interrupted or runs into a limit of
// the system, and that it leaves nothing behind either way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/EndToEnd.h"
#include "tests/support/Images.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitFor.h"
#include "tests/support/Xvfb.h"

namespace vornesk::testing {
namespace {

// A page that the test never lets answer holds the run, so that something can
// happen to it: `act` gets the run's pid once the page has been asked for,
// that is once the browser runs and the run waits for the page.
RunResult RunHeldByAPage(EndToEnd& test, const std::string& output, std::function<void(pid_t)> act,
                         RunOptions options = {}) {
  TestServer server;
  server.Hold("/held.html", {.body = ""});
  options.whileRunning = [&server, act](pid_t pid) {
    EXPECT_TRUE(server.AwaitRequests("/held.html")) << "the page was never asked for";
    act(pid);
  };
  return test.Run({server.Url("/held.html"), "64", "48", output}, options);
}

// After a run killed outright: waits for its files, its profile and its
// processes to go. The test program is the subreaper here: a process that
// outlived the run is its child now, and is reaped as it ends.
void AwaitNothingLeft(const EndToEnd& test) {
  WaitFor([&test] {
    for (const pid_t pid : ChildProcesses()) waitpid(pid, nullptr, WNOHANG);
    return std::filesystem::is_empty(test.Work()) && std::filesystem::is_empty(test.Tmp()) &&
           ChildProcesses().empty();
  });
}

class Interrupt : public EndToEnd, public ::testing::WithParamInterface<int> {};

// The shell must see an interrupted child, not an ordinary failure, so that a
// loop over pages stops at Ctrl-C.
TEST_P(Interrupt, CleansUpSaysSoAndEndsByTheSameSignal) {
  const RunResult run =
      RunHeldByAPage(*this, "shot.bmp", [signal = GetParam()](pid_t pid) { kill(pid, signal); });
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, GetParam()) << "exit status " << run.exitCode;
  EXPECT_EQ(run.err, "vornesk: interrupted\n");
  EXPECT_TRUE(std::filesystem::is_empty(Work()));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) {
                           return std::string("SIG").append(sigabbrev_np(info.param));
                         });

TEST_F(EndToEnd, MoreCtrlCsDuringTheCleanUpLeaveNothingEither) {
  const RunResult run = RunHeldByAPage(*this, "shot.bmp", [](pid_t pid) {
    // Ctrl-C pressed again and again while the run cleans up.
    for (int press = 0; press < 5; ++press) {
      kill(pid, SIGINT);
      std::this_thread::sleep_for(std::chrono::milliseconds(press == 0 ? 20 : 2));
    }
  });
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, SIGINT);
  EXPECT_TRUE(std::filesystem::is_empty(Work()));
}

TEST_F(EndToEnd, WithoutStandardErrorAnInterruptionIsSilentAndStillASignal) {
  RunOptions options;
  options.closed = {STDERR_FILENO};
  const RunResult run = RunHeldByAPage(
      *this, "shot.bmp", [](pid_t pid) { kill(pid, SIGTERM); }, options);
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_TRUE(std::filesystem::is_empty(Work()));
}

// The signal mask of a process as /proc shows it ("SigIgn", "SigBlk", ...).
std::uint64_t SignalMask(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0)
      return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  return 0;
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::ifstream list("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                     "/children");
  for (pid_t pid = 0; list >> pid;) children.push_back(pid);
  return children;
}

// A run killed outright runs no handler of its own: the guardian notices and
// ends the browser and removes its profile. Supervisors kill the process, or
// its whole process group, as `timeout -s KILL` does.
class KilledOutright : public EndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(KilledOutright, LeavesNoBrowserAndNoProfileBehind) {
  const bool wholeGroup = GetParam();
  RunOptions options;
  options.ownGroup = true;
  std::size_t browserProcesses = 0;
  const RunResult run = RunHeldByAPage(
      *this, "shot.png",
      [&](pid_t pid) {
        browserProcesses = ChildrenOf(pid).size();
        kill(wholeGroup ? -pid : pid, SIGKILL);
      },
      options);
  EXPECT_EQ(run.signal, SIGKILL);
  EXPECT_GE(browserProcesses, 2u) << "the browser or the guardian never ran";

  AwaitNothingLeft(*this);
  EXPECT_TRUE(std::filesystem::is_empty(Tmp())) << "the profile outlived the run";
  EXPECT_TRUE(std::filesystem::is_empty(Work()));
}

// Killed while a large image is being encoded: the half-written temporary
// file beside the output goes as well.
TEST_F(EndToEnd, KilledWhileWritingLeavesNoHalfWrittenFile) {
  // Noise, which takes deflate a few seconds at this size.
  const std::string page = Page("noise.html", R"(<!DOCTYPE html>
<html><head><style>html, body { margin: 0 } canvas { display: block }</style></head>
<body><canvas id="c"></canvas><script>
const canvas = document.getElementById('c');
canvas.width = innerWidth; canvas.height = innerHeight;
const context = canvas.getContext('2d');
const image = context.createImageData(canvas.width, canvas.height);
const words = new Uint32Array(image.data.buffer);
let seed = 12345;
for (let i = 0; i < words.length; ++i) {
  seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
  words[i] = seed | 0xff000000;
}
context.putImageData(image, 0, 0);
</script></body></html>
)");
  RunOptions options;
  options.limit = std::chrono::seconds(120);
  bool sawTemporary = false;
  options.whileRunning = [&](pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!sawTemporary && std::chrono::steady_clock::now() < until) {
      for (const auto& entry : std::filesystem::directory_iterator(Work()))
        if (entry.path().filename().string().starts_with(".noise.png.")) sawTemporary = true;
      if (!sawTemporary) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, SIGKILL);
  };
  const RunResult run =
      Run({"--timeout=60", "file://" + page, "6000", "6000", Out("noise.png")}, options);
  ASSERT_TRUE(sawTemporary) << "no temporary file was seen; exit status " << run.exitCode;
  EXPECT_EQ(run.signal, SIGKILL);

  AwaitNothingLeft(*this);
  EXPECT_TRUE(std::filesystem::is_empty(Work())) << "the half-written file outlived the run";
}

INSTANTIATE_TEST_SUITE_P(Kill, KilledOutright, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "TheProcessGroup" : "TheProcess");
});

// Under `ulimit -f` a write that reaches the limit comes up short, as on a
// full disk, and the writers report it and clean up (see the output file's
// tests); SIGXFSZ at its default would end the run half-way instead. The
// browser itself starts with default dispositions.
TEST_F(EndToEnd, AFileSizeLimitSignalIsIgnoredByTheProgramButNotByTheBrowser) {
  const std::uint64_t xfsz = std::uint64_t{1} << (SIGXFSZ - 1);
  bool programIgnores = false;
  int browsers = 0;
  int browsersIgnoring = 0;
  const RunResult run = RunHeldByAPage(*this, "shot.png", [&](pid_t pid) {
    programIgnores = (SignalMask(pid, "SigIgn") & xfsz) != 0;
    for (const pid_t child : ChildrenOf(pid)) {
      if (ReadText("/proc/" + std::to_string(child) + "/comm") == "vornesk-guard\n") continue;
      ++browsers;
      if ((SignalMask(child, "SigIgn") & xfsz) != 0) ++browsersIgnoring;
    }
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_TRUE(programIgnores);
  EXPECT_GE(browsers, 1);
  EXPECT_EQ(browsersIgnoring, 0);
  EXPECT_TRUE(std::filesystem::is_empty(Work()));
}

// With a display and no session's runtime folder, the toolkit's folder
// lives and dies with the run.
TEST_F(EndToEnd, WindowModeLeavesNothingInTmpdir) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb server(400);
  const std::string page = Page("red.html", "<!DOCTYPE html><p>window</p>");
  RunOptions options;
  options.environment["DISPLAY"] = server.Display();
  options.environment["QT_QPA_PLATFORM"] = std::nullopt;
  options.environment["XDG_RUNTIME_DIR"] = std::nullopt;
  const RunResult run = Run({"file://" + page, "70", "20", Out("shot.bmp")}, options);
  server.Stop();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(ReadBmp(Out("shot.bmp")).valid);
  EXPECT_EQ(run.err.find("XDG_RUNTIME_DIR"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace vornesk::testing
