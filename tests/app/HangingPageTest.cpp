// Pages that would hold a run if it let them: dialogs nobody can answer, a
// page that leaves only to stay, a page that reloads itself. Each run ends
// well within its load limit with a correct image, and leaves nothing
// behind. (Pages that only the load limit ends are in LoadLimitTest.)
#include <gtest/gtest.h>

#include <string>

#include "tests/support/CaptureFixture.h"
#include "tests/support/Images.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitFor.h"

namespace vornesk::testing {
namespace {

struct HangingCase {
  const char* name;
  const char* body;  // the page at /page.html
  // The colour the middle of the capture must have.
  int red, green, blue;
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
     0, 160, 0},
    {"ConfirmAtLoad",
     "<body style='margin: 0'><script>document.body.style.background ="
     " confirm('sure?') ? 'rgb(160, 0, 0)' : 'rgb(0, 160, 0)'</script>",
     0, 160, 0},
    {"PromptAtLoad",
     "<body style='margin: 0'><script>const a = prompt('name?', 'x');"
     "document.body.style.background = a === null ? 'rgb(0, 160, 0)' : 'rgb(160, 0, 0)'"
     "</script>",
     0, 160, 0},
    {"BeforeUnload",
     "<body style='margin: 0; background: rgb(0, 160, 0)'><script>"
     "onbeforeunload = e => { e.preventDefault(); return e.returnValue = 'stay'; }</script>",
     0, 160, 0},
    // A page that reloads itself three times from its load handler is
    // captured as it is after the last.
    {"ReloadsThreeTimes",
     "<body style='margin: 0; background: rgb(160, 0, 0)'><script>"
     "onload = () => { const n = +(sessionStorage.n || 0); if (n < 3) {"
     " sessionStorage.n = n + 1; location.reload(); }"
     " else document.body.style.background = 'rgb(0, 160, 0)'; }</script>",
     0, 160, 0},
};

class HangingPages : public Capture, public ::testing::WithParamInterface<HangingCase> {};

TEST_P(HangingPages, EndInBoundedTimeWithTheirImage) {
  const HangingCase& c = GetParam();
  TestServer server;
  server.Route("/page.html", {.body = c.body});
  RunOptions options;
  // Far more than a run needs: a hang fails here instead of blocking.
  options.limit = kPatience;
  // Captured well within a load limit they never come near.
  const RunResult run =
      Run({"--timeout=60", server.Url("/page.html"), "200", "100", Out("shot.png")}, options);
  ASSERT_FALSE(run.timedOut) << "the run did not end";
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("; capturing it as it stands"), std::string::npos) << run.err;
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
