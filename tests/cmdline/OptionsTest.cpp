#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Options.h"
#include "tests/support/TempDir.h"

namespace vornesk {
namespace {

using testing::TempDir;
using testing::WriteFileBytes;

// Every field, so that one comparison shows what differs.
std::string Describe(const TOptions& o) {
  std::ostringstream out;
  auto list = [&](const char* name, const std::vector<std::string>& values) {
    out << name << "=[";
    for (const auto& value : values) out << '<' << value << '>';
    out << "] ";
  };
  auto pairs = [&](const char* name, const std::vector<TNameValue>& values) {
    out << name << "=[";
    for (const auto& [n, v] : values) out << '<' << n << '|' << v << '>';
    out << "] ";
  };
  out << "help=" << o.help << " version=" << o.version << " timeout=" << o.timeoutMs
      << " wait=" << o.waitMs << " waitFor=" << o.waitFor.value_or("-")
      << " waitUntil=" << o.waitUntil.value_or("-") << " noSettle=" << o.noSettle
      << " fullPage=" << o.fullPage << " selector=" << o.selector.value_or("-")
      << " scale=" << o.scale << ' ';
  list("css", o.css);
  list("js", o.js);
  list("hide", o.hide);
  out << "colorScheme=" << (o.colorScheme ? static_cast<int>(*o.colorScheme) : -1)
      << " media=" << (o.media ? static_cast<int>(*o.media) : -1)
      << " reducedMotion=" << o.reducedMotion << " noAnimations=" << o.noAnimations << ' ';
  pairs("headers", o.headers);
  pairs("cookies", o.cookies);
  out << "user=" << (o.user ? o.user->user + "|" + o.user->password : "-")
      << " userAgent=" << o.userAgent.value_or("-") << " insecure=" << o.insecure
      << " proxy=" << o.proxy.value_or("-") << " format=" << static_cast<int>(o.format)
      << " quality=" << o.quality << " failOnHttpError=" << o.failOnHttpError
      << " quiet=" << o.quiet << " batch=" << o.batch.value_or("-") << " jobs=" << o.jobs
      << " browser=" << o.browser.value_or("-") << " params=[";
  for (int i = 1; i <= o.params.ParamCount(); ++i) out << '<' << o.params.ParamStr(i) << '>';
  out << ']';
  return out.str();
}

TOptions Defaults() {
  TOptions options;
  options.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return options;
}

class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(dir_.File("style.css"), "body { color: red }\n");
    WriteFileBytes(dir_.File("script.js"), "document.title = 'x';\n");
    WriteFileBytes(dir_.File("list.txt"), "http://127.0.0.1/ 10 10 a.png\n");
  }
  // {dir} in an argument or a message is the test's folder.
  std::string Substitute(std::string text) const {
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;)
      text.replace(at, 5, dir_.Path().string());
    return text;
  }
  std::vector<std::string> Arguments(std::vector<std::string> arguments) const {
    for (auto& argument : arguments) argument = Substitute(argument);
    return arguments;
  }
  TempDir dir_;
};

struct GoodCase {
  std::vector<std::string> arguments;
  std::function<void(TOptions&)> expect;  // applied to the defaults
  std::vector<std::string> params;
};

TEST_F(Options, ReadTheGrammarAndEveryOption) {
  const std::string url = "http://127.0.0.1/";
  const std::vector<GoodCase> cases = {
      {{url}, [](TOptions&) {}, {url}},
      {{url, "800", "600", "shot.png", "extra"},
       [](TOptions&) {},
       {url, "800", "600", "shot.png", "extra"}},
      {{}, [](TOptions&) {}, {}},
      {{"", ""}, [](TOptions&) {}, {}},
      {{"--"}, [](TOptions&) {}, {}},
      // Empty arguments go first, wherever they are.
      {{"", "--quiet", "", url, "", "10"}, [](TOptions& o) { o.quiet = true; }, {url, "10"}},
      // The options end at the address; what follows is positional.
      {{"--full-page", url, "--quiet"}, [](TOptions& o) { o.fullPage = true; }, {url, "--quiet"}},
      // A lone "--" ends them too and is dropped.
      {{"--quiet", "--", "--strange", "5"},
       [](TOptions& o) { o.quiet = true; },
       {"--strange", "5"}},
      {{"--timeout=2.5", "--wait=0", url},
       [](TOptions& o) {
         o.timeoutMs = 2500;
         o.waitMs = 0;
       },
       {url}},
      {{"--timeout=0.001", "--wait=86400000", url},
       [](TOptions& o) {
         o.timeoutMs = 1;
         o.waitMs = 86400000;
       },
       {url}},
      {{"--timeout=10", "--timeout=5", "--quality=50", "--quality=60", url},
       [](TOptions& o) {
         o.timeoutMs = 5000;
         o.quality = 60;
       },
       {url}},
      {{"--wait-for=#main .loaded", "--wait-until=window.ready === true", "--no-settle", url},
       [](TOptions& o) {
         o.waitFor = "#main .loaded";
         o.waitUntil = "window.ready === true";
         o.noSettle = true;
       },
       {url}},
      {{"--full-page", "--selector=a[title='x)']:not(.b)", "--scale=2", url},
       [](TOptions& o) {
         o.fullPage = true;
         o.selector = "a[title='x)']:not(.b)";
         o.scale = 2;
       },
       {url}},
      {{"--scale=0.5", url}, [](TOptions& o) { o.scale = 0.5; }, {url}},
      {{"--scale=4", url}, [](TOptions& o) { o.scale = 4; }, {url}},
      {{"--css=p { color: blue }", "--css=@{dir}/style.css", "--js=@{dir}/script.js", "--js=1 + 1",
        "--hide=#ad", "--hide=iframe[src*=\"ads\"]", url},
       [](TOptions& o) {
         o.css = {"p { color: blue }", "body { color: red }\n"};
         o.js = {"document.title = 'x';\n", "1 + 1"};
         o.hide = {"#ad", "iframe[src*=\"ads\"]"};
       },
       {url}},
      {{"--color-scheme=dark", "--media=print", "--reduced-motion", "--no-animations", url},
       [](TOptions& o) {
         o.colorScheme = TColorScheme::dark;
         o.media = TMediaType::print;
         o.reducedMotion = true;
         o.noAnimations = true;
       },
       {url}},
      {{"--color-scheme=light", "--media=screen", url},
       [](TOptions& o) {
         o.colorScheme = TColorScheme::light;
         o.media = TMediaType::screen;
       },
       {url}},
      {{"--header=X-Api-Key:  secret value ", "--header=X-Empty:", "--cookie=session=a=b",
        "--cookie=theme=", url},
       [](TOptions& o) {
         o.headers = {{"X-Api-Key", "secret value"}, {"X-Empty", ""}};
         o.cookies = {{"session", "a=b"}, {"theme", ""}};
       },
       {url}},
      {{"--user=me:pa:ss", "--user-agent=Mozilla/5.0 (X11) Vornesk", "--insecure",
        "--proxy=http://127.0.0.1:3128", url},
       [](TOptions& o) {
         o.user = TCredentials{"me", "pa:ss"};
         o.userAgent = "Mozilla/5.0 (X11) Vornesk";
         o.insecure = true;
         o.proxy = "http://127.0.0.1:3128";
       },
       {url}},
      {{"--user=me:", url},
       [](TOptions& o) {
         o.user = TCredentials{"me", ""};
       },
       {url}},
      {{"--format=jpg", "--quality=1", "--fail-on-http-error", "--quiet", url, "1", "1", "-"},
       [](TOptions& o) {
         o.format = TImageFormat::Jpeg;
         o.quality = 1;
         o.failOnHttpError = true;
         o.quiet = true;
       },
       {url, "1", "1", "-"}},
      {{"--format=bmp", "--format=png", url},
       [](TOptions& o) { o.format = TImageFormat::Png; },
       {url}},
      {{"--batch=-"}, [](TOptions& o) { o.batch = "-"; }, {}},
      {{"--batch={dir}/list.txt", "--jobs=3"},
       [this](TOptions& o) {
         o.batch = dir_.File("list.txt");
         o.jobs = 3;
       },
       {}},
      {{"--batch=@{dir}/list.txt"}, [this](TOptions& o) { o.batch = dir_.File("list.txt"); }, {}},
      {{"--browser=ws://127.0.0.1:9222/devtools/browser/x, http://127.0.0.1:9223", url},
       [](TOptions& o) {
         o.browser = "ws://127.0.0.1:9222/devtools/browser/x, http://127.0.0.1:9223";
       },
       {url}},
      {{"--browser=/opt/chromium/chrome", url},
       [](TOptions& o) { o.browser = "/opt/chromium/chrome"; },
       {url}},
      // A request for help or the version is answered whatever else is there.
      {{"-h"}, [](TOptions& o) { o.help = true; }, {}},
      {{"--quiet", "--help", url},
       [](TOptions& o) {
         o.quiet = true;
         o.help = true;
       },
       {}},
      {{"--bogus", "--timeout=0", "-h"}, [](TOptions& o) { o.help = true; }, {}},
      {{"--version"}, [](TOptions& o) { o.version = true; }, {}},
  };
  for (const GoodCase& c : cases) {
    const std::vector<std::string> arguments = Arguments(c.arguments);
    std::string shown;
    for (const auto& argument : arguments) shown += "[" + argument + "] ";
    SCOPED_TRACE(shown);
    TOptions expected = Defaults();
    c.expect(expected);
    expected.params = TParams(c.params);
    TOptions parsed;
    ASSERT_NO_THROW(parsed = ParseOptions(arguments));
    EXPECT_EQ(Describe(parsed), Describe(expected));
  }
}

// A run's messages name the limit that cut it short; the load-limit tests
// give theirs on the command line.
TEST_F(Options, WithoutATimeoutThePageHas30SecondsToLoad) {
  EXPECT_EQ(ParseOptions(std::vector<std::string>{"http://127.0.0.1/"}).timeoutMs, 30000);
}

TEST_F(Options, TheProgramPathIsNoArgument) {
  const char* argv[] = {"vornesk", "--quiet", "", "http://127.0.0.1/", "5"};
  const TOptions options = ParseOptions(5, argv);
  EXPECT_TRUE(options.quiet);
  EXPECT_EQ(options.params.ParamCount(), 2);
  EXPECT_EQ(options.params.ParamStr(1), "http://127.0.0.1/");
}

struct BadCase {
  std::vector<std::string> arguments;
  std::string message;  // EUsageError's message; {dir} is the test's folder
};

// The cases the end-to-end test runs through the program as well.
std::vector<BadCase> BadCases() {
  const std::string url = "http://127.0.0.1/";
  const std::string expectedSeconds = ": a number of seconds from 0.001 to 86400 is expected";
  const std::string expectedQuality = ": a whole number from 1 to 100 is expected";
  const std::string expectedScale = ": a number from 0.5 to 4 is expected";
  const std::string expectedHeader = ": NAME:VALUE with NAME an HTTP token is expected";
  const std::string noBreaks = ": line breaks and NUL are not allowed";
  const std::string expectedSelector = ": a CSS selector is expected";
  return {
      {{"--bogus", url}, "unknown option \"--bogus\""},
      {{"--bogus=1", url}, "unknown option \"--bogus\""},
      {{"--Quiet", url}, "unknown option \"--Quiet\""},
      {{"-x", url}, "unknown option \"-x\""},
      {{"-", url}, "unknown option \"-\""},
      {{"--quiet=yes", url}, "--quiet takes no value"},
      {{"--full-page=", url}, "--full-page takes no value"},
      {{"--timeout", url}, "--timeout needs a value, as in --timeout=SECONDS"},
      {{"--timeout=", url}, "--timeout needs a value, as in --timeout=SECONDS"},
      {{"--header", url}, "--header needs a value, as in --header=NAME:VALUE"},
      {{"--timeout=0", url}, "invalid value \"0\" for --timeout" + expectedSeconds},
      {{"--timeout=0.0001", url}, "invalid value \"0.0001\" for --timeout" + expectedSeconds},
      {{"--timeout=-5", url}, "invalid value \"-5\" for --timeout" + expectedSeconds},
      {{"--timeout=abc", url}, "invalid value \"abc\" for --timeout" + expectedSeconds},
      {{"--timeout=1e3", url}, "invalid value \"1e3\" for --timeout" + expectedSeconds},
      {{"--timeout=inf", url}, "invalid value \"inf\" for --timeout" + expectedSeconds},
      {{"--timeout=86401", url}, "invalid value \"86401\" for --timeout" + expectedSeconds},
      {{"--timeout=30s", url}, "invalid value \"30s\" for --timeout" + expectedSeconds},
      {{"--wait=-1", url},
       "invalid value \"-1\" for --wait: a whole number of milliseconds from 0 to 86400000 is "
       "expected"},
      {{"--wait=1.5", url},
       "invalid value \"1.5\" for --wait: a whole number of milliseconds from 0 to 86400000 is "
       "expected"},
      {{"--quality=0", url}, "invalid value \"0\" for --quality" + expectedQuality},
      {{"--quality=abc", url}, "invalid value \"abc\" for --quality" + expectedQuality},
      {{"--quality=101", url}, "invalid value \"101\" for --quality" + expectedQuality},
      {{"--quality=-50", url}, "invalid value \"-50\" for --quality" + expectedQuality},
      {{"--header=NoColon", url}, "invalid value \"NoColon\" for --header" + expectedHeader},
      {{"--header=:value", url}, "invalid value \":value\" for --header" + expectedHeader},
      {{"--header=Bad Name:value", url},
       "invalid value \"Bad Name:value\" for --header" + expectedHeader},
      {{"--header=X-A:b\r\nX-Injected: c", url},
       "invalid value \"X-A:b\\r\\nX-Injected: c\" for --header" + noBreaks},
      {{"--header=X-A:b\nc", url}, "invalid value \"X-A:b\\nc\" for --header" + noBreaks},
      {{std::string("--header=X-A:b\0c", 16), url},
       "invalid value \"X-A:b\\x00c\" for --header" + noBreaks},
      {{"--cookie=novalue", url}, "invalid value \"novalue\" for --cookie: NAME=VALUE is expected"},
      {{"--cookie==value", url}, "invalid value \"=value\" for --cookie: NAME=VALUE is expected"},
      {{"--cookie=a=b\r\nSet-Cookie: c=d", url},
       "invalid value \"a=b\\r\\nSet-Cookie: c=d\" for --cookie" + noBreaks},
      {{"--cookie=a=b; Domain=evil", url},
       "invalid value \"a=b; Domain=evil\" for --cookie: a cookie value cannot hold \";\""},
      {{"--user=nocolon", url}, "invalid value for --user: USER:PASSWORD is expected"},
      {{"--user=:secret", url}, "invalid value for --user: USER:PASSWORD is expected"},
      {{"--user=me:se\ncret", url},
       "invalid value for --user: line breaks and NUL are not allowed"},
      {{"--user-agent=UA\r\nX-Injected: 1", url},
       "invalid value \"UA\\r\\nX-Injected: 1\" for --user-agent" + noBreaks},
      {{"--proxy=http://a b", url},
       "invalid value \"http://a b\" for --proxy: a proxy address such as http://127.0.0.1:3128 "
       "is expected"},
      {{"--format=gif", url}, "invalid value \"gif\" for --format: png, jpg or bmp is expected"},
      {{"--format=PNG", url}, "invalid value \"PNG\" for --format: png, jpg or bmp is expected"},
      {{"--color-scheme=blue", url},
       "invalid value \"blue\" for --color-scheme: light or dark is expected"},
      {{"--media=tv", url}, "invalid value \"tv\" for --media: screen or print is expected"},
      {{"--scale=x", url}, "invalid value \"x\" for --scale" + expectedScale},
      {{"--scale=0.4", url}, "invalid value \"0.4\" for --scale" + expectedScale},
      {{"--scale=4.01", url}, "invalid value \"4.01\" for --scale" + expectedScale},
      {{"--scale=-2", url}, "invalid value \"-2\" for --scale" + expectedScale},
      {{"--scale=nan", url}, "invalid value \"nan\" for --scale" + expectedScale},
      {{"--batch=-", "--jobs=0"},
       "invalid value \"0\" for --jobs: a whole number from 1 to 256 is expected"},
      {{"--jobs=2", url}, "--jobs applies only with --batch"},
      {{"--css=@{dir}/missing.css", url},
       "cannot read \"{dir}/missing.css\" for --css: No such file or directory"},
      {{"--js=@{dir}", url}, "cannot read \"{dir}\" for --js: Is a directory"},
      {{"--css=@", url}, "invalid value \"@\" for --css: a file name is expected after @"},
      {{"--batch={dir}/missing.txt"},
       "cannot read \"{dir}/missing.txt\" for --batch: No such file or directory"},
      {{"--batch=@{dir}/missing.txt"},
       "cannot read \"{dir}/missing.txt\" for --batch: No such file or directory"},
      {{"--wait-for= ", url}, "invalid value \" \" for --wait-for" + expectedSelector},
      {{"--wait-for=div[", url}, "invalid value \"div[\" for --wait-for" + expectedSelector},
      {{"--selector=a)", url}, "invalid value \"a)\" for --selector" + expectedSelector},
      {{"--selector=p:not(.x", url},
       "invalid value \"p:not(.x\" for --selector" + expectedSelector},
      {{"--hide=a[title=\"x]", url},
       "invalid value \"a[title=\\\"x]\" for --hide" + expectedSelector},
      {{"--hide=a[b)", url}, "invalid value \"a[b)\" for --hide" + expectedSelector},
      {{"--wait-until=  ", url},
       "invalid value \"  \" for --wait-until: a JavaScript expression is expected"},
      {{"--browser=ws://", url},
       "invalid value \"ws://\" for --browser: a program, or ws:// or http:// endpoints separated "
       "by commas, is expected"},
      {{"--browser=ws://127.0.0.1:1,", url},
       "invalid value \"ws://127.0.0.1:1,\" for --browser: a program, or ws:// or http:// "
       "endpoints separated by commas, is expected"},
      {{"--quiet"}, "an address is needed after the options"},
      {{"--timeout=5", "--", ""}, "an address is needed after the options"},
      {{"--batch=-", url},
       "--batch takes no address; the addresses come from its list, not "
       "\"http://127.0.0.1/\""},
      // The first mistake is the one reported.
      {{"--timeout=0", "--bogus", url}, "invalid value \"0\" for --timeout" + expectedSeconds},
      // A long value is shortened in the message.
      {{"--format=" + std::string(100, 'a'), url},
       "invalid value \"" + std::string(60, 'a') +
           "...\" for --format: png, jpg or bmp is expected"},
  };
}

TEST_F(Options, RefuseWhatIsWrongWithOneExactMessage) {
  for (const BadCase& c : BadCases()) {
    const std::vector<std::string> arguments = Arguments(c.arguments);
    SCOPED_TRACE(arguments.front());
    try {
      ParseOptions(arguments);
      ADD_FAILURE() << "accepted";
    } catch (const EUsageError& error) {
      EXPECT_EQ(error.Message(), Substitute(c.message));
      const std::string line = UsageErrorLine(error);
      EXPECT_EQ(line, "vornesk: " + Substitute(c.message) + " (see vornesk --help)");
      EXPECT_EQ(line.find_first_of(std::string("\r\n\0", 3)), std::string::npos)
          << "the message must stay on one line";
    }
  }
}

TEST(OptionTable, EveryOptionHasOneRowAndAHelpLine) {
  std::set<std::string_view> names;
  for (const TOptionRow& row : OptionTable()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name << " twice";
    EXPECT_FALSE(row.help.empty()) << row.name;
    EXPECT_FALSE(row.group.empty()) << row.name;
    EXPECT_EQ(row.placeholder.empty(), row.kind == TOptionKind::kSwitch) << row.name;
  }
  const std::set<std::string_view> documented = {
      "timeout",    "wait",           "wait-for",
      "wait-until", "no-settle",      "full-page",
      "selector",   "scale",          "css",
      "js",         "hide",           "color-scheme",
      "media",      "reduced-motion", "no-animations",
      "header",     "cookie",         "user",
      "user-agent", "insecure",       "proxy",
      "format",     "quality",        "fail-on-http-error",
      "quiet",      "batch",          "jobs",
      "browser",    "help",           "version"};
  EXPECT_EQ(names, documented);
}

TEST(Help, ListsEveryOptionOnLinesThatFitATerminal) {
  const std::string help = HelpText();
  EXPECT_EQ(help.find('\r'), std::string::npos);
  ASSERT_FALSE(help.empty());
  EXPECT_EQ(help.back(), '\n');
  for (const TOptionRow& row : OptionTable())
    EXPECT_NE(help.find("\n  --" + std::string(row.name)), std::string::npos) << row.name;
  for (const char* text :
       {"URL [WIDTH HEIGHT [OUTPUT]]", "VORNESK_BROWSER", "Exit status", ".png", ".jpg", ".bmp",
        "-h", "Empty arguments are dropped", "standard output", "1024", "768", "out.png"})
    EXPECT_NE(help.find(text), std::string::npos) << text;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace
}  // namespace vornesk
