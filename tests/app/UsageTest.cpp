// End to end: what the built program does with a command line that is wrong,
// and with a request for help, before it starts anything.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "app/Options.h"
#include "tests/support/Runner.h"
#include "tests/support/TempDir.h"

namespace vornesk::testing {
namespace {

namespace fs = std::filesystem;

// Path of the built program, given by the build.
const std::string kVornesk = VORNESK_EXECUTABLE;

class Usage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Orphaned descendants of the program are reparented to this process, not to init, so
    // `TearDown` can see and reap the ones that outlive a run.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // `home` and `tmp` become HOME and TMPDIR and must stay empty. `work` is the working directory
    // and must stay empty too. `files` holds the fake browser and inputs.
    for (const char* folder : {"home", "tmp", "work", "files"})
      fs::create_directory(dir_.Path() / folder);
    // A browser that leaves a mark when anyone starts it.
    const std::string browser = Browser();
    // `$0` is the script's own path, so the mark is `Browser()` + ".started", which
    // `ExpectNothingStarted` looks for.
    WriteFileBytes(browser, "#!/bin/sh\ntouch \"$0.started\"\n");
    chmod(browser.c_str(), 0755);
    WriteFileBytes(File("style.css"), "body { background: red }");
    // Starts from a number tied to the process id and skips any display that has an X socket. For
    // example, pid 12345 gives 900 + 15 = 915, then 916 if X915 exists.
    int number = 900 + static_cast<int>(getpid() % 90);
    while (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0) ++number;
    display_ = ":" + std::to_string(number);
  }

  void TearDown() override {
    // Leftover processes fail the test and are then killed and reaped so that they do not outlive
    // it.
    EXPECT_TRUE(fs::is_empty(dir_.Path() / "home")) << "HOME was written to";
    EXPECT_TRUE(fs::is_empty(dir_.Path() / "tmp")) << "TMPDIR was written to";
    const std::vector<pid_t> left = ChildProcesses();
    EXPECT_TRUE(left.empty()) << left.size() << " processes survived the run";
    for (const pid_t pid : left) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  std::string Browser() const { return (dir_.Path() / "files" / "browser").string(); }
  std::string File(const std::string& name) const {
    return (dir_.Path() / "files" / name).string();
  }
  fs::path Work() const { return dir_.Path() / "work"; }

  // With a display named that cannot be opened: a program that went as far
  // as looking for its window would warn about it.
  RunResult Run(const std::vector<std::string>& arguments) {
    RunOptions options;
    options.directory = Work().string();
    // A program that hangs shows up as `timedOut` instead of stalling the suite.
    options.limit = std::chrono::seconds(20);
    options.environment = {{"HOME", (dir_.Path() / "home").string()},
                           {"TMPDIR", (dir_.Path() / "tmp").string()},
                           {"DISPLAY", display_},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"VORNESK_BROWSER", Browser()}};
    return RunProgram(kVornesk, arguments, options);
  }

  void ExpectNothingStarted() {
    EXPECT_FALSE(fs::exists(Browser() + ".started")) << "the browser was started";
    EXPECT_TRUE(fs::is_empty(Work())) << "something was written";
  }

  TempDir dir_;
  std::string display_;  // one that cannot be opened
};

struct BadInput {
  std::vector<std::string> arguments;  // {files}: the folder of the test's files
  // `{files}` in the message is replaced just as it is in the arguments.
  std::string message;                 // between "vornesk: " and " (see vornesk --help)"
};

// Every case must fail the same way: exit status 2, nothing on standard output, one line on
// standard error, and no browser or file left behind.
TEST_F(Usage, BadInputIsOneLineAndExitStatus2WithNothingStarted) {
  const std::string url = "http://127.0.0.1:9/";
  const std::vector<BadInput> cases = {
      {{"--no-such-option", url}, "unknown option \"--no-such-option\""},
      {{"--quiet=1", url}, "--quiet takes no value"},
      {{"--wait", url}, "--wait needs a value, as in --wait=MS"},
      {{"--timeout=0", url},
       "invalid value \"0\" for --timeout: a number of seconds from 0.001 to 86400 is expected"},
      {{"--timeout=-3", url},
       "invalid value \"-3\" for --timeout: a number of seconds from 0.001 to 86400 is expected"},
      {{"--timeout=soon", url},
       "invalid value \"soon\" for --timeout: a number of seconds from 0.001 to 86400 is "
       "expected"},
      {{"--quality=0", url},
       "invalid value \"0\" for --quality: a whole number from 1 to 100 is expected"},
      {{"--quality=abc", url},
       "invalid value \"abc\" for --quality: a whole number from 1 to 100 is expected"},
      {{"--header=NoColon", url},
       "invalid value \"NoColon\" for --header: NAME:VALUE with NAME an HTTP token is expected"},
      {{"--header=X-A: b\r\nX-B: c", url},
       "invalid value \"X-A: b\\r\\nX-B: c\" for --header: line breaks and NUL are not allowed"},
      {{"--cookie=novalue", url}, "invalid value \"novalue\" for --cookie: NAME=VALUE is expected"},
      {{"--cookie=a=b\nc", url},
       "invalid value \"a=b\\nc\" for --cookie: line breaks and NUL are not allowed"},
      {{"--user-agent=UA\nX: y", url},
       "invalid value \"UA\\nX: y\" for --user-agent: line breaks and NUL are not allowed"},
      {{"--format=gif", url},
       "invalid value \"gif\" for --format: png, jpg, jpeg, bmp or webp is expected"},
      {{"--device=iphone 51", url},
       "unknown device \"iphone 51\"; the closest are: iPhone 15, iPhone 17, iPhone 16"},
      {{"--lang=de_DE", url},
       "invalid value \"de_DE\" for --lang: a language tag such as de-DE is expected"},
      // Options that contradict each other or the output.
      {{"--quality=80", url, "800", "600", "shot.png"},
       "--quality applies to JPEG and WebP, not to PNG"},
      {{"--selector=#chart", "--full-page", url},
       "--selector and --full-page cannot be given together"},
      {{"--omit-background", url, "800", "600", "shot.jpg"},
       "--omit-background needs a format with transparency (PNG or WebP), not JPEG"},
      {{"--proxy=127.0.0.1:3128", url},
       "invalid value \"127.0.0.1:3128\" for --proxy: a proxy address such as "
       "http://127.0.0.1:3128 is expected"},
      {{"--shard=1/2", url}, "--shard applies only with --batch"},
      {{"--format=webp", url, "20000", "100", "-"},
       "WebP images are at most 16383 pixels a side; 20000 x 100 is larger"},
      {{"--scale=x", url}, "invalid value \"x\" for --scale: a number from 0.5 to 4 is expected"},
      {{"--scale=8", url}, "invalid value \"8\" for --scale: a number from 0.5 to 4 is expected"},
      {{"--wait-for=div[", url},
       "invalid value \"div[\" for --wait-for: a CSS selector is expected"},
      {{"--css=@{files}/missing.css", url},
       "cannot read \"{files}/missing.css\" for --css: No such file or directory"},
      {{"--batch=-", "--jobs=0"},
       "invalid value \"0\" for --jobs: a whole number from 1 to 256 is expected"},
      // A readable file, then nothing to capture.
      {{"--css=@{files}/style.css", "--full-page"}, "an address is needed after the options"},
  };
  const std::string files = (dir_.Path() / "files").string();
  for (const BadInput& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    std::string message = c.message;
    // Only the first argument and the message are rewritten; 7 is the length of "{files}", and the
    // loop repeats until none is left.
    for (std::string* text : {&arguments.front(), &message})
      for (std::size_t at; (at = text->find("{files}")) != std::string::npos;)
        text->replace(at, 7, files);
    // Failures are labelled with the case's first argument.
    SCOPED_TRACE(arguments.front());
    const RunResult run = Run(arguments);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vornesk: " + message + " (see vornesk --help)\n");
    ExpectNothingStarted();
  }
}

TEST_F(Usage, HelpGoesToStandardOutputWithEveryOption) {
  // The last two cases show that -h and --help win over other options, a URL and even an unknown
  // option.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--help"},
                                             {"-h"},
                                             {"--quiet", "-h", "http://127.0.0.1:9/"},
                                             {"--no-such-option", "--help"}}) {
    SCOPED_TRACE(arguments.front());
    const RunResult run = Run(arguments);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.find('\r'), std::string::npos) << "LF line ends only";
    EXPECT_TRUE(run.out.starts_with("Usage: vornesk [OPTION...] URL [WIDTH HEIGHT [OUTPUT]]\n"));
    // Every row of the option table must appear as "  --name", keeping the help in step with the
    // table.
    for (const TOptionRow& row : OptionTable())
      EXPECT_NE(run.out.find("  --" + std::string(row.name)), std::string::npos) << row.name;
    for (const char* text : {"Exit status", "  0  ", "  1  ", "  2  ", "VORNESK_BROWSER",
                             "Examples", ".png", ".jpg", ".bmp", "WebP"})
      EXPECT_NE(run.out.find(text), std::string::npos) << text;
    ExpectNothingStarted();
  }
}

TEST_F(Usage, WithoutArgumentsTheUsageMessageStaysAsItWas) {
  // No arguments, one empty argument and a lone "--" must all give the same message.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{}, {""}, {"--"}}) {
    RunResult run = Run(arguments);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
    // The display named cannot be opened; the message follows the warning.
    const std::string warning =
        "vornesk: warning: cannot open the display " + display_ + "; going on without a window\n";
    // The warning must come first and the usage message must follow it, word for word, on standard
    // error with exit status 0.
    EXPECT_EQ(run.err, warning +
                           "Please specify parameters, eg:\n\nvornesk https://example.org 1024 "
                           "768\n\nSecond and third parameters (width and height) are optional\n");
    ExpectNothingStarted();
  }
}

// Each option as the help lists it ("--timeout=SECONDS"), from the program's
// own output.
std::set<std::string> OptionsInHelp(const std::string& help) {
  std::set<std::string> options;
  // Matches lines that start with two spaces and an option, with an optional `=VALUE`, followed by
  // a space or the end of the line. "  --timeout=SECONDS  ..." gives "--timeout=SECONDS".
  const std::regex line(R"(^  (--[a-z-]+(=\S+)?)( |$))");
  std::istringstream lines(help);
  for (std::string text; std::getline(lines, text);) {
    std::smatch match;
    if (std::regex_search(text, match, line)) options.insert(match[1]);
    if (text.find("(also -h)") != std::string::npos) options.insert("-h");
  }
  return options;
}

// Each option as the manual page's source lists it ("*--timeout*=_SECONDS_"
// becomes "--timeout=SECONDS"; "*-h*, *--help*" gives both).
std::set<std::string> OptionsInManual(const std::string& source) {
  std::set<std::string> options;
  std::istringstream lines(source);
  for (std::string text; std::getline(lines, text);) {
    // Only lines that begin with an emphasised option can be entries.
    if (!text.starts_with("*-")) continue;
    std::string plain;
    for (const char c : text)
      if (c != '*' && c != '_') plain += c;
    // An entry's line holds the option alone.
    if (!std::regex_match(plain, std::regex(R"((-h, )?--[a-z-]+(=\S+)?)"))) continue;
    // Splits on ", ". On the last piece, `comma` is npos and `substr` takes the rest, so "-h,
    // --help" gives "-h" and "--help".
    for (std::size_t start = 0;;) {
      const auto comma = plain.find(", ", start);
      options.insert(plain.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 2;
    }
  }
  return options;
}

TEST_F(Usage, TheManualPageAndTheHelpListTheSameOptions) {
  const RunResult run = Run({"--help"});
  ASSERT_EQ(run.exitCode, 0);
  const std::set<std::string> help = OptionsInHelp(run.out);
  const std::string source = ReadText(VORNESK_MANUAL_SOURCE);
  ASSERT_FALSE(source.empty());
  const std::set<std::string> manual = OptionsInManual(source);
  // One entry per table row plus "-h", so no option is listed twice in different forms.
  EXPECT_EQ(help.size(), OptionTable().size() + 1);  // and -h
  // Checked both ways, so an option missing from either list is named.
  for (const std::string& option : help)
    EXPECT_TRUE(manual.contains(option)) << option << " is missing from the manual page";
  for (const std::string& option : manual)
    EXPECT_TRUE(help.contains(option)) << option << " is missing from the help";
  // Each heading must stand on a line of its own.
  for (const char* section : {"# NAME", "# SYNOPSIS", "# DESCRIPTION", "# OPTIONS", "# EXIT STATUS",
                              "# ENVIRONMENT", "# FILES", "# EXAMPLES", "# SEE ALSO"})
    EXPECT_NE(source.find(std::string("\n") + section + "\n"), std::string::npos) << section;
}

}  // namespace
}  // namespace vornesk::testing
