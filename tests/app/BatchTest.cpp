// Batch runs end to end: many lines through one browser or a pool of
// browsers that the test runs itself, checked through the files written, the
// result lines, the exit status and what is left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/BrowserProgram.h"
#include "tests/support/CaptureFixture.h"
#include "tests/support/Images.h"
#include "tests/support/RemoteBrowser.h"
#include "tests/support/Runner.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitFor.h"

namespace vornesk::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Picks the decoder by the text after the last dot: ".png" and ".jpg" have their own readers, and
// anything else, ".bmp" included, is read as BMP. The path must contain a dot, since with none
// rfind gives npos and substr throws std::out_of_range.
RgbImage ReadImage(const std::string& path) {
  const std::string extension = path.substr(path.rfind('.'));
  if (extension == ".png") return ReadPng(path);
  if (extension == ".jpg") return ReadJpeg(path);
  return ReadBmp(path);
}

// Requires exact equality of size and of every RGB byte, with no tolerance. An image that failed
// to decode is never equal to anything, even to another failed one, so an absent or broken file
// fails the comparison instead of passing it.
bool SamePixels(const RgbImage& a, const RgbImage& b) {
  return a.valid && b.valid && a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

// Holds the fields of one result line that the tests look at.
struct ResultLine {
  int line = 0;
  std::string url;
  std::string output;
  bool ok = false;
  std::string error;
  // Kept apart from error because toString on a JSON null gives an empty string, so a null error
  // and an empty error text would otherwise look the same.
  bool errorIsNull = false;
  // Starts at -1 so that a value that was never read can never pass the check that it is not
  // negative.
  int ms = -1;
};

// Every line of standard output must be one complete result object.
std::vector<ResultLine> ReadResults(const std::string& out) {
  // Parses each line on its own. A line that is not valid JSON fails an expectation, but reading
  // goes on. Empty output gives no results. All fifteen keys must be present, though only six are
  // kept.
  std::vector<ResultLine> results;
  std::istringstream lines(out);
  for (std::string text; std::getline(lines, text);) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    // A line that parses as a JSON array rather than an object yields an empty object here, so
    // every key check below fails for it.
    const QJsonObject object = document.object();
    for (const char* key :
         {"line", "url", "finalUrl", "status", "output", "format", "width", "height", "bytes", "ms",
          "ok", "skipped", "timedOut", "warnings", "error"})
      EXPECT_TRUE(object.contains(key)) << key << " missing in " << text;
    ResultLine result;
    result.line = object.value("line").toInt();
    result.url = object.value("url").toString().toStdString();
    result.output = object.value("output").toString().toStdString();
    result.ok = object.value("ok").toBool();
    result.errorIsNull = object.value("error").isNull();
    result.error = object.value("error").toString().toStdString();
    // toInt(-1) returns -1 when "ms" is absent or not an integer, and the check below then reports
    // the line.
    result.ms = object.value("ms").toInt(-1);
    // A success must carry a null error and a failure a non-null one. An empty error string on a
    // failed line still counts as non-null.
    EXPECT_EQ(result.ok, result.errorIsNull) << text;
    EXPECT_GE(result.ms, 0) << text;
    results.push_back(result);
  }
  return results;
}

// Keys the results by their list line, so tests need not rely on the order the lines were printed
// in. On a duplicate, emplace keeps the first entry and the expectation names the line, so the map
// then holds fewer entries than the vector.
std::map<int, ResultLine> ByLine(const std::vector<ResultLine>& results) {
  std::map<int, ResultLine> byLine;
  for (const ResultLine& result : results)
    EXPECT_TRUE(byLine.emplace(result.line, result).second) << "line " << result.line << " twice";
  return byLine;
}

// A page in one flat colour, to tell by the picture which page was drawn.
std::string ColourPage(int red, int green, int blue) {
  // With margin 0 the colour fills the whole viewport, so any pixel tells which page was drawn.
  // For example, ColourPage(0, 160, 0) is the page the tests recognise by a green channel of 160.
  return "<body style='margin: 0; background: rgb(" + std::to_string(red) + ", " +
         std::to_string(green) + ", " + std::to_string(blue) + ")'></body>";
}

// A page whose pixels depend on the position: a shifted or resized capture
// cannot pass for it.
constexpr const char* kPatternPage = R"(<!DOCTYPE html>
<html><head><style>html, body { margin: 0 } canvas { display: block }</style></head>
<body><canvas id="c"></canvas><script>
const canvas = document.getElementById('c');
canvas.width = innerWidth; canvas.height = innerHeight;
const context = canvas.getContext('2d');
for (let y = 0; y < innerHeight; y += 8)
  for (let x = 0; x < innerWidth; x += 8) {
    context.fillStyle = `rgb(${x & 255}, ${y & 255}, ${(x + y) & 255})`;
    context.fillRect(x, y, 8, 8);
  }
</script><p style="position: absolute; top: 10px; left: 10px; font: 20px sans-serif">
Text in a batch</p></body></html>
)";

// Counts only the folder's direct entries whose extension, dot included and case as written,
// equals the one given. The tests poll it to see how far a run has got.
int CountFiles(const fs::path& folder, const std::string& extension) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == extension) ++count;
  return count;
}

class Batch : public Capture {
 protected:
  // Writes the list into the pages folder and returns its path.
  std::string List(const std::string& text) { return Page("list.txt", text); }
};

// Captures each of the five kinds of line alone with explicit arguments first. Every batch line of
// that kind must then decode to the same pixels as its single capture.
TEST_F(Batch, WritesEveryLineAsTheSingleCaptureWould) {
  TestServer server;
  server.Route("/pattern.html", {.body = kPatternPage});
  server.Route("/tall.html", {.body = "<body style='margin: 0; background: rgb(10, 120, 200)'>"
                                      "<div style='height: 5000px'></div></body>"});
  const std::string red = Page("red page.html", ColourPage(200, 30, 30));
  // A port with nothing listening, so the last line's page load is refused.
  const int closed = ClosedPort();

  // The single captures to compare with: one of each kind of line.
  struct Kind {
    std::string url;
    int width, height;
    std::string extension;
  };
  // The fifth kind is written in the list with no size or name, yet compared with a capture made
  // at 1024 by 768, so the batch's default size must be 1024 by 768.
  const std::vector<Kind> kinds = {
      {server.Url("/pattern.html"), 320, 200, ".png"},
      {server.Url("/pattern.html"), 97, 61, ".bmp"},
      {server.Url("/tall.html"), 150, 120, ".jpg"},
      {red, 64, 48, ".png"},
      {server.Url("/pattern.html"), 1024, 768, ".png"},
  };
  std::vector<std::string> references;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const std::string name = "reference-" + std::to_string(k) + kinds[k].extension;
    const RunResult single =
        Run({kinds[k].url, std::to_string(kinds[k].width), std::to_string(kinds[k].height), name});
    ASSERT_EQ(single.exitCode, 0) << single.err;
    references.push_back(Out(name));
  }

  // 50 lines of those kinds, with comments, quoted names with spaces, a
  // default size and name, and one address that refuses connections.
  std::ostringstream list;
  // Line numbers count every line of the list from 1, comment lines and the blank one included.
  std::map<int, std::pair<std::string, int>> expected;  // line -> output, kind
  std::set<int> failing;
  int lineNumber = 0;
  const auto add = [&](const std::string& text) {
    list << text << "\n";
    return ++lineNumber;
  };
  add("# a batch of fifty captures");
  add("");
  // Takes the kinds in turn (k = i mod 5). With the refused address this makes 50 capture lines in
  // a list of 57, the rest being the header, the blank line and five comments.
  for (int i = 0; i < 49; ++i) {
    // True for i = 3, 13, 23, 33 and 43. The leading spaces check that an indented comment is
    // still skipped and still counted as a line.
    if (i % 10 == 3) add("   # a comment between lines");
    const std::size_t k = static_cast<std::size_t>(i) % kinds.size();
    const Kind& kind = kinds[k];
    if (k == 4) {
      // No size and no name: the defaults, and a name from the line number.
      const int line = add(kind.url);
      char name[32];
      std::snprintf(name, sizeof name, "out-%04d.png", line);
      expected[line] = {name, static_cast<int>(k)};
      continue;
    }
    // Output names contain a space, as in "shot 0.png", so they are double-quoted in the line.
    const std::string output = "shot " + std::to_string(i) + kind.extension;
    // The fourth kind's address is the path of "red page.html", which contains a space, so it is
    // single-quoted. The result check compares it with the unquoted address, so the quotes must be
    // removed when the line is read.
    const std::string url = k == 3 ? "'" + kind.url + "'" : kind.url;
    // Two spaces after the address check that a run of blanks separates fields.
    const int line = add(url + "  " + std::to_string(kind.width) + " " +
                         std::to_string(kind.height) + " \"" + output + "\"");
    expected[line] = {output, static_cast<int>(k)};
  }
  const int refused = add("http://127.0.0.1:" + std::to_string(closed) + "/ 64 48 refused.png");

  // Runs three jobs at once. The single refused line is enough for an exit status of 1 while the
  // 49 others still succeed.
  const RunResult run = Run({"--jobs=3", "--batch=" + List(list.str())});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const std::map<int, ResultLine> results = ByLine(ReadResults(run.out));
  // One result per capture line, and none for comments or the blank line.
  EXPECT_EQ(results.size(), 50u);
  for (const auto& [line, what] : expected) {
    const auto result = results.find(line);
    ASSERT_NE(result, results.end()) << "no result for line " << line;
    EXPECT_TRUE(result->second.ok) << "line " << line << ": " << result->second.error;
    EXPECT_EQ(result->second.output, what.first);
    EXPECT_EQ(result->second.url, kinds[static_cast<std::size_t>(what.second)].url);
    // Compares decoded pixels, not file bytes.
    EXPECT_TRUE(SamePixels(ReadImage(Out(what.first)),
                           ReadImage(references[static_cast<std::size_t>(what.second)])))
        << "line " << line << " differs from its single capture";
  }
  ASSERT_TRUE(results.contains(refused));
  EXPECT_FALSE(results.at(refused).ok);
  EXPECT_NE(results.at(refused).error.find("ERR_CONNECTION_REFUSED"), std::string::npos);
  EXPECT_NE(run.err.find("vornesk: line " + std::to_string(refused) + ": "), std::string::npos)
      << run.err;
  // Exactly the files asked for, and nothing half-written.
  std::set<std::string> files;
  // Both sides hold full path strings, so Out must give paths in the same form as the directory
  // iteration. Any extra file, such as a leftover temporary or a written refused.png, makes the
  // sets differ.
  for (const auto& entry : fs::directory_iterator(Work())) files.insert(entry.path().string());
  std::set<std::string> wanted(references.begin(), references.end());
  for (const auto& [line, what] : expected) wanted.insert(Out(what.first));
  EXPECT_EQ(files, wanted);
}

// The valid first line is captured. The malformed second line fails alone, with its message given
// both as its result's error and on standard error.
TEST_F(Batch, AMalformedLineFailsAloneAndTheRunGoesOn) {
  // A list read as it arrives cannot be checked whole before it starts.
  TestServer server;
  server.Route("/green.html", {.body = ColourPage(0, 160, 0)});
  const RunResult run =
      Run({"--batch=" + List(server.Url("/green.html") + " 64 48 a.png\n'unclosed 3 4 b.png\n")});
  EXPECT_EQ(run.exitCode, 1);
  // Standard error must hold exactly this one line, so the successful line adds nothing to it.
  EXPECT_EQ(run.err, "vornesk: line 2: a single quote is not closed\n");
  const std::map<int, ResultLine> results = ByLine(ReadResults(run.out));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results.at(1).ok) << results.at(1).error;
  EXPECT_FALSE(results.at(2).ok);
  EXPECT_EQ(results.at(2).error, "a single quote is not closed");
  EXPECT_TRUE(ReadPng(Out("a.png")).valid);
  EXPECT_FALSE(fs::exists(Out("b.png")));
}

TEST_F(Batch, AnEmptyListFromStandardInputIsDoneAtOnce) {
  // The runner gives the program /dev/null as its input.
  const RunResult empty = Run({"--batch=-"});
  // No lines means nothing fails, so the status is 0 and no result line is printed.
  EXPECT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_EQ(empty.out, "");
  EXPECT_TRUE(IsEmptyFolder(Work()));
  EXPECT_TRUE(IsEmptyFolder(Tmp())) << "a browser was started for nothing";
}

// The page's script waits for an answer that the test holds: its renderer
// is stuck, as in a script that never yields, for as long as the test wants.
constexpr const char* kStuckPage =
    "<body style='background: rgb(0, 0, 160)'><script>const request = new XMLHttpRequest();"
    " request.open('GET', '/held', false); request.send();</script>";

TEST_F(Batch, APageThatHangsAffectsOnlyItsOwnLine) {
  TestServer server;
  server.Route("/green.html", {.body = ColourPage(0, 160, 0)});
  server.Route("/endless.html", {.body = kStuckPage});
  Gate& held = server.Hold("/held", {.contentType = "text/plain", .body = "x"});
  std::ostringstream list;
  for (int i = 1; i <= 8; ++i) {
    if (i == 2) list << server.Url("/endless.html") << " 64 48 endless.png\n";
    list << server.Url("/green.html") << " 64 48 green-" << i << ".png\n";
  }
  // The other pages did not wait for it: they are all written while it is
  // still held.
  bool othersWritten = false;
  // Starts true while othersWritten starts false, so a callback that never runs fails both checks.
  bool hangingWritten = true;
  RunOptions options;
  // Runs while the program is running. It waits until the stuck page has asked for /held and all
  // eight green files exist, notes whether the stuck page's file was written, then releases the
  // gate so the run can finish.
  options.whileRunning = [&](pid_t) {
    othersWritten = server.AwaitRequests("/held") && WaitFor([&] {
                      for (int i = 1; i <= 8; ++i)
                        if (!fs::exists(Out("green-" + std::to_string(i) + ".png"))) return false;
                      return true;
                    });
    hangingWritten = fs::exists(Out("endless.png"));
    held.Release();
  };
  // The 120-second timeout keeps the program's own limit from ending the stuck line before the
  // gate is released.
  const RunResult run = Run({"--timeout=120", "--jobs=2", "--batch=" + List(list.str())}, options);
  EXPECT_TRUE(othersWritten);
  EXPECT_FALSE(hangingWritten);
  EXPECT_FALSE(run.timedOut);
  const std::vector<ResultLine> results = ReadResults(run.out);
  // Nine results, the stuck line's included. Its outcome after the release is not checked.
  ASSERT_EQ(results.size(), 9u) << run.err;
  for (const ResultLine& result : results) {
    if (result.output == "endless.png") continue;
    EXPECT_TRUE(result.ok) << result.error;
    const RgbImage image = ReadPng(Out(result.output));
    ASSERT_TRUE(image.valid);
    // Channel 1 is green, and (30, 20) lies inside each 64 by 48 capture.
    EXPECT_EQ(image.At(30, 20)[1], 160);
  }
}

// Children of `pid` whose command name is `name`.
std::vector<pid_t> ChildrenNamed(pid_t pid, const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    // Keeps only process directories, whose names are all digits.
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadText(entry.path().string() + "/stat");
    const auto open = stat.find('(');
    // Uses the last ')' because the command name itself may contain one. The first two fields
    // after it are the state and then the parent's pid, so only direct children match.
    const auto close = stat.rfind(')');
    // Text without both parentheses is skipped.
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state, parent;
    fields >> state >> parent;
    if (parent == std::to_string(pid) && stat.substr(open + 1, close - open - 1) == name)
      found.push_back(std::stoi(id));
  }
  return found;
}

// A list whose first `answered` lines are answered at once and whose others
// wait at the gate: the run is surely under way, with pages in flight, once
// files are written and a held page has been asked for.
std::string HalfHeldList(const TestServer& server, int answered, int lines,
                         const std::string& extension) {
  std::ostringstream list;
  for (int i = 1; i <= lines; ++i)
    list << server.Url(i <= answered ? "/page.html" : "/held.html") << " 64 48 shot-" << i
         << extension << "\n";
  return list.str();
}

// With two jobs the program must have exactly one browser child, which is killed with SIGKILL
// mid-run. An exit status of 0 with sixteen successes shows that the lines lost with it are
// captured again.
TEST_F(Batch, ABrowserKilledMidRunIsStartedAgainAndTheBatchCompletes) {
  TestServer server;
  server.Route("/page.html", {.body = ColourPage(0, 160, 0)});
  Gate& held = server.Hold("/held.html", {.body = ColourPage(0, 160, 0)});
  RunOptions options;
  options.whileRunning = [&](pid_t pid) {
    // Mid-run means at least three files are written and a held page has been asked for, so lines
    // are in flight when the browser dies.
    const bool midRun = WaitFor([&] { return CountFiles(Work(), ".png") >= 3; }) &&
                        server.AwaitRequests("/held.html");
    EXPECT_TRUE(midRun);
    const std::vector<pid_t> browsers = ChildrenNamed(pid, HeadlessShellProcessName());
    EXPECT_EQ(browsers.size(), 1u);
    // Kills only when the run is mid-way and a single browser was found. The gate is released
    // either way so the run can end.
    if (midRun && browsers.size() == 1) kill(browsers.front(), SIGKILL);
    held.Release();
  };
  const RunResult run =
      Run({"--jobs=2", "--batch=" + List(HalfHeldList(server, 4, 16, ".png"))}, options);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("vornesk: warning: the browser ended"), std::string::npos) << run.err;
  const std::vector<ResultLine> results = ReadResults(run.out);
  EXPECT_EQ(results.size(), 16u);
  for (const ResultLine& result : results) EXPECT_TRUE(result.ok) << result.error;
  for (int i = 1; i <= 16; ++i)
    EXPECT_TRUE(ReadPng(Out("shot-" + std::to_string(i) + ".png")).valid) << i;
}

// The parameter is the signal sent to the program.
class BatchSignals : public Batch, public ::testing::WithParamInterface<int> {};

TEST_P(BatchSignals, StopTheRunLeavingOnlyFinishedImages) {
  TestServer server;
  server.Route("/page.html", {.body = ColourPage(0, 160, 0)});
  // Never released: those lines are in flight when the signal comes.
  server.Hold("/held.html", {.body = ColourPage(0, 160, 0)});
  RunOptions options;
  options.whileRunning = [&](pid_t pid) {
    // Waits for two finished BMPs and a request for a held page, then signals the program itself,
    // not its browser.
    EXPECT_TRUE(WaitFor([&] { return CountFiles(Work(), ".bmp") >= 2; }) &&
                server.AwaitRequests("/held.html"));
    kill(pid, GetParam());
  };
  const RunResult run =
      Run({"--jobs=3", "--batch=" + List(HalfHeldList(server, 6, 30, ".bmp"))}, options);
  EXPECT_FALSE(run.timedOut);
  // Ended by the signal, as a single capture is.
  EXPECT_EQ(run.signal, GetParam());
  EXPECT_NE(run.err.find("vornesk: interrupted"), std::string::npos) << run.err;
  const std::vector<ResultLine> results = ReadResults(run.out);
  // Held lines never finish, so fewer than all 30 lines can report.
  EXPECT_LT(results.size(), 30u);
  // Every file there is a finished image with its result line, and nothing
  // else is.
  std::set<std::string> reported;
  for (const ResultLine& result : results)
    if (result.ok) reported.insert(result.output);
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(Work())) {
    files.insert(entry.path().filename().string());
    EXPECT_TRUE(ReadBmp(entry.path().string()).valid) << entry.path();
  }
  // Equal sets mean every file in the folder is a decodable BMP reported as a success, and every
  // reported success is on disk.
  EXPECT_EQ(files, reported);
}

INSTANTIATE_TEST_SUITE_P(Interrupt, BatchSignals, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                           // sigabbrev_np gives the name without its prefix, for example "INT" for
                           // SIGINT, so the cases are named SIGINT, SIGTERM and SIGHUP.
                           return "SIG" + std::string(sigabbrev_np(info.param));
                         });

// A browser of a pool, told apart from the others by the user agent its
// pages see.
std::vector<std::string> PoolBrowser(const std::string& userAgent) {
  // Arguments for a browser the test starts itself. The user agent is what kWhichBrowser reads.
  return {"--user-agent=" + userAgent, "--disable-gpu"};
}

// A page that shows which browser drew it, by the user agent each browser of
// the pool was started with.
constexpr const char* kWhichBrowser =
    "<body style='margin: 0'><script>document.body.style.background ="
    " navigator.userAgent === 'first' ? 'rgb(200, 0, 0)' : 'rgb(0, 0, 200)'</script></body>";

// Twelve lines, four jobs and two browsers given by their HTTP endpoints. The 200 ms delay keeps
// pages in flight long enough for both browsers to get work.
TEST_F(Batch, APoolOfBrowsersSharesTheWork) {
  TestServer server;
  server.Route("/which.html", {.body = kWhichBrowser, .delay = milliseconds(200)});
  RemoteBrowser first(PoolBrowser("first"));
  RemoteBrowser second(PoolBrowser("second"));
  ASSERT_TRUE(first.Listening());
  ASSERT_TRUE(second.Listening());
  std::ostringstream list;
  for (int i = 1; i <= 12; ++i)
    list << server.Url("/which.html") << " 64 48 shot-" << i << ".png\n";
  const RunResult run =
      Run({"--jobs=4", "--browser=" + first.HttpEndpoint() + "," + second.HttpEndpoint(),
           "--batch=" + List(list.str())});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadResults(run.out).size(), 12u);
  int byFirst = 0, bySecond = 0;
  for (int i = 1; i <= 12; ++i) {
    const RgbImage image = ReadPng(Out("shot-" + std::to_string(i) + ".png"));
    ASSERT_TRUE(image.valid) << i;
    // A red channel of 200 means the first browser drew the page, and a blue channel of 200 means
    // the second did.
    if (image.At(30, 20)[0] == 200) ++byFirst;
    if (image.At(30, 20)[2] == 200) ++bySecond;
  }
  // Every image must be one of the two colours, so none was left blank or drawn otherwise.
  EXPECT_EQ(byFirst + bySecond, 12);
  // Each always has the fewer pages in flight half of the time.
  EXPECT_GE(byFirst, 4);
  EXPECT_GE(bySecond, 4);
}

// The unreachable endpoint comes first in the list. The run must warn, drop it, and do all six
// lines on the live browser with status 0.
TEST_F(Batch, AnEndpointThatCannotBeReachedIsLeftOutAtOnce) {
  TestServer server;
  server.Route("/green.html", {.body = ColourPage(0, 160, 0)});
  RemoteBrowser live(PoolBrowser("live"));
  ASSERT_TRUE(live.Listening());
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(ClosedPort());
  std::ostringstream list;
  for (int i = 1; i <= 6; ++i) list << server.Url("/green.html") << " 64 48 shot-" << i << ".png\n";
  const RunResult run = Run({"--jobs=2", "--browser=" + unreachable + "," + live.HttpEndpoint(),
                             "--batch=" + List(list.str())});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("vornesk: warning: leaving out the browser at " + unreachable),
            std::string::npos)
      << run.err;
  const std::vector<ResultLine> results = ReadResults(run.out);
  EXPECT_EQ(results.size(), 6u);
  for (const ResultLine& result : results) EXPECT_TRUE(result.ok) << result.error;
}

TEST_F(Batch, AnEndpointThatNeverAnswersIsLeftOutForTheLiveOne) {
  TestServer server;
  server.Route("/green.html", {.body = ColourPage(0, 160, 0)});
  // One takes the connection and says nothing; the other's /json/version
  // never ends.
  TestServer silent;
  silent.Route("/devtools/browser/silent", {.body = "", .hang = true});
  TestServer endless;
  endless.Route("/json/version", {.contentType = "application/json", .body = "{", .endless = true});
  RemoteBrowser live(PoolBrowser("live"));
  ASSERT_TRUE(live.Listening());
  // Runs the same check for two dead endpoints: a WebSocket address on the silent server and an
  // HTTP address on the endless one.
  for (const std::string& dead :
       {"ws://127.0.0.1:" + std::to_string(silent.Port()) + "/devtools/browser/silent",
        "http://127.0.0.1:" + std::to_string(endless.Port())}) {
    SCOPED_TRACE(dead);
    std::ostringstream list;
    for (int i = 1; i <= 4; ++i)
      list << server.Url("/green.html") << " 64 48 shot-" << i << ".png\n";
    RunOptions options;
    // Caps the run at kPatience, so a program that waits forever on a dead endpoint shows as
    // timedOut instead of stalling the test.
    options.limit = kPatience;
    const RunResult run = Run({"--jobs=2", "--browser=" + dead + "," + live.HttpEndpoint(),
                               "--batch=" + List(list.str())},
                              options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("vornesk: warning: leaving out the browser at " + dead),
              std::string::npos)
        << run.err;
    const std::vector<ResultLine> results = ReadResults(run.out);
    EXPECT_EQ(results.size(), 4u);
    for (const ResultLine& result : results) EXPECT_TRUE(result.ok) << result.error;
    // Removes this pass's files, which the next pass writes again under the same names.
    for (int i = 1; i <= 4; ++i) fs::remove(Out("shot-" + std::to_string(i) + ".png"));
  }
}

// The only endpoint is unreachable, so each line must fail with a connection error naming it, the
// status must be 1, and no file may be written.
TEST_F(Batch, EveryLineFailsWhenNoBrowserOfThePoolCanBeReached) {
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(ClosedPort());
  const RunResult run =
      Run({"--browser=" + unreachable, "--batch=" + List("http://127.0.0.1:9/a 64 48 a.png\n"
                                                         "http://127.0.0.1:9/b 64 48 b.png\n")});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const std::vector<ResultLine> results = ReadResults(run.out);
  ASSERT_EQ(results.size(), 2u);
  for (const ResultLine& result : results) {
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("Cannot connect to the browser at " + unreachable),
              std::string::npos)
        << result.error;
  }
  EXPECT_TRUE(IsEmptyFolder(Work()));
}

// The first browser is killed once files are written and a held page has been asked for. It must
// be left out with a warning, and all sixteen lines must still succeed on the second browser.
TEST_F(Batch, APoolBrowserThatDiesIsLeftOutAndTheOthersFinish) {
  TestServer server;
  server.Route("/page.html", {.body = kWhichBrowser});
  Gate& held = server.Hold("/held.html", {.body = kWhichBrowser});
  RemoteBrowser first(PoolBrowser("first"));
  RemoteBrowser second(PoolBrowser("second"));
  ASSERT_TRUE(first.Listening());
  ASSERT_TRUE(second.Listening());
  RunOptions options;
  options.whileRunning = [&](pid_t) {
    EXPECT_TRUE(WaitFor([&] { return CountFiles(Work(), ".png") >= 3; }) &&
                server.AwaitRequests("/held.html"));
    first.Kill();
    held.Release();
  };
  const RunResult run =
      Run({"--jobs=4", "--browser=" + first.HttpEndpoint() + "," + second.HttpEndpoint(),
           "--batch=" + List(HalfHeldList(server, 4, 16, ".png"))},
          options);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("vornesk: warning: leaving out the browser at " + first.HttpEndpoint()),
            std::string::npos)
      << run.err;
  const std::vector<ResultLine> results = ReadResults(run.out);
  EXPECT_EQ(results.size(), 16u);
  for (const ResultLine& result : results) EXPECT_TRUE(result.ok) << result.error;
  for (int i = 1; i <= 16; ++i)
    EXPECT_TRUE(ReadPng(Out("shot-" + std::to_string(i) + ".png")).valid) << i;
}

}  // namespace
}  // namespace vornesk::testing
