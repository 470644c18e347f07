// Pages that would hold a run forever if it let them: dialogs nobody can
// answer, scripts that never yield, pages that keep reloading themselves.
// Each run ends in bounded time with a correct image or a clear error, and
// leaves nothing behind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "tests/support/CaptureFixture.h"
#include "tests/support/Images.h"
#include "tests/support/TestServer.h"

namespace vornesk::testing {
namespace {

enum class Outcome {
  Captured,           // as loaded, no warning
  CapturedAsItStood,  // at the load limit, with the warning
};

struct HangingCase {
  const char* name;
  const char* body;  // the page at /page.html
  const char* timeout;
  Outcome outcome;
  // The colour the middle of the capture must have.
  int red, green, blue;
  // The page's body arrives this long after its head.
  std::chrono::milliseconds bodyLate{0};
};

void PrintTo(const HangingCase& c, std::ostream* out) {
  *out << c.name;
}

const HangingCase kCases[] = {
    // Dialogs at load are dismissed and the page goes on: captured well
    // within a load limit it never comes near.
    {"AlertAtLoad",
     "<body style='margin: 0; background: rgb(0, 160, 0)'><script>alert('hi')"
     "</script>",
     "--timeout=60", Outcome::Captured, 0, 160, 0},
    {"ConfirmAtLoad",
     "<body style='margin: 0'><script>document.body.style.background ="
     " confirm('sure?') ? 'rgb(160, 0, 0)' : 'rgb(0, 160, 0)'</script>",
     "--timeout=60", Outcome::Captured, 0, 160, 0},
    {"PromptAtLoad",
     "<body style='margin: 0'><script>const a = prompt('name?', 'x');"
     "document.body.style.background = a === null ? 'rgb(0, 160, 0)' : 'rgb(160, 0, 0)'"
     "</script>",
     "--timeout=60", Outcome::Captured, 0, 160, 0},
    {"BeforeUnload",
     "<body style='margin: 0; background: rgb(0, 160, 0)'><script>"
     "onbeforeunload = e => { e.preventDefault(); return e.returnValue = 'stay'; }</script>",
     "--timeout=60", Outcome::Captured, 0, 160, 0},
    // A page that reloads itself three times from its load handler is
    // captured as it is after the last.
    {"ReloadsThreeTimes",
     "<body style='margin: 0; background: rgb(160, 0, 0)'><script>"
     "onload = () => { const n = +(sessionStorage.n || 0); if (n < 3) {"
     " sessionStorage.n = n + 1; location.reload(); }"
     " else document.body.style.background = 'rgb(0, 160, 0)'; }</script>",
     "--timeout=60", Outcome::Captured, 0, 160, 0},
    // Pages that never settle are captured as they stand at the limit.
    {"AlertInAnEndlessLoop",
     "<body style='margin: 0; background: rgb(0, 160, 0)'><script>"
     "onload = () => { for (;;) alert('again'); }</script>",
     "--timeout=3", Outcome::CapturedAsItStood, 0, 160, 0},
    {"EndlessScriptBeforeLoad",
     "<body style='margin: 0; background: rgb(0, 160, 0)'>"
     "<p>before</p><script>while (true) {}</script><p>after</p>",
     "--timeout=3", Outcome::CapturedAsItStood, 0, 160, 0},
    {"EndlessScriptAfterLoad",
     "<body style='margin: 0; background: rgb(0, 160, 0)'><script>"
     "onload = () => setTimeout(() => { while (true) {} }, 0)</script>",
     "--timeout=3", Outcome::CapturedAsItStood, 0, 160, 0},
    {"ReloadsForever",
     "<body style='margin: 0; background: rgb(0, 160, 0)'><script>"
     "onload = () => location.reload()</script>",
     "--timeout=3", Outcome::CapturedAsItStood, 0, 160, 0},
    // Each of its documents arrives in two parts, far apart, so the limit
    // finds one begun and not yet parsed.
    {"ReloadsForeverSlowly",
     "<!doctype html><html><head><title>again</title></head>"
     "<body style='margin: 0; background: rgb(0, 160, 0)'><script>"
     "onload = () => location.reload()</script>",
     "--timeout=3", Outcome::CapturedAsItStood, 0, 160, 0, std::chrono::milliseconds(400)},
};

class HangingPages : public Capture, public ::testing::WithParamInterface<HangingCase> {};

TEST_P(HangingPages, EndInBoundedTimeWithTheirImage) {
  const HangingCase& c = GetParam();
  TestServer server;
  server.Route(
      "/page.html",
      {.body = c.body, .splitAt = std::string_view(c.body).find("<body"), .midway = c.bodyLate});
  RunOptions options;
  // Far more than a run needs: a limit of 3 s plus the few seconds it takes
  // to stop a script and draw. A hang fails here instead of blocking.
  options.limit = std::chrono::seconds(40);
  const RunResult run =
      Run({c.timeout, server.Url("/page.html"), "200", "100", Out("shot.png")}, options);
  ASSERT_FALSE(run.timedOut) << "the run did not end";
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const bool warned = run.err.find("had not finished loading") != std::string::npos;
  EXPECT_EQ(warned, c.outcome == Outcome::CapturedAsItStood) << run.err;
  const RgbImage image = ReadPng(Out("shot.png"));
  ASSERT_TRUE(image.valid);
  ASSERT_EQ(image.width, 200);
  ASSERT_EQ(image.height, 100);
  const std::uint8_t* middle = image.At(100, 50);
  EXPECT_EQ(int(middle[0]), c.red);
  EXPECT_EQ(int(middle[1]), c.green);
  EXPECT_EQ(int(middle[2]), c.blue);
}

INSTANTIATE_TEST_SUITE_P(Cases, HangingPages, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vornesk::testing
