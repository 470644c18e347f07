// The load limit itself: a page that never answers, a response that never
// ends, scripts that never yield, pages that keep reloading, and a wait or a
// script that the limit cuts short. Each run ends at its short limit with the
// image as the page stood or a clear error, and leaves nothing behind.
//
// These are the only end-to-end cases with a short limit; every other test
// gives its pages a limit a slow machine does not reach. They run one at a
// time and alone (the CTest label loadlimit), so that the limit finds each
// page where the case means it to be.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/CaptureFixture.h"
#include "tests/support/Images.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitFor.h"

namespace vornesk::testing {
namespace {

constexpr const char* kLimit = "--timeout=3";

struct LimitCase {
  const char* name;
  std::vector<std::string> options;  // after the limit
  Response page;                     // at /page.html
  // 0: captured as it stood, with the warning; 1: no image.
  int exitCode;
  // Exit 0: found in the warning, when given. Exit 1: standard error exactly.
  std::string said;
  // The colour the middle of the capture must have, when it matters.
  std::optional<std::array<int, 3>> middle = std::nullopt;
};

void PrintTo(const LimitCase& c, std::ostream* out) {
  *out << c.name;
}

constexpr std::array<int, 3> kGreen = {0, 160, 0};

// The page as it arrives: its head at once and, for some, its body later.
Response Page(std::string body, std::chrono::milliseconds bodyLate = {}) {
  const std::size_t head = std::string_view(body).find("<body");
  return {.body = std::move(body), .splitAt = head, .midway = bodyLate};
}

std::vector<LimitCase> Cases() {
  return {
      {"PageThatNeverAnswers",
       {},
       {.body = "", .hang = true},
       1,
       "vornesk: The page did not answer within 3 seconds.\n"},
      {"ResponseThatNeverEnds",
       {},
       {.body = "<p>more</p>\n", .endless = true},
       0,
       "had not finished loading after 3 seconds"},
      {"AlertInAnEndlessLoop",
       {},
       Page("<body style='margin: 0; background: rgb(0, 160, 0)'><script>"
            "onload = () => { for (;;) alert('again'); }</script>"),
       0,
       "",
       kGreen},
      {"EndlessScriptBeforeLoad",
       {},
       Page("<body style='margin: 0; background: rgb(0, 160, 0)'>"
            "<p>before</p><script>while (true) {}</script><p>after</p>"),
       0,
       "",
       kGreen},
      {"EndlessScriptAfterLoad",
       {},
       Page("<body style='margin: 0; background: rgb(0, 160, 0)'><script>"
            "onload = () => setTimeout(() => { while (true) {} }, 0)</script>"),
       0,
       "stopped responding after it had loaded: a script kept it busy",
       kGreen},
      // Busy a moment after its load, once it has drawn itself: caught while
      // it settles or while it is drawn, the script is stopped either way.
      {"EndlessScriptSoonAfterLoad",
       {},
       Page("<body style='margin: 0; background: rgb(0, 160, 0)'><script>"
            "onload = () => setTimeout(() => { while (true) {} }, 100)</script>"),
       0,
       "stopped responding after it had loaded: a script kept it busy",
       kGreen},
      {"ReloadsForever",
       {},
       Page("<body style='margin: 0; background: rgb(0, 160, 0)'><script>"
            "onload = () => location.reload()</script>"),
       0,
       "",
       kGreen},
      // Each of its documents arrives in two parts, far apart, so the limit
      // finds one begun and not yet parsed.
      {"ReloadsForeverSlowly",
       {},
       Page("<!doctype html><html><head><title>again</title></head>"
            "<body style='margin: 0; background: rgb(0, 160, 0)'><script>"
            "onload = () => location.reload()</script>",
            std::chrono::milliseconds(400)),
       0,
       "",
       kGreen},
      {"AWaitCutShort",
       {"--wait-for=#never"},
       Page("<body style='margin: 0; background: rgb(0, 160, 0)'></body>"),
       0,
       "an element matching #never",
       kGreen},
      {"APreparingScriptThatNeverFinishes",
       {"--js=new Promise(() => {})"},
       Page("<!DOCTYPE html><body>x</body>"),
       1,
       "vornesk: A script preparing the page did not finish within the load limit.\n"},
  };
}

class LoadLimit : public Capture, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LoadLimit, EndsTheRunAtTheLimit) {
  const LimitCase& c = GetParam();
  TestServer server;
  server.Route("/page.html", c.page);
  std::vector<std::string> arguments = {kLimit};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  arguments.insert(arguments.end(), {server.Url("/page.html"), "200", "100", Out("shot.png")});
  RunOptions options;
  // Far more than a run needs: a hang fails here instead of blocking.
  options.limit = kPatience;
  const RunResult run = Run(arguments, options);
  ASSERT_FALSE(run.timedOut) << "the run did not end";
  EXPECT_EQ(run.out, "");
  if (c.exitCode != 0) {
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err, c.said);
    EXPECT_TRUE(IsEmptyFolder(Work()));
    return;
  }
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("; capturing it as it stands"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  const RgbImage image = ReadPng(Out("shot.png"));
  ASSERT_TRUE(image.valid);
  ASSERT_EQ(image.width, 200);
  ASSERT_EQ(image.height, 100);
  if (c.middle) {
    const std::uint8_t* middle = image.At(100, 50);
    EXPECT_EQ((std::array<int, 3>{middle[0], middle[1], middle[2]}), *c.middle);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadLimit, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The result line says that the limit cut the page short, and --strict
// makes that a failure with no image.
TEST_F(Capture, AResultLineSaysTheLimitWasReached) {
  TestServer server;
  // An image that never comes holds the page to the limit.
  server.Hold("/never.png", {.contentType = "image/png", .body = ""});
  server.Route("/page.html", {.body = "<body><img src='/never.png'></body>"});
  RunOptions options;
  options.limit = kPatience;
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "not strict");
    std::vector<std::string> arguments = {kLimit, "--json"};
    if (strict) arguments.push_back("--strict");
    arguments.insert(arguments.end(), {server.Url("/page.html"), "20", "20", Out("shot.png")});
    const RunResult run = Run(arguments, options);
    ASSERT_FALSE(run.timedOut) << "the run did not end";
    EXPECT_EQ(run.exitCode, strict ? 1 : 0) << run.err;
    const QJsonObject result = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
    EXPECT_EQ(result.value("ok").toBool(), !strict) << run.out;
    EXPECT_TRUE(result.value("timedOut").toBool()) << run.out;
    if (strict) {
      EXPECT_NE(result.value("error").toString().toStdString().find("had not finished loading"),
                std::string::npos)
          << run.out;
    } else {
      EXPECT_EQ(result.value("warnings").toArray().size(), 1) << run.out;
    }
    EXPECT_EQ(std::filesystem::exists(Out("shot.png")), !strict);
    std::filesystem::remove(Out("shot.png"));
  }
}

}  // namespace
}  // namespace vornesk::testing
