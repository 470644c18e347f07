/*
 * Checks how LineOptions turns the words of one batch list line into options. The run's options
 * come from ParseOptions with "--batch=-" put first, the line's words are laid over them, and the
 * line's positional words are written into an out vector. The first test walks lines that must be
 * accepted and checks the merged fields, the warnings and the positional words. The second walks
 * lines that must throw EUsageError and compares the exact message. Every case is traced with the
 * run's words, then "| ", then the line's words.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/LineOptions.h"

namespace vornesk {
namespace {

const std::string kUrl = "http://127.0.0.1/";

// Putting "--batch=-" first makes every case a batch run, so run options such as --jobs=3 are
// accepted; without --batch they are refused with "--jobs applies only with --batch".
TOptions BatchRun(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "--batch=-");
  return ParseOptions(arguments);
}

// Each word is bracketed so empty words and spaces stay visible in a trace: {"", "a b"} shows as
// "[] [a b] ".
std::string Shown(const std::vector<std::string>& words) {
  std::string shown;
  for (const auto& word : words) shown += "[" + word + "] ";
  return shown;
}

struct GoodLine {
  std::vector<std::string> run;  // after --batch=-
  std::vector<std::string> words;
  // Runs its own EXPECTs on the result, so each case checks only the fields it is about.
  std::function<void(const TOptions&)> expect;
  std::vector<std::string> positional;
};

TEST(LineOptions, ALinesOwnOptionsApplyOnTopOfTheRuns) {
  const std::vector<GoodLine> cases = {
      {{"--full-page", "--timeout=5", "--css=a {}"},
       {"--timeout=2", "--css=b {}", kUrl, "10", "10", "a.png"},
       [](const TOptions& o) {
         EXPECT_TRUE(o.fullPage);
         EXPECT_EQ(o.timeoutMs, 2000);
         // --css values add up rather than replace: the run's "a {}" comes first, then the line's
         // "b {}".
         EXPECT_EQ(o.css, (std::vector<std::string>{"a {}", "b {}"}));
         // ParamStr counts from 1, so 4 is the fourth positional word, the OUTPUT after URL, WIDTH
         // and HEIGHT.
         EXPECT_EQ(o.params.ParamStr(4), "a.png");
         EXPECT_TRUE(o.warnings.empty());
       },
       {kUrl, "10", "10", "a.png"}},
      // The run's options stay when the line gives none.
      {{"--jobs=3", "--quiet", "--device=Pixel 9"},
       {kUrl},
       [](const TOptions& o) {
         EXPECT_EQ(o.jobs, 3);
         EXPECT_TRUE(o.quiet);
         EXPECT_EQ(o.device, FindDevice("Pixel 9"));
         // The batch source is the "-" that BatchRun put in front, kept as the run gave it.
         EXPECT_EQ(o.batch, "-");
       },
       {kUrl}},
      {{"--device=Pixel 9", "--lang=en-GB"},
       {"--device=iPad mini", "--lang=fr", "--timezone=Asia/Tokyo", "--omit-background",
        "--format=webp", "--quality=90", kUrl},
       [](const TOptions& o) {
         // A single-valued option given on the line replaces the run's, unlike --css above.
         EXPECT_EQ(o.device, FindDevice("iPad mini"));
         EXPECT_EQ(o.language, "fr");
         EXPECT_EQ(o.timeZone, "Asia/Tokyo");
         EXPECT_TRUE(o.omitBackground);
         EXPECT_EQ(o.format, TImageFormat::Webp);
         EXPECT_EQ(o.quality, 90);
       },
       {kUrl}},
      // The same grammar: "--" ends the options, a single "-" starts the
      // address, an option after the address is pointed out.
      {{}, {"--", "--help"}, [](const TOptions& o) { EXPECT_FALSE(o.help); }, {"--help"}},
      {{}, {"-page.html", "20", "20"}, [](const TOptions&) {}, {"-page.html", "20", "20"}},
      {{},
       {"", kUrl, "--full-page"},
       [](const TOptions& o) {
         // The option after the address stays a positional word; it gets a warning and does not
         // set fullPage.
         EXPECT_FALSE(o.fullPage);
         EXPECT_EQ(o.warnings, (std::vector<std::string>{
                                   "\"--full-page\" after the address is not an option; options "
                                   "go before the address"}));
       },
       {kUrl, "--full-page"}},
      {{"--format=webp"},
       {kUrl, "1", "1", "shot.jpg"},
       [](const TOptions& o) {
         // The run's --format still decides the line's output, so an OUTPUT whose extension names
         // another format draws the same warning ParseOptions gives.
         EXPECT_EQ(o.warnings,
                   (std::vector<std::string>{"--format=webp writes WebP to \"shot.jpg\""}));
       },
       {kUrl, "1", "1", "shot.jpg"}},
      // A quality the line's own OUTPUT can hold.
      {{"--quality=50"},
       {kUrl, "1", "1", "shot.jpg"},
       [](const TOptions& o) { EXPECT_EQ(o.quality, 50); },
       {kUrl, "1", "1", "shot.jpg"}},
  };
  for (const GoodLine& c : cases) {
    SCOPED_TRACE(Shown(c.run) + "| " + Shown(c.words));
    const TOptions run = BatchRun(c.run);
    // Starting with a word in the vector lets the final comparison show that LineOptions replaces
    // its content rather than appending to it.
    std::vector<std::string> positional = {"left over"};
    TOptions line;
    // A throw ends the whole test here, since a fatal assertion returns from the test body.
    ASSERT_NO_THROW(line = LineOptions(run, c.words, positional));
    c.expect(line);
    EXPECT_EQ(positional, c.positional);
  }
}

struct BadLine {
  std::vector<std::string> run;  // after --batch=-
  std::vector<std::string> words;
  std::string message;
};

TEST(LineOptions, RefusesWhatALineCannotSayNamingIt) {
  std::vector<BadLine> cases = {
      {{}, {"--bogus", kUrl}, "unknown option \"--bogus\""},
      {{},
       {"--timeout=0", kUrl},
       "invalid value \"0\" for --timeout: a number of seconds from 0.001 to 86400 is expected"},
      {{}, {"--full-page"}, "an address is needed after the options"},
      {{}, {"--device=list", kUrl}, "--device=list applies to the whole run, not to one line"},
      {{}, {"-h", kUrl}, "-h applies to the whole run, not to one line"},
      // What the line adds contradicts the run's options or its output.
      {{"--selector=#chart"},
       {"--full-page", kUrl},
       "--selector and --full-page cannot be given together"},
      {{"--quality=50"},
       {kUrl, "1", "1", "shot.png"},
       "--quality applies to JPEG and WebP, not to PNG"},
      {{"--omit-background"},
       {"--format=jpg", kUrl},
       "--omit-background needs a format with transparency (PNG or WebP), not JPEG"},
      {{"--format=webp"},
       {kUrl, "16384", "10"},
       "WebP images are at most 16383 pixels a side; 16384 x 10 is larger"},
  };
  // Every option that shapes the whole run, refused by its name.
  for (const std::string option :
       {"--batch=-", "--jobs=2", "--browser=chromium", "--shard=1/2", "--skip-existing",
        "--output-template={n}.png", "--json", "--quiet", "--help", "--version"})
    cases.push_back(
        {{},
         {"--full-page", option, kUrl},
         option.substr(0, option.find('=')) + " applies to the whole run, not to one line"});
  // Only EUsageError is caught; any other exception leaves the test body and fails it, and
  // ADD_FAILURE is reached only when nothing was thrown.
  for (const BadLine& c : cases) {
    SCOPED_TRACE(Shown(c.run) + "| " + Shown(c.words));
    const TOptions run = BatchRun(c.run);
    std::vector<std::string> positional;
    try {
      LineOptions(run, c.words, positional);
      ADD_FAILURE() << "accepted";
    } catch (const EUsageError& error) {
      EXPECT_EQ(error.Message(), c.message);
    }
  }
}

}  // namespace
}  // namespace vornesk
