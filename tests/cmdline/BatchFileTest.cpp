// The batch list: lines split as a shell splits words, read by the single
// capture's positional rules, and refused as a whole before anything runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/BatchFile.h"
#include "app/Options.h"

namespace vornesk {
namespace {

// Each case pairs one batch line with the words SplitWords must return; these are C++ literals, so
// an escaped backslash in the source is one backslash in the line.
struct SplitCase {
  const char* line;
  std::vector<std::string> words;
};

// Single quotes keep everything as written, backslashes and dollar signs included. Inside double
// quotes a backslash escapes a quote or a backslash but stays before any other character, so
// "keep\n" gives keep, a backslash and n. Nothing is expanded: not variables, not the tilde, not
// patterns. A lone trailing backslash is kept, and a final carriage return is dropped.
TEST(BatchFile, SplitsWordsAsAShellDoes) {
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

// In the third line, a "b\", the backslash escapes the double quote that would close the one
// opened before b.
TEST(BatchFile, RefusesAQuoteThatIsNotClosed) {
  for (const char* line : {"'open", "\"open", "a \"b\\\""})
    EXPECT_THROW(SplitWords(line), EUsageError) << line;
}

TEST(BatchFile, ReadsEachLineByTheSingleCaptureRules) {
  const std::vector<TBatchLine> lines = ParseBatch(
      "# a comment\n"
      "\n"
      "https://example.org\n"
      "   # an indented comment\n"
      "example.org 800 600 'my shot.jpg'\n"
      "a 800px 0x20 b.bmp extra words\n"
      "b \"\" '' 320 240 c.png\n"
      "c -5 $10\r\n"
      "d 1 2 \"\" \n");
  // Six of the nine lines are addresses; the two comment lines and the blank one give no entry.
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
  // The negative width is taken as it stands, and $10 is read as hexadecimal, giving 16, as 0x20
  // above gives 32.
  expect(4, 8, "c", -5, 16, "out-0008.png");
  // The empty quoted word after the height is dropped, so no output is named and the numbered
  // default is used.
  expect(5, 9, "d", 1, 2, "out-0009.png");
}

// The number is padded with zeros to four digits; a larger number keeps all its digits.
TEST(BatchFile, NumbersOutputsWithAtLeastFourDigits) {
  EXPECT_EQ(NumberedOutput(1), "out-0001.png");
  EXPECT_EQ(NumberedOutput(9999), "out-9999.png");
  EXPECT_EQ(NumberedOutput(12345), "out-12345.png");
}

struct MalformedCase {
  const char* text;
  const char* message;
};

TEST(BatchFile, RefusesTheWholeListForOneMalformedLine) {
  const MalformedCase cases[] = {
      {"a 1 2 x.png\nb 1 2 'x.png\n", "--batch: line 2: a single quote is not closed"},
      {"a\n\"\" ''\n", "--batch: line 2: an address is expected"},
      {"a 1 2 -\n",
       "--batch: line 1: standard output carries the results; an image cannot be "
       "written there"},
      {"a 1 2 x.png\n#\nb 3 4 ./x.png\n",
       "--batch: line 3: the output \"./x.png\" is already written by line 1"},
      {"a 1 2 out-0002.png\nb\n",
       "--batch: line 2: the output \"out-0002.png\" is already written by line 1"},
      {"a 1 2 dir/../y.bmp\nb 1 2 y.bmp\n",
       "--batch: line 2: the output \"y.bmp\" is already written by line 1"},
  };
  for (const MalformedCase& c : cases) {
    try {
      ParseBatch(c.text);
      // Reaching this line means ParseBatch returned a list instead of refusing it.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const EUsageError& error) {
      EXPECT_EQ(error.Message(), c.message);
    }
  }
}

// A list of only comments, blank lines or spaces is empty rather than an error.
TEST(BatchFile, AnEmptyListHasNoLines) {
  EXPECT_TRUE(ParseBatch("").empty());
  EXPECT_TRUE(ParseBatch("# nothing\n\n   \n").empty());
}

}  // namespace
}  // namespace vornesk
