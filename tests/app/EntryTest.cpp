// End to end: what the entry makes of the command line and the environment.
// Which browser a run uses, VORNESK_BROWSER against --browser; and the
// addresses that look like options.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "tests/support/BrowserProgram.h"
#include "tests/support/CaptureFixture.h"
#include "tests/support/Images.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RemoteBrowser.h"

namespace vornesk::testing {
namespace {

namespace fs = std::filesystem;

// A page that says which browser drew it: each browser of the test has a
// user agent of its own.
const char* const kWhoDrewMe =
    "<body><script>console.log('drawn by ' + navigator.userAgent)</script></body>";

class BrowserChoice : public Capture {
 protected:
  // A program that runs the headless shell as one of its own, and says so.
  std::string Wrapper() {
    const std::string path = (dir_.Path() / "pages" / "my-browser").string();
    WriteFileBytes(path, "#!/bin/sh\nexec " + kHeadlessShell + " \"$@\" --user-agent=wrapper\n");
    chmod(path.c_str(), 0755);
    return path;
  }
};

TEST_F(BrowserChoice, TheOptionWinsOverTheVariableAndABadPathIsNamed) {
  RemoteBrowser remote({"--user-agent=remote"});
  ASSERT_TRUE(remote.Listening());
  const std::string page = "file://" + Page("who.html", kWhoDrewMe);
  const std::string wrapper = Wrapper();
  const std::string bad = "/nonexistent/chrome";
  struct Choice {
    const char* name;
    std::optional<std::string> value;  // none: not given
  };
  const std::vector<Choice> choices = {
      {"none", std::nullopt},
      {"a bad path", bad},
      {"a good program", wrapper},
      {"an endpoint", remote.HttpEndpoint()},
  };
  // Which browser drew the page: the wrapper, the remote one, or the
  // system's own (its user agent is the headless shell's).
  const auto drawnBy = [&](const std::optional<std::string>& chosen) -> std::string {
    if (!chosen) return "HeadlessChrome";
    if (*chosen == wrapper) return "wrapper";
    if (*chosen == bad) return "";
    return "remote";
  };
  for (const Choice& variable : choices)
    for (const Choice& option : choices) {
      SCOPED_TRACE(std::string("VORNESK_BROWSER ") + variable.name + ", --browser " + option.name);
      RunOptions options;
      options.environment["VORNESK_BROWSER"] = variable.value;
      std::vector<std::string> arguments = {"--log-console"};
      if (option.value) arguments.push_back("--browser=" + *option.value);
      arguments.insert(arguments.end(), {page, "20", "20", Out("who.png")});
      const RunResult run = Run(arguments, options);
      const std::optional<std::string>& chosen = option.value ? option.value : variable.value;
      const std::string expected = drawnBy(chosen);
      if (expected.empty()) {
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(run.err, "vornesk: The browser \"" + bad + "\" named by " +
                               (option.value ? "--browser" : "VORNESK_BROWSER") +
                               " was not found or is not executable.\n");
        EXPECT_FALSE(fs::exists(Out("who.png")));
        continue;
      }
      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_NE(run.err.find("drawn by "), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
      fs::remove(Out("who.png"));
    }
}

TEST_F(Capture, AnAddressThatStartsWithADashIsAnAddress) {
  // A local file named like an option, in the current folder.
  WriteFileBytes(Out("-page.html"), "<body style='margin: 0; background: rgb(0, 160, 0)'>");
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"-page.html", "20", "20", "one.png"},
           {"--", "-page.html", "20", "20", "two.png"},
       }) {
    const RunResult run = Run(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const RgbImage image = ReadPng(Out(arguments[arguments.size() - 1]));
    ASSERT_TRUE(image.valid);
    EXPECT_EQ(image.At(10, 10)[1], 160);
  }
  // After "--", -h is an address too: loaded (through a proxy that is not
  // there, so that nothing leaves the machine), not answered with the help.
  const RunResult help = Run({"--proxy=http://127.0.0.1:" + std::to_string(ClosedPort()), "--",
                              "-h", "20", "20", "h.png"});
  EXPECT_EQ(help.exitCode, 1) << help.err;
  EXPECT_EQ(help.out, "");
  EXPECT_EQ(help.err.find("Usage"), std::string::npos) << help.err;
  EXPECT_FALSE(fs::exists(Out("h.png")));
}

}  // namespace
}  // namespace vornesk::testing
