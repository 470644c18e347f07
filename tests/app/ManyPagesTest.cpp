// End to end: many pages in one run. The list as it arrives, lines that
// cannot be read, result lines a script can trust, shards and re-runs, a
// line's own options, and pools of browsers on 127.0.0.1 that lose one of
// their browsers in the middle of a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/CaptureFixture.h"
#include "tests/support/Images.h"
#include "tests/support/RemoteBrowser.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitFor.h"

namespace vornesk::testing {
namespace {

namespace fs = std::filesystem;

// Whether `text` is UTF-8 and nothing else: no stray continuation bytes, no
// sequence cut short, no overlong or surrogate forms.
bool StrictUtf8(const std::string& text) {
  // Walks the text one sequence at a time: the lead byte gives the length, every byte after it
  // must be a continuation, and the decoded value must fit that length. For "é" as C3 A9, C3 >> 5
  // is 6, so the length is 2; the code starts as C3 & 0x1F = 3 and becomes 3 << 6 | 0x29 = 0xE9.
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Lead bytes 110xxxxx, 1110xxxx and 11110xxx give 2, 3 and 4 bytes. A continuation byte
    // (10xxxxxx) or a byte of 0xF8 and above in lead position gives 0, which fails below.
    int length = byte < 0x80         ? 1
                 : (byte >> 5) == 6  ? 2
                 : (byte >> 4) == 14 ? 3
                 : (byte >> 3) == 30 ? 4
                                     : 0;
    // A sequence that claims more bytes than the text has left counts as cut short.
    if (length == 0 || i + length > text.size()) return false;
    // 0x7F >> length keeps just the payload bits of the lead byte: 5 bits for two bytes (0x1F), 4
    // for three (0x0F), 3 for four (0x07).
    std::uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      // The Latin-1 name of the first test fails here: 0xE9 >> 4 is 14, a three-byte lead, but the
      // byte after it is '.', not 10xxxxxx.
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    // Rejects overlong forms, such as C0 80 decoding to 0 in two bytes, values past U+10FFFF, and
    // the UTF-16 surrogate range, which UTF-8 may not encode.
    if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF)) || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

// The result lines of a run, each checked to be one strict UTF-8 JSON
// object, by their line number.
std::map<int, QJsonObject> Results(const std::string& out) {
  // Uses EXPECT rather than ASSERT, so every bad line is reported and the rest are still read. A
  // line that is not JSON gives an empty object, whose missing "line" reads as 0.
  std::map<int, QJsonObject> results;
  std::istringstream lines(out);
  for (std::string text; std::getline(lines, text);) {
    EXPECT_TRUE(StrictUtf8(text)) << text;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    const QJsonObject object = document.object();
    // The result's own "line" field is the key, so two results claiming one line fail the emplace
    // and the test.
    EXPECT_TRUE(results.emplace(object.value("line").toInt(), object).second) << text;
  }
  return results;
}

// A missing key or a value that is not a string gives an empty string.
std::string Text(const QJsonObject& object, const char* key) {
  return object.value(key).toString().toStdString();
}

// Margin 0 lets the colour fill the image edge to edge, so any pixel's channels tell the pages
// apart.
std::string ColourPage(int red, int green, int blue) {
  return "<body style='margin: 0; background: rgb(" + std::to_string(red) + ", " +
         std::to_string(green) + ", " + std::to_string(blue) + ")'></body>";
}

class ManyPages : public Capture {
 protected:
  // Writes the list through the fixture's Page and returns what --batch= takes.
  std::string List(const std::string& text) { return Page("list.txt", text); }
};

TEST_F(ManyPages, ResultLinesAreStrictUtf8WhateverTheNames) {
  TestServer server;
  server.Route("/green.html", {.body = ColourPage(0, 160, 0)});
  const std::string url = server.Url("/green.html");
  // The four lines share one page but differ in names that JSON must carry: a lone Latin-1 byte,
  // double quotes, a tab and valid UTF-8. The single quotes keep each name in one field.
  const std::string invalid = "caf\xe9.png";  // Latin-1, not UTF-8
  const RunResult run =
      Run({"--batch=" +
           List(url + " 20 20 '" + invalid + "'\n" + url + " 20 20 'with \"quotes\".png'\n" + url +
                " 20 20 'a\ttab.png'\n" + url + " 20 20 'caf\xc3\xa9 ok.png'\n")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::map<int, QJsonObject> results = Results(run.out);
  ASSERT_EQ(results.size(), 4u);
  // The file keeps its real name; the line shows what it cannot as U+FFFD.
  EXPECT_TRUE(fs::exists(Out(invalid)));
  // EF BF BD is U+FFFD in UTF-8, standing in the line for the lone 0xE9.
  EXPECT_EQ(Text(results.at(1), "output"), "caf\xef\xbf\xbd.png");
  // The quotes and the tab come back unchanged once the JSON escaping is undone.
  EXPECT_EQ(Text(results.at(2), "output"), "with \"quotes\".png");
  EXPECT_EQ(Text(results.at(3), "output"), "a\ttab.png");
  EXPECT_EQ(Text(results.at(4), "output"), "caf\xc3\xa9 ok.png");
  for (const auto& [line, result] : results) {
    EXPECT_TRUE(result.value("ok").toBool()) << line;
    EXPECT_EQ(Text(result, "format"), "png");
    EXPECT_EQ(result.value("width").toInt(), 20);
    EXPECT_EQ(result.value("height").toInt(), 20);
    EXPECT_GT(result.value("bytes").toInt(), 0);
    EXPECT_EQ(result.value("status").toInt(), 200);
  }
  // A single capture's own line, for a name no list line can hold.
  const std::string newline = "two\nlines.png";
  // A list line ends at its newline, so a name holding one can only come through a single capture.
  // Its output field is the full path as given, not the bare name.
  const RunResult single = Run({"--json", url, "20", "20", Out(newline)});
  ASSERT_EQ(single.exitCode, 0) << single.err;
  const std::map<int, QJsonObject> own = Results(single.out);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(Text(own.at(1), "output"), Out(newline));
}

TEST_F(ManyPages, ResultLinesTellTheStatusAndTheFinalAddress) {
  TestServer server;
  server.Route("/new.html", {.body = ColourPage(0, 160, 0)});
  server.Route("/old.html",
               {.body = "", .status = "302 Found", .headers = {"Location: /new.html"}});
  // /missing.html has no route, so the server answers 404; /old.html redirects with 302 to
  // /new.html.
  const RunResult run =
      Run({"--batch=" +
           List(server.Url("/missing.html") + " 20 20 missing.png\n" + server.Url("/old.html") +
                " 20 20 moved.png\n" + "'data:text/html,<p>x</p>' 20 20 data.png\n")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::map<int, QJsonObject> results = Results(run.out);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results.at(1).value("status").toInt(), 404);
  // The redirect is followed: the status is the final page's, and "url" keeps the address as
  // listed while "finalUrl" has the one that answered.
  EXPECT_EQ(results.at(2).value("status").toInt(), 200);
  EXPECT_EQ(Text(results.at(2), "finalUrl"), server.Url("/new.html"));
  EXPECT_EQ(Text(results.at(2), "url"), server.Url("/old.html"));
  // A document that did not come over HTTP has no status.
  EXPECT_TRUE(results.at(3).value("status").isNull());
  for (const auto& [line, result] : results) {
    EXPECT_TRUE(result.value("ok").toBool()) << line;
    EXPECT_FALSE(result.value("timedOut").toBool()) << line;
  }
}

TEST_F(ManyPages, ASingleCaptureRefusedBeforeItStartsHasItsResultLine) {
  // A width of 100000 is over the 65500 bound, so the run is refused before any page is loaded.
  const RunResult run = Run({"--json", "data:text/html,x", "100000", "10", Out("wide.png")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "vornesk: Image size 100000 x 10 is too large: the largest is 65500 x 65500 pixels.\n");
  const std::map<int, QJsonObject> results = Results(run.out);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results.at(1).value("ok").toBool());
  // The JSON error carries the same text as standard error, without the "vornesk: " prefix and the
  // closing period.
  EXPECT_EQ(Text(results.at(1), "error"),
            "Image size 100000 x 10 is too large: the largest is 65500 x 65500 pixels");
  EXPECT_TRUE(IsEmptyFolder(Work()));
}

// A list of nine data: pages with comments between them.
std::string NineLines() {
  // The red channel of page i is i, so an image shows which line made it. For i = 4 and i = 8, i %
  // 4 == 0 puts a blank line and a comment before the page, so the shard tests see lines that are
  // not pages.
  std::string list = "# nine pages\n";
  for (int i = 1; i <= 9; ++i) {
    if (i % 4 == 0) list += "\n# a comment\n";
    list += "'data:text/html,<body style=\"background: rgb(" + std::to_string(i) +
            ", 0, 0)\">' 20 20 page-" + std::to_string(i) + ".png\n";
  }
  return list;
}

TEST_F(ManyPages, ThreeShardsWriteEveryLineOnce) {
  const std::string list = List(NineLines());
  std::multiset<std::string> written;
  // The three shards run one after another on the same list; together they must cover it.
  for (const char* shard : {"1/3", "2/3", "3/3"}) {
    const RunResult run = Run({std::string("--shard=") + shard, "--batch=" + list});
    ASSERT_EQ(run.exitCode, 0) << shard << ": " << run.err;
    // Nine pages over three shards: three results each.
    EXPECT_EQ(Results(run.out).size(), 3u) << shard;
    for (const auto& [line, result] : Results(run.out)) written.insert(Text(result, "output"));
  }
  // The multiset keeps duplicates, so a line written by two shards shows as a count of 2 below.
  EXPECT_EQ(written.size(), 9u);
  for (int i = 1; i <= 9; ++i) {
    const std::string name = "page-" + std::to_string(i) + ".png";
    EXPECT_EQ(written.count(name), 1u) << name;
    const RgbImage image = ReadPng(Out(name));
    ASSERT_TRUE(image.valid) << name;
    // Red 5 in page-5.png proves the file holds its own line's page.
    EXPECT_EQ(image.At(5, 5)[0], i) << name << " is another line's page";
  }
}

TEST_F(ManyPages, ARunAgainWithSkipExistingWritesOnlyWhatIsMissing) {
  const std::string list = List(NineLines());
  // Three of the files are there already, one of them not an image at all.
  for (const int i : {2, 5, 9}) {
    // Plain text, not an image: a skip must go by the file being there, not by what it holds.
    std::ofstream(Out("page-" + std::to_string(i) + ".png")) << "kept as it is " << i;
  }
  const RunResult run = Run({"--skip-existing", "--batch=" + list});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::map<int, QJsonObject> results = Results(run.out);
  ASSERT_EQ(results.size(), 9u);
  int skipped = 0;
  // Each true adds 1, so this counts the skipped results.
  for (const auto& [line, result] : results) skipped += result.value("skipped").toBool();
  EXPECT_EQ(skipped, 3);
  for (int i = 1; i <= 9; ++i) {
    const std::string name = Out("page-" + std::to_string(i) + ".png");
    // The three files keep their text byte for byte; the other six are written as real PNGs.
    if (i == 2 || i == 5 || i == 9)
      EXPECT_EQ(ReadText(name), "kept as it is " + std::to_string(i));
    else
      EXPECT_TRUE(ReadPng(name).valid) << name;
  }
}

TEST_F(ManyPages, ALineCarriesItsOwnOptionsAndTheTemplateNamesTheRest) {
  const std::string tall =
      "'data:text/html,<body style=\"margin: 0\"><div style=\"height: 500px\"></div></body>'";
  const RunResult run = Run({"--output-template={n}-{width}x{height}.png",
                             "--batch=" + List(tall + " 30 20\n--full-page " + tall +
                                               " 30 20\n--jobs=2 " + tall + " 30 20\n")});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const std::map<int, QJsonObject> results = Results(run.out);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(Text(results.at(1), "output"), "0001-30x20.png");
  EXPECT_EQ(results.at(1).value("height").toInt(), 20);
  EXPECT_EQ(Text(results.at(2), "output"), "0002-30x20.png");
  // The template's {height} is the asked 20, even though the full-page image is the 500 pixels of
  // its content.
  EXPECT_EQ(results.at(2).value("height").toInt(), 500);
  EXPECT_FALSE(results.at(3).value("ok").toBool());
  EXPECT_EQ(Text(results.at(3), "error"), "--jobs applies to the whole run, not to one line");
}

struct BadList {
  const char* name;
  std::string list;   // the path of the list
  std::string error;  // of its first line
};

TEST_F(ManyPages, ALineThatIsNoListLineFailsAloneInBoundedTimeAndMemory) {
  std::string garbage;
  // Every byte value 0 to 255 sixteen times over; the very first byte is NUL.
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>(i % 256);
  // /dev/zero never ends, so the run has to stop at the 1 MiB bound. "Over the bound" is (1 << 20)
  // + 1 bytes, one more than 1 MiB.
  const std::vector<BadList> lists = {
      {"endless", "/dev/zero", "the line is longer than 1 MiB"},
      {"garbage", Page("garbage.bin", garbage), "the line contains a NUL byte"},
      {"over the bound", Page("long.txt", std::string((1 << 20) + 1, 'x') + "\n"),
       "the line is longer than 1 MiB"},
      {"nul", Page("nul.txt", std::string("data:text/html,x 1 1 nul.png\0.bmp\n", 35)),
       "the line contains a NUL byte"},
  };
  // Each list must fail with its own error, report every result as not ok and leave the work
  // folder empty.
  for (const BadList& c : lists) {
    SCOPED_TRACE(c.name);
    const RunResult run = Run({"--batch=" + c.list});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::map<int, QJsonObject> results = Results(run.out);
    ASSERT_FALSE(results.empty());
    // The map is ordered by line, so begin() is the lowest line number the run reported.
    EXPECT_EQ(Text(results.begin()->second, "error"), c.error);
    for (const auto& [line, result] : results) EXPECT_FALSE(result.value("ok").toBool()) << line;
    EXPECT_TRUE(IsEmptyFolder(Work()));
  }
}

TEST_F(ManyPages, ALineIsCapturedAsSoonAsItArrives) {
  TestServer server;
  server.Route("/green.html", {.body = ColourPage(0, 160, 0)});
  // A FIFO lets the list grow only as the callback writes to it, so the run cannot read ahead.
  const std::string fifo = (Work().parent_path() / "pages" / "list.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> seenBeforeNext;
  RunOptions options;
  // Opening a FIFO for writing blocks until the run opens it for reading. An ASSERT that fails in
  // here returns from this callback only.
  options.whileRunning = [&](pid_t) {
    const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    for (int i = 1; i <= 3; ++i) {
      const std::string line =
          server.Url("/green.html") + " 20 20 line-" + std::to_string(i) + ".png\n";
      ASSERT_EQ(write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      // The writer keeps the list open: the line is captured all the same,
      // before the next one comes.
      const std::string name = Out("line-" + std::to_string(i) + ".png");
      // Both waits must pass before the next line is written. The file must exist and its result
      // line must be in stdout.txt, so the run neither waits for the end of the list nor holds
      // back its output.
      ASSERT_TRUE(WaitFor([&] { return fs::exists(name); })) << name;
      ASSERT_TRUE(WaitFor([&] {
        return ReadText((Work().parent_path() / "stdout.txt").string())
                   .find("line-" + std::to_string(i) + ".png") != std::string::npos;
      }));
      seenBeforeNext.push_back(name);
    }
    // Closing the last writer gives the run end of file, which ends the list.
    close(writer);
  };
  const RunResult run = Run({"--batch=" + fifo}, options);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Three names mean all six waits passed before each following line was sent.
  EXPECT_EQ(seenBeforeNext.size(), 3u);
  EXPECT_EQ(Results(run.out).size(), 3u);
  fs::remove(fifo);
}

TEST_F(ManyPages, ASingleCaptureTakesTheFirstBrowserOfAPoolThatAnswers) {
  RemoteBrowser browser;
  ASSERT_TRUE(browser.Listening());
  TestServer server;
  server.Route("/green.html", {.body = ColourPage(0, 160, 0)});
  // The pool's first entry is a port nothing listens on, so the capture must move on to the
  // second.
  const std::string pool =
      "http://127.0.0.1:" + std::to_string(ClosedPort()) + "," + browser.HttpEndpoint();
  const RunResult run =
      Run({"--browser=" + pool, server.Url("/green.html"), "20", "20", Out("g.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Green 160 at the centre proves the real page was drawn.
  EXPECT_EQ(ReadPng(Out("g.png")).At(10, 10)[1], 160);
}

class LostBrowser : public ManyPages, public ::testing::WithParamInterface<int> {};

TEST_P(LostBrowser, ItsLinesAreDoneOnTheOtherAndEveryFileIsWritten) {
  RemoteBrowser first;
  RemoteBrowser second;
  ASSERT_TRUE(first.Listening() && second.Listening());
  TestServer server;
  // Each page is answered a moment after it is asked for, so that both
  // browsers have pages under way when one of them goes.
  server.Route("/page.html",
               {.body = ColourPage(0, 160, 0), .delay = std::chrono::milliseconds(150)});
  std::string list;
  // The query ?i gives each line its own address, so the server counts every request.
  for (int i = 1; i <= 30; ++i)
    list += server.Url("/page.html") + "?" + std::to_string(i) + " 32 24 shot-" +
            std::to_string(i) + ".png\n";
  RunOptions options;
  options.whileRunning = [&](pid_t) {
    // After 8 requests, half the 16 lines a browser might take, the first browser gets SIGTERM or
    // SIGKILL from the parameter.
    ASSERT_TRUE(WaitFor([&] { return server.Requests("/page.html") >= 8; }));
    first.Signal(GetParam());
  };
  const RunResult run =
      Run({"--jobs=2", "--browser=" + first.HttpEndpoint() + "," + second.HttpEndpoint(),
           "--batch=" + List(list)},
          options);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::map<int, QJsonObject> results = Results(run.out);
  EXPECT_EQ(results.size(), 30u);
  for (int i = 1; i <= 30; ++i) {
    // Every one of the 30 lines must succeed and have a readable PNG, despite the lost browser.
    EXPECT_TRUE(results.contains(i) && results.at(i).value("ok").toBool()) << "line " << i;
    EXPECT_TRUE(ReadPng(Out("shot-" + std::to_string(i) + ".png")).valid) << i;
  }
  // The browser that is left keeps nothing of ours: its own first page alone.
  const std::string targets = second.Get("/json/list");
  EXPECT_EQ(targets.find("page.html"), std::string::npos) << targets;
}

INSTANTIATE_TEST_SUITE_P(Signals, LostBrowser, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& info) {
                           // sigabbrev_np gives the name without its "SIG", so the tests are named
                           // SIGTERM and SIGKILL.
                           return "SIG" + std::string(sigabbrev_np(info.param));
                         });

}  // namespace
}  // namespace vornesk::testing
