// The batch list: lines split as a shell splits words, read by the single
// capture's positional rules, each line failing alone, and shared by shards.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/BatchList.h"
#include "app/Options.h"

namespace vornesk {
namespace {

// Each case pairs one line with the words SplitWords must return; backslashes are as the C++
// literal gives them.
struct SplitCase {
  const char* line;
  std::vector<std::string> words;
};

// Single quotes keep everything as written, a backslash outside quotes escapes the next character,
// and nothing is expanded. Inside double quotes a backslash stays before a character other than a
// quote or backslash. A lone trailing backslash is kept, and a trailing carriage return is
// dropped.
TEST(BatchList, SplitsWordsAsAShellDoes) {
  const SplitCase cases[] = {
      {"a b\tc", {"a", "b", "c"}},
      {"  leading and trailing  ", {"leading", "and", "trailing"}},
      {"'with spaces.png'", {"with spaces.png"}},
      {"\"with spaces.png\"", {"with spaces.png"}},
      {"a'b c'd", {"ab cd"}},
      {"'$HOME' \"$HOME\" ~ *.png", {"$HOME", "$HOME", "~", "*.png"}},
      {R"("a \"quoted\" word")", {"a \"quoted\" word"}},
      {R"("back\\slash" "keep\n")", {"back\\slash", "keep\\n"}},
      {R"('single \ stays')", {"single \\ stays"}},
      {R"(escaped\ space)", {"escaped space"}},
      {"'' x \"\"", {"", "x", ""}},
      {"it's\" \"fine'", {"its\" \"fine"}},
      {"trailing\\", {"trailing\\"}},
      {"crlf\r", {"crlf"}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(SplitWords(c.line), c.words) << c.line;
}

// Each line ends inside an open quote; in the last one the backslash escapes the quote that would
// close it.
TEST(BatchList, RefusesAQuoteThatIsNotClosed) {
  for (const char* line : {"'open", "\"open", "a \"b\\\""})
    EXPECT_THROW(SplitWords(line), EUsageError) << line;
}

// The verdicts on the lines of `text`, read in order by one list.
std::vector<TLineVerdict> ReadList(const std::string& text, const TOptions& run = TOptions()) {
  // One TBatchList reads every line in turn, so outputs claimed by earlier lines are known when
  // later lines are checked for duplicates.
  TBatchList list(run);
  std::vector<TLineVerdict> verdicts;
  int number = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    // With no newline left, find returns npos and substr takes the rest, so a last line without a
    // newline is still read.
    const std::size_t end = rest.find('\n');
    std::string line(rest.substr(0, end));
    // A carriage return before the newline is removed, as in a file with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // After the last line rest becomes empty and the loop ends, so a text ending in a newline
    // gives no extra empty line.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Numbers count from 1 and include comment and blank lines. The empty third field is where a
    // reader's own reason for refusing the line would go, as the test of that case shows.
    verdicts.push_back(list.Read({++number, line, {}}));
  }
  return verdicts;
}

// The lines to capture; none may fail.
std::vector<TBatchLine> Captured(const std::vector<TLineVerdict>& verdicts) {
  std::vector<TBatchLine> lines;
  for (const TLineVerdict& verdict : verdicts) {
    // A failed verdict fails the test with its line and reason. Verdicts that are neither Capture
    // nor Fail, such as those for comments and blank lines, are passed over.
    EXPECT_NE(verdict.kind, TLineVerdict::TKind::Fail)
        << "line " << verdict.line.line << ": " << verdict.error;
    if (verdict.kind == TLineVerdict::TKind::Capture) lines.push_back(verdict.line);
  }
  return lines;
}

// Here 800px is not a number and falls back to the width 1024. The forms 0x20 and $10 are read as
// hexadecimal, giving 32 and 16.
TEST(BatchList, ReadsEachLineByTheSingleCaptureRules) {
  const std::vector<TBatchLine> lines = Captured(
      ReadList("# a comment\n"
               "\n"
               "https://example.org\n"
               "   # an indented comment\n"
               "example.org 800 600 'my shot.jpg'\n"
               "a 800px 0x20 b.bmp extra words\n"
               "b \"\" '' 320 240 c.png\n"
               "c 5 $10\r\n"
               "d 1 2 \"\" \n"));
  ASSERT_EQ(lines.size(), 6u);
  const auto expect = [&](std::size_t i, int line, const char* url, int width, int height,
                          const char* output) {
    EXPECT_EQ(lines[i].line, line) << i;
    EXPECT_EQ(lines[i].url, url) << i;
    EXPECT_EQ(lines[i].width, width) << i;
    EXPECT_EQ(lines[i].height, height) << i;
    EXPECT_EQ(lines[i].output, output) << i;
  };
  expect(0, 3, "https://example.org", 1024, 768, "out-0003.png");
  expect(1, 5, "example.org", 800, 600, "my shot.jpg");
  // Not a number: the default, as on the command line; words past the
  // fourth are ignored.
  expect(2, 6, "a", 1024, 32, "b.bmp");
  // Empty words are dropped before the positions are counted.
  expect(3, 7, "b", 320, 240, "c.png");
  // The width 5 is kept and $10 is read as hexadecimal 16.
  expect(4, 8, "c", 5, 16, "out-0008.png");
  expect(5, 9, "d", 1, 2, "out-0009.png");
}

// {n} is padded to four digits but never cut. {host} keeps only the host, without scheme, port,
// path or query. {slug} joins the host and the pieces of path, query and fragment with hyphens, so
// spaces, slashes, ?, = and # all become single hyphens while dots stay.
TEST(BatchList, NamesOutputsByTheTemplate) {
  EXPECT_EQ(TemplateOutput("out-{n}.png", 1, "a", 1, 1), "out-0001.png");
  EXPECT_EQ(TemplateOutput("out-{n}.png", 12345, "a", 1, 1), "out-12345.png");
  EXPECT_EQ(TemplateOutput("{host}/{width}x{height}.jpg", 3, "https://example.org:8080/a?b", 800,
                           600),
            "example.org/800x600.jpg");
  EXPECT_EQ(TemplateOutput("{slug}.png", 3, "https://example.org/a b/c?d=e#f", 1, 1),
            "example.org-a-b-c-d-e-f.png");
  // Never a hidden file, never longer than 100 bytes.
  EXPECT_EQ(TemplateOutput("{slug}", 1, "...", 1, 1), "page");
  EXPECT_EQ(TemplateOutput("{slug}", 1, "http://" + std::string(300, 'a'), 1, 1).size(), 100u);
}

struct FailedCase {
  const char* text;
  int line;
  const char* error;
};

// Each text fails at one line, with its number and message, while every other line of the same
// text is still captured or skipped. Beyond quoting and duplicates, a line also fails for an
// unsupported extension, a side above 65500, a negative side, or an option such as --jobs that
// belongs to the whole run.
TEST(BatchList, ALineThatCannotBeCapturedFailsAloneNamingWhy) {
  const FailedCase cases[] = {
      {"a 1 2 x.png\nb 1 2 'x.png\n", 2, "a single quote is not closed"},
      {"a\n\"\" ''\n", 2, "an address is expected"},
      {"a 1 2 -\n", 1,
       "standard output carries the results; an image cannot be written there"},
      {"a 1 2 x.png\n#\nb 3 4 ./x.png\n", 3, "the output \"./x.png\" is already written by line 1"},
      {"a 1 2 out-0002.png\nb\n", 2, "the output \"out-0002.png\" is already written by line 1"},
      {"a 1 2 dir/../y.bmp\nb 1 2 y.bmp\n", 2, "the output \"y.bmp\" is already written by line 1"},
      {"a 1 2 x.gif\n", 1, "Unsupported image format: .gif\nSupported formats: .bmp, .png, .jpg"},
      {"a 70000 2 x.png\n", 1,
       "Image size 70000 x 2 is too large: the largest is 65500 x 65500 pixels"},
      {"c -5 $10\n", 1, "Invalid image size -5 x 16: width and height cannot be negative"},
      {"--jobs=2 a\n", 1, "--jobs applies to the whole run, not to one line"},
  };
  for (const FailedCase& c : cases) {
    const std::vector<TLineVerdict> verdicts = ReadList(c.text);
    // ReadList gives one verdict per physical line, so the failing line's verdict sits at its
    // number minus one.
    const TLineVerdict& verdict = verdicts[static_cast<std::size_t>(c.line - 1)];
    EXPECT_EQ(verdict.kind, TLineVerdict::TKind::Fail) << c.text;
    EXPECT_EQ(verdict.line.line, c.line) << c.text;
    EXPECT_EQ(verdict.error, c.error) << c.text;
    // The other lines are read as ever.
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
      if (static_cast<int>(i) == c.line - 1) continue;
      EXPECT_NE(verdicts[i].kind, TLineVerdict::TKind::Fail) << c.text << " line " << i + 1;
    }
  }
}

// A reader that refused a line passes its reason as the third field. Read then fails the line with
// that text and number without looking at the empty content.
TEST(BatchList, ALineTheReaderRefusedFailsWithItsReason) {
  TBatchList list{TOptions()};
  const TLineVerdict verdict = list.Read({4, "", "the line contains a NUL byte"});
  EXPECT_EQ(verdict.kind, TLineVerdict::TKind::Fail);
  EXPECT_EQ(verdict.line.line, 4);
  EXPECT_EQ(verdict.error, "the line contains a NUL byte");
}

TEST(BatchList, ShardsShareTheLinesToCaptureOnceEach) {
  const std::string text = "# list\na\n\nb\nc\n# more\nd\ne\nf\ng\n";
  std::map<int, int> takenBy;  // line -> shard
  for (int shard = 1; shard <= 3; ++shard) {
    TOptions run;
    run.shard = TOptions::TShard{shard, 3};
    for (const TBatchLine& line : Captured(ReadList(text, run))) {
      // A line taken by two shards would be captured and written twice.
      EXPECT_FALSE(takenBy.contains(line.line)) << "line " << line.line << " twice";
      takenBy[line.line] = shard;
      // Named as without shards.
      EXPECT_EQ(line.output, TemplateOutput("out-{n}.png", line.line, line.url, 1, 1));
    }
  }
  // Seven means every address line was taken by one shard or another.
  EXPECT_EQ(takenBy.size(), 7u);
  // Numbered without the blank and comment lines: a, b, c, d, e, f, g.
  EXPECT_EQ(takenBy[2], 1);
  EXPECT_EQ(takenBy[4], 2);
  EXPECT_EQ(takenBy[5], 3);
  EXPECT_EQ(takenBy[7], 1);
}

// Comment-only or blank text gives neither captures nor failures.
TEST(BatchList, AnEmptyListHasNoLines) {
  EXPECT_TRUE(Captured(ReadList("")).empty());
  EXPECT_TRUE(Captured(ReadList("# nothing\n\n   \n")).empty());
}

}  // namespace
}  // namespace vornesk
