/*
 * Checks ParseOptions on whole command lines: the grammar (empty arguments dropped, options ending
 * at the first address or at "--", an option after the address kept and warned about), each
 * option's value and range, the contradictions it refuses, and the exact one-line usage messages.
 * Accepted cases are compared through Describe, which prints every field into one string so that a
 * single EXPECT_EQ shows all differences at once. The fixture writes small files into a temporary
 * folder, and "{dir}" in an argument or a message stands for that folder. Further tests tie the
 * option table to the help text and check the browser choice between --browser and
 * VORNESK_BROWSER, and the output format and quality helpers.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Devices.h"
#include "app/Options.h"
#include "app/TimeZoneName.h"
#include "tests/support/TempDir.h"

namespace vornesk {
namespace {

using testing::TempDir;
using testing::WriteFileBytes;

// Every field, so that one comparison shows what differs.
std::string Describe(const TOptions& o) {
  std::ostringstream out;
  // Each value goes in angle brackets so empty values and the borders between values show: {"",
  // "a"} prints as "css=[<><a>] ".
  auto list = [&](const char* name, const std::vector<std::string>& values) {
    out << name << "=[";
    for (const auto& value : values) out << '<' << value << '>';
    out << "] ";
  };
  // Pairs print as name|value, so {"X-Empty", ""} shows as "<X-Empty|>".
  auto pairs = [&](const char* name, const std::vector<TNameValue>& values) {
    out << name << "=[";
    for (const auto& [n, v] : values) out << '<' << n << '|' << v << '>';
    out << "] ";
  };
  // Unset optional strings print as "-", and the device prints by its name.
  out << "help=" << o.help << " version=" << o.version << " timeout=" << o.timeoutMs
      << " wait=" << o.waitMs << " waitFor=" << o.waitFor.value_or("-")
      << " waitUntil=" << o.waitUntil.value_or("-") << " noSettle=" << o.noSettle
      << " strict=" << o.strict << " fullPage=" << o.fullPage
      << " selector=" << o.selector.value_or("-") << " scale=" << o.scale
      << " scaleGiven=" << o.scaleGiven << " omitBackground=" << o.omitBackground
      << " device=" << (o.device != nullptr ? o.device->name : "-")
      << " deviceList=" << o.deviceList << " language=" << o.language.value_or("-")
      << " timeZone=" << o.timeZone.value_or("-") << " noScrollbars=" << o.noScrollbars
      << " logConsole=" << o.logConsole << ' ';
  list("css", o.css);
  list("js", o.js);
  list("hide", o.hide);
  // Enum options print as their integer value, or -1 when unset.
  out << "colorScheme=" << (o.colorScheme ? static_cast<int>(*o.colorScheme) : -1)
      << " media=" << (o.media ? static_cast<int>(*o.media) : -1)
      << " reducedMotion=" << o.reducedMotion << " noAnimations=" << o.noAnimations << ' ';
  pairs("headers", o.headers);
  pairs("cookies", o.cookies);
  // Credentials print as user|password, or "-" when none were given.
  out << "user=" << (o.user ? o.user->user + "|" + o.user->password : "-")
      << " userAgent=" << o.userAgent.value_or("-") << " insecure=" << o.insecure
      << " proxy=" << o.proxy.value_or("-")
      << " format=" << (o.format ? static_cast<int>(*o.format) : -1)
      << " quality=" << o.quality.value_or(-1) << " json=" << o.json
      << " failOnHttpError=" << o.failOnHttpError << " quiet=" << o.quiet
      << " batch=" << o.batch.value_or("-") << " jobs=" << o.jobs
      << " outputTemplate=" << o.outputTemplate.value_or("-") << " shard="
      << (o.shard ? std::to_string(o.shard->index) + "/" + std::to_string(o.shard->count) : "-")
      << " skipExisting=" << o.skipExisting << " browser=" << o.browser.value_or("-")
      << " browserNamedBy=" << o.browserNamedBy << ' ';
  list("warnings", o.warnings);
  // ParamStr counts from 1, so the loop runs from 1 to ParamCount inclusive.
  out << "params=[";
  for (int i = 1; i <= o.params.ParamCount(); ++i) out << '<' << o.params.ParamStr(i) << '>';
  out << ']';
  return out.str();
}

// The expected default for --jobs is the hardware's thread count, raised to 1 because
// std::thread::hardware_concurrency may report 0 when the count is unknown.
TOptions Defaults() {
  TOptions options;
  options.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return options;
}

class Options : public ::testing::Test {
 protected:
  // These files are what the "@file" values of --css, --js and --batch read in the cases below.
  void SetUp() override {
    WriteFileBytes(dir_.File("style.css"), "body { color: red }\n");
    WriteFileBytes(dir_.File("script.js"), "document.title = 'x';\n");
    WriteFileBytes(dir_.File("list.txt"), "http://127.0.0.1/ 10 10 a.png\n");
  }
  // {dir} in an argument or a message is the test's folder.
  std::string Substitute(std::string text) const {
    // Replaces each "{dir}" (five characters) with the folder's path until none is left.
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

// One accepted command line: its arguments, the changes to the defaults that it makes, and the
// positional words it leaves.
struct GoodCase {
  std::vector<std::string> arguments;
  std::function<void(TOptions&)> expect;  // applied to the defaults
  std::vector<std::string> params;
};

// Each case builds its expected result from Defaults(), applies its own changes, and compares the
// whole Describe string with the parsed one.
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
      // The options end at the address; what follows is positional, and an
      // option there is pointed out.
      {{"--full-page", url, "--quiet"},
       [](TOptions& o) {
         // The options end at the address, so "--quiet" after it is a positional word with a
         // warning, while "--full-page" before it is applied.
         o.fullPage = true;
         o.warnings = {
             "\"--quiet\" after the address is not an option; options go before the address"};
       },
       {url, "--quiet"}},
      {{url, "--full-page", "--selector=p", "shot.png", "--scale=2"},
       [](TOptions& o) {
         // Each option-like word after the address gets its own warning, in the order given, and
         // none of them is applied.
         o.warnings = {
             "\"--full-page\" after the address is not an option; options go before "
             "the address",
             "\"--selector=p\" after the address is not an option; options go before "
             "the address",
             "\"--scale=2\" after the address is not an option; options go before the "
             "address"};
       },
       {url, "--full-page", "--selector=p", "shot.png", "--scale=2"}},
      // A lone "--" ends them too and is dropped.
      {{"--quiet", "--", "--strange", "5"},
       [](TOptions& o) { o.quiet = true; },
       {"--strange", "5"}},
      // An address may start with a single "-": a local file.
      {{"-page.html"}, [](TOptions&) {}, {"-page.html"}},
      {{"--quiet", "-page.html", "640"},
       [](TOptions& o) { o.quiet = true; },
       {"-page.html", "640"}},
      {{"-x", url}, [](TOptions&) {}, {"-x", url}},
      {{"-", url}, [](TOptions&) {}, {"-", url}},
      // After "--", even -h and --help are addresses.
      {{"--", "-h"}, [](TOptions&) {}, {"-h"}},
      {{"--quiet", "--", "--help", "10", "10"},
       [](TOptions& o) { o.quiet = true; },
       {"--help", "10", "10"}},
      {{"--", "--help", "--full-page"},
       [](TOptions& o) {
         // After "--", "--help" is taken as the address, so the "--full-page" that follows is past
         // the address and only warned about.
         o.warnings = {
             "\"--full-page\" after the address is not an option; options go before "
             "the address"};
       },
       {"--help", "--full-page"}},
      // -h after the address is no request for help.
      {{url, "-h"}, [](TOptions&) {}, {url, "-h"}},
      {{"--timeout=2.5", "--wait=0", url},
       [](TOptions& o) {
         // --timeout is in seconds with a fraction and is stored in milliseconds: 2.5 s becomes
         // 2500 ms. --wait is a whole number of milliseconds, and 0 is allowed.
         o.timeoutMs = 2500;
         o.waitMs = 0;
       },
       {url}},
      {{"--timeout=0.001", "--wait=86400000", url},
       [](TOptions& o) {
         // The bounds: 0.001 s is 1 ms, the smallest timeout, and 86400000 ms, one day, is the
         // largest wait.
         o.timeoutMs = 1;
         o.waitMs = 86400000;
       },
       {url}},
      {{"--timeout=10", "--timeout=5", "--quality=50", "--quality=60", url, "1", "1", "a.jpg"},
       [](TOptions& o) {
         // A repeated single-valued option keeps its last value: 5 s gives 5000 ms, and the
         // quality is 60.
         o.timeoutMs = 5000;
         o.quality = 60;
       },
       {url, "1", "1", "a.jpg"}},
      {{"--wait-for=#main .loaded", "--wait-until=window.ready === true", "--no-settle", url},
       [](TOptions& o) {
         o.waitFor = "#main .loaded";
         o.waitUntil = "window.ready === true";
         o.noSettle = true;
       },
       {url}},
      {{"--selector=a[title='x)']:not(.b)", "--scale=2", url},
       [](TOptions& o) {
         // The ")" inside the quoted attribute value does not break the selector, while a bare
         // "a)" is refused below.
         o.selector = "a[title='x)']:not(.b)";
         o.scale = 2;
         // scaleGiven records that --scale was given at all; it is what tells a given --scale=1
         // apart from the default when a device has a scale of its own.
         o.scaleGiven = true;
       },
       {url}},
      {{"--full-page", "--strict", url},
       [](TOptions& o) {
         o.fullPage = true;
         o.strict = true;
       },
       {url}},
      {{"--timeout=86400", url}, [](TOptions& o) { o.timeoutMs = 86400000; }, {url}},
      {{"--timeout=0.0014", url}, [](TOptions& o) { o.timeoutMs = 1; }, {url}},
      {{"--scale=0.5", url},
       [](TOptions& o) {
         // 0.5 is the smallest scale; 0.4999 is refused below.
         o.scale = 0.5;
         o.scaleGiven = true;
       },
       {url}},
      {{"--scale=4", url},
       [](TOptions& o) {
         // 4 is the largest scale; 4.01 is refused below.
         o.scale = 4;
         o.scaleGiven = true;
       },
       {url}},
      {{"--css=p { color: blue }", "--css=@{dir}/style.css", "--js=@{dir}/script.js", "--js=1 + 1",
        "--hide=#ad", "--hide=iframe[src*=\"ads\"]", url},
       [](TOptions& o) {
         // A value starting with "@" is replaced by that file's contents, trailing newline
         // included, and inline and file values keep the order in which they were given.
         o.css = {"p { color: blue }", "body { color: red }\n"};
         o.js = {"document.title = 'x';\n", "1 + 1"};
         // --hide values are kept exactly as given, quotes included.
         o.hide = {"#ad", "iframe[src*=\"ads\"]"};
       },
       {url}},
      {{"--color-scheme=dark", "--media=print", "--reduced-motion", "--no-animations", url},
       [](TOptions& o) {
         // Enum values are given in lower case; "--format=PNG" and similar upper-case values are
         // refused below.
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
         // The header value loses its surrounding spaces ("  secret value " becomes "secret
         // value") and may be empty. A cookie splits at its first "=", so "session=a=b" has the
         // value "a=b", and "theme=" has an empty value.
         o.headers = {{"X-Api-Key", "secret value"}, {"X-Empty", ""}};
         o.cookies = {{"session", "a=b"}, {"theme", ""}};
       },
       {url}},
      {{"--user=me:pa:ss", "--user-agent=Mozilla/5.0 (X11) Vornesk", "--insecure",
        "--proxy=http://127.0.0.1:3128", url},
       [](TOptions& o) {
         // --user splits at the first colon, so the password "pa:ss" keeps its own colon.
         o.user = TCredentials{"me", "pa:ss"};
         o.userAgent = "Mozilla/5.0 (X11) Vornesk";
         o.insecure = true;
         o.proxy = "http://127.0.0.1:3128";
       },
       {url}},
      {{"--user=me:", url},
       [](TOptions& o) {
         // An empty password is accepted; an empty user (":secret") is refused below.
         o.user = TCredentials{"me", ""};
       },
       {url}},
      {{"--format=jpg", "--quality=1", "--fail-on-http-error", "--quiet", url, "1", "1", "-"},
       [](TOptions& o) {
         // "jpg" gives Jpeg, and "-" as OUTPUT is accepted with it.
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
         // A plain --batch path is stored as given; with a leading "@" the same path is stored
         // without it, as the next case shows.
         o.batch = dir_.File("list.txt");
         o.jobs = 3;
       },
       {}},
      {{"--batch=@{dir}/list.txt"}, [this](TOptions& o) { o.batch = dir_.File("list.txt"); }, {}},
      {{"--browser=ws://127.0.0.1:9222/devtools/browser/x, http://127.0.0.1:9223", url},
       [](TOptions& o) {
         // The browser value is stored as given, including the space after the comma, and
         // browserNamedBy records that it came from the option.
         o.browser = "ws://127.0.0.1:9222/devtools/browser/x, http://127.0.0.1:9223";
         o.browserNamedBy = "--browser";
       },
       {url}},
      {{"--browser=/opt/chromium/chrome", url},
       [](TOptions& o) {
         o.browser = "/opt/chromium/chrome";
         o.browserNamedBy = "--browser";
       },
       {url}},
      {{"--device=iphone-15-pro", "--lang=DE-de", "--timezone=Europe/Berlin", url},
       [](TOptions& o) {
         // The device is found by a loose match: "iphone-15-pro" finds "iPhone 15 Pro". The
         // language tag's case is normalised: "DE-de" becomes "de-DE".
         o.device = FindDevice("iPhone 15 Pro");
         o.language = "de-DE";
         o.timeZone = "Europe/Berlin";
       },
       {url}},
      // What is given wins over the device's own.
      {{"--device=Pixel 9", "--scale=1", "--user-agent=Bot", "--lang=zh-hans-cn", "--timezone=UTC",
        url},
       [](TOptions& o) {
         // Only what the command line gives is recorded here; the device's own scale and user
         // agent do not appear in these fields. "zh-hans-cn" becomes "zh-Hans-CN": lower-case
         // language, title-case script, upper-case region.
         o.device = FindDevice("Pixel 9");
         o.scale = 1;
         o.scaleGiven = true;
         o.userAgent = "Bot";
         o.language = "zh-Hans-CN";
         o.timeZone = "UTC";
       },
       {url}},
      {{"--device=Pixel 9", "--device=galaxy s25", url},
       [](TOptions& o) { o.device = FindDevice("Galaxy S25"); },
       {url}},
      // The list is an answer of its own, like the help.
      {{"--device=list"}, [](TOptions& o) { o.deviceList = true; }, {}},
      {{"--device=Pixel 9", "--device=list", "--bogus", url},
       [](TOptions& o) { o.deviceList = true; },
       {}},
      {{"--omit-background", "--no-scrollbars", "--log-console", "--json", url, "10", "10",
        "shot.png"},
       [](TOptions& o) {
         // These switches combine freely with a PNG output.
         o.omitBackground = true;
         o.noScrollbars = true;
         o.logConsole = true;
         o.json = true;
       },
       {url, "10", "10", "shot.png"}},
      {{"--omit-background", "--format=webp", "--quality=80", url},
       [](TOptions& o) {
         // A transparent background is accepted with WebP, and so is a quality.
         o.omitBackground = true;
         o.format = TImageFormat::Webp;
         o.quality = 80;
       },
       {url}},
      {{"--format=jpeg", url, "1", "1", "shot.jpg"},
       [](TOptions& o) { o.format = TImageFormat::Jpeg; },
       {url, "1", "1", "shot.jpg"}},
      {{"--format=webp", url, "16383", "100", "-"},
       [](TOptions& o) { o.format = TImageFormat::Webp; },
       {url, "16383", "100", "-"}},
      {{"--format=webp", "--scale=2", url, "8191", "8191", "-"},
       [](TOptions& o) {
         // The WebP bound is checked after the scale: 8191 x 2 = 16382 stays within 16383, while
         // 8192 gives 16384 and is refused below.
         o.format = TImageFormat::Webp;
         o.scale = 2;
         o.scaleGiven = true;
       },
       {url, "8191", "8191", "-"}},
      {{"--format=webp", "--device=iPad Pro 13", url, "x", "8191", "-"},
       [](TOptions& o) {
         // "x" is no number, so the device's width is used; the height 8191 at the device's scale
         // stays within the bound, while 8192 is refused below as "2064 x 16384".
         o.format = TImageFormat::Webp;
         o.device = FindDevice("iPad Pro 13");
       },
       {url, "x", "8191", "-"}},
      // An element's size is known only once the page is there.
      {{"--format=webp", "--selector=#map", url, "20000", "100", "-"},
       [](TOptions& o) {
         o.format = TImageFormat::Webp;
         o.selector = "#map";
       },
       {url, "20000", "100", "-"}},
      // --format wins over an extension that names another format, which
      // is pointed out.
      {{"--format=webp", url, "1", "1", "shot.png"},
       [](TOptions& o) {
         // --format wins over the ".png" extension, and the mismatch is pointed out.
         o.format = TImageFormat::Webp;
         o.warnings = {"--format=webp writes WebP to \"shot.png\""};
       },
       {url, "1", "1", "shot.png"}},
      {{"--format=png", url, "1", "1", "dir.jpg/shot.WEBP"},
       [](TOptions& o) {
         // Only the file name's extension counts, in any case: ".WEBP" draws the warning, while
         // the ".jpg" in the folder name is ignored.
         o.format = TImageFormat::Png;
         o.warnings = {"--format=png writes PNG to \"dir.jpg/shot.WEBP\""};
       },
       {url, "1", "1", "dir.jpg/shot.WEBP"}},
      {{"--format=jpg", url, "1", "1", "shot.jpeg"},
       [](TOptions& o) { o.format = TImageFormat::Jpeg; },
       {url, "1", "1", "shot.jpeg"}},
      {{"--format=webp", url}, [](TOptions& o) { o.format = TImageFormat::Webp; }, {url}},
      // An extension that names no format of its own: --format is no surprise.
      {{"--format=bmp", url, "1", "1", "shot.img"},
       [](TOptions& o) { o.format = TImageFormat::Bmp; },
       {url, "1", "1", "shot.img"}},
      {{"--batch=-", "--output-template=shots/{host}-{slug}-{width}x{height}-{n}.jpg",
        "--shard=2/3", "--skip-existing", "--json", "--strict"},
       [](TOptions& o) {
         // These batch-only options are accepted together with --batch.
         o.batch = "-";
         o.outputTemplate = "shots/{host}-{slug}-{width}x{height}-{n}.jpg";
         o.shard = TOptions::TShard{2, 3};
         o.skipExisting = true;
         o.json = true;
         o.strict = true;
       },
       {}},
      {{"--batch=-", "--shard=1/1", "--shard=100000/100000", "--output-template=plain"},
       [](TOptions& o) {
         o.batch = "-";
         // The later --shard wins, and 100000/100000 is the largest shard that is accepted.
         o.shard = TOptions::TShard{100000, 100000};
         o.outputTemplate = "plain";
       },
       {}},
      {{"--proxy=socks5://[::1]:1080", url},
       [](TOptions& o) { o.proxy = "socks5://[::1]:1080"; },
       {url}},
      {{"--proxy=HTTPS://proxy.example.org", "--proxy=socks4://10.0.0.1:65535", url},
       [](TOptions& o) { o.proxy = "socks4://10.0.0.1:65535"; },
       {url}},
      // A request for help or the version is answered whatever else is there.
      {{"-h"}, [](TOptions& o) { o.help = true; }, {}},
      {{"--quiet", "--help", url},
       [](TOptions& o) {
         // A help request is answered: other options are still parsed, as quiet shows, but no
         // positional words are kept, even though an address was given.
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
    // The expected result starts from the same defaults as ParseOptions; the case applies its
    // changes, then its positional words become a TParams.
    TOptions expected = Defaults();
    c.expect(expected);
    expected.params = TParams(c.params);
    TOptions parsed;
    // A throw ends the whole test at the first failing case, since a fatal assertion returns from
    // the test body.
    ASSERT_NO_THROW(parsed = ParseOptions(arguments));
    EXPECT_EQ(Describe(parsed), Describe(expected));
  }
}

// A run's messages name the limit that cut it short; the load-limit tests
// give theirs on the command line.
TEST_F(Options, WithoutATimeoutThePageHas30SecondsToLoad) {
  // Without --timeout, timeoutMs is 30000 ms.
  EXPECT_EQ(ParseOptions(std::vector<std::string>{"http://127.0.0.1/"}).timeoutMs, 30000);
}

TEST_F(Options, TheProgramPathIsNoArgument) {
  // argv[0] is the program path and is skipped; the empty argument is dropped, so the address and
  // "5" are the only two positional words.
  const char* argv[] = {"vornesk", "--quiet", "", "http://127.0.0.1/", "5"};
  const TOptions options = ParseOptions(5, argv, TEnvironmentVariables());
  EXPECT_TRUE(options.quiet);
  EXPECT_EQ(options.params.ParamCount(), 2);
  EXPECT_EQ(options.params.ParamStr(1), "http://127.0.0.1/");
}

// The end of an "unknown" message: the names nearest to what was given.
std::string Closest(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names)
    text += (text.empty() ? "; the closest are: " : ", ") + name;
  return text;
}

struct BadCase {
  std::vector<std::string> arguments;
  // The expected EUsageError message; "{dir}" is replaced before the comparison.
  std::string message;  // EUsageError's message; {dir} is the test's folder
};

// The cases the end-to-end test runs through the program as well.
std::vector<BadCase> BadCases() {
  const std::string url = "http://127.0.0.1/";
  // Message tails shared by several cases, each naming the range or form the option expects.
  const std::string expectedSeconds = ": a number of seconds from 0.001 to 86400 is expected";
  const std::string expectedQuality = ": a whole number from 1 to 100 is expected";
  const std::string expectedScale = ": a number from 0.5 to 4 is expected";
  const std::string expectedHeader = ": NAME:VALUE with NAME an HTTP token is expected";
  const std::string noBreaks = ": line breaks and NUL are not allowed";
  const std::string expectedSelector = ": a CSS selector is expected";
  // K is the shard's number and N the count of shards: "0/3", "4/3" and "1/100001" fall outside 1
  // <= K <= N <= 100000.
  const std::string expectedShard =
      ": K/N with whole numbers K from 1 to N and N at most 100000 is expected";
  const std::string expectedProxy = ": a proxy address such as http://127.0.0.1:3128 is expected";
  // Values just outside each range are refused, and a range is checked on the value as given:
  // "--timeout=0.0009" is refused although rounded to milliseconds it would be 1 ms, as "0.0014"
  // is. In the messages, line breaks and NUL show as \r, \n and \x00, and a value longer than 60
  // characters is cut to 60 followed by "...". With a device, a missing or non-number size takes
  // the device's own size at its scale: "x" with 8192 is reported as 2064 x 16384.
  return {
      {{"--bogus", url}, "unknown option \"--bogus\""},
      {{"--bogus=1", url}, "unknown option \"--bogus\""},
      {{"--Quiet", url}, "unknown option \"--Quiet\""},
      {{"--quiet=yes", url}, "--quiet takes no value"},
      {{"--full-page=", url}, "--full-page takes no value"},
      {{"--timeout", url}, "--timeout needs a value, as in --timeout=SECONDS"},
      {{"--timeout=", url}, "--timeout needs a value, as in --timeout=SECONDS"},
      {{"--header", url}, "--header needs a value, as in --header=NAME:VALUE"},
      {{"--timeout=0", url}, "invalid value \"0\" for --timeout" + expectedSeconds},
      {{"--timeout=0.0001", url}, "invalid value \"0.0001\" for --timeout" + expectedSeconds},
      // Below the smallest value, though it would round up to it.
      {{"--timeout=0.0009", url}, "invalid value \"0.0009\" for --timeout" + expectedSeconds},
      {{"--timeout=0.0005", url}, "invalid value \"0.0005\" for --timeout" + expectedSeconds},
      {{"--timeout=86400.0001", url},
       "invalid value \"86400.0001\" for --timeout" + expectedSeconds},
      {{"--timeout=-5", url}, "invalid value \"-5\" for --timeout" + expectedSeconds},
      {{"--timeout=abc", url}, "invalid value \"abc\" for --timeout" + expectedSeconds},
      {{"--timeout=1e3", url}, "invalid value \"1e3\" for --timeout" + expectedSeconds},
      {{"--timeout=inf", url}, "invalid value \"inf\" for --timeout" + expectedSeconds},
      {{"--timeout=86401", url}, "invalid value \"86401\" for --timeout" + expectedSeconds},
      {{"--timeout=30s", url}, "invalid value \"30s\" for --timeout" + expectedSeconds},
      {{"--wait=-1", url},
       "invalid value \"-1\" for --wait: a whole number of milliseconds from 0 to 86400000 is "
       "expected"},
      {{"--wait=86400001", url},
       "invalid value \"86400001\" for --wait: a whole number of milliseconds from 0 to 86400000 "
       "is expected"},
      {{"--wait=1.5", url},
       "invalid value \"1.5\" for --wait: a whole number of milliseconds from 0 to 86400000 is "
       "expected"},
      {{"--quality=0", url}, "invalid value \"0\" for --quality" + expectedQuality},
      {{"--quality=000", url}, "invalid value \"000\" for --quality" + expectedQuality},
      {{"--quality=0.5", url}, "invalid value \"0.5\" for --quality" + expectedQuality},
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
      {{"--format=gif", url},
       "invalid value \"gif\" for --format: png, jpg, jpeg, bmp or webp is expected"},
      {{"--format=PNG", url},
       "invalid value \"PNG\" for --format: png, jpg, jpeg, bmp or webp is expected"},
      {{"--color-scheme=blue", url},
       "invalid value \"blue\" for --color-scheme: light or dark is expected"},
      {{"--media=tv", url}, "invalid value \"tv\" for --media: screen or print is expected"},
      {{"--scale=x", url}, "invalid value \"x\" for --scale" + expectedScale},
      {{"--scale=0.4", url}, "invalid value \"0.4\" for --scale" + expectedScale},
      {{"--scale=0.4999", url}, "invalid value \"0.4999\" for --scale" + expectedScale},
      {{"--scale=4.01", url}, "invalid value \"4.01\" for --scale" + expectedScale},
      {{"--scale=-2", url}, "invalid value \"-2\" for --scale" + expectedScale},
      {{"--scale=nan", url}, "invalid value \"nan\" for --scale" + expectedScale},
      {{"--batch=-", "--jobs=0"},
       "invalid value \"0\" for --jobs: a whole number from 1 to 256 is expected"},
      {{"--batch=-", "--jobs=257"},
       "invalid value \"257\" for --jobs: a whole number from 1 to 256 is expected"},
      {{"--batch=-", "--jobs=00"},
       "invalid value \"00\" for --jobs: a whole number from 1 to 256 is expected"},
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
      // New options' values.
      {{"--device=iphone 51", url},
       "unknown device \"iphone 51\"; the closest are: iPhone 15, iPhone 17, iPhone 16"},
      {{"--device=Nokia\n3310", url},
       "unknown device \"Nokia\\n3310\"" + Closest(ClosestDevices("Nokia\n3310", 3))},
      {{"--device", url}, "--device needs a value, as in --device=NAME|list"},
      {{"--lang=de_DE", url},
       "invalid value \"de_DE\" for --lang: a language tag such as de-DE is expected"},
      {{"--lang=en_US.UTF-8", url},
       "invalid value \"en_US.UTF-8\" for --lang: a language tag such as en-US is expected"},
      {{"--lang=german", url},
       "invalid value \"german\" for --lang: a language tag such as en-US is expected"},
      {{"--lang=de-DE-x", url},
       "invalid value \"de-DE-x\" for --lang: a language tag such as en-US is expected"},
      {{"--timezone=europe/berlin", url},
       "unknown time zone \"europe/berlin\"" + Closest(ClosestTimeZones("europe/berlin", 3))},
      {{"--timezone=/etc/localtime", url},
       "unknown time zone \"/etc/localtime\"" + Closest(ClosestTimeZones("/etc/localtime", 3))},
      {{"--omit-background=yes", url}, "--omit-background takes no value"},
      {{"--json=1", url}, "--json takes no value"},
      {{"--format=tiff", url},
       "invalid value \"tiff\" for --format: png, jpg, jpeg, bmp or webp is expected"},
      {{"--batch=-", "--output-template=out-{id}.png"},
       "invalid value \"out-{id}.png\" for --output-template: unknown field {id}; the fields are "
       "{n}, {host}, {slug}, {width} and {height}"},
      {{"--batch=-", "--output-template=out-{N}.png"},
       "invalid value \"out-{N}.png\" for --output-template: unknown field {N}; the fields are "
       "{n}, {host}, {slug}, {width} and {height}"},
      {{"--batch=-", "--output-template=out-{n.png"},
       "invalid value \"out-{n.png\" for --output-template: a \"{\" without its \"}\""},
      {{"--batch=-", "--output-template=out-{{n}}.png"},
       "invalid value \"out-{{n}}.png\" for --output-template: a \"{\" without its \"}\""},
      {{"--batch=-", "--output-template=out-n}.png"},
       "invalid value \"out-n}.png\" for --output-template: a \"}\" without its \"{\""},
      {{"--batch=-", "--output-template=a\nb"},
       "invalid value \"a\\nb\" for --output-template: line breaks and NUL are not allowed"},
      // Shards: whole numbers, 1 <= K <= N <= 100000.
      {{"--batch=-", "--shard=0/3"}, "invalid value \"0/3\" for --shard" + expectedShard},
      {{"--batch=-", "--shard=4/3"}, "invalid value \"4/3\" for --shard" + expectedShard},
      {{"--batch=-", "--shard=1/0"}, "invalid value \"1/0\" for --shard" + expectedShard},
      {{"--batch=-", "--shard=3"}, "invalid value \"3\" for --shard" + expectedShard},
      {{"--batch=-", "--shard=1/"}, "invalid value \"1/\" for --shard" + expectedShard},
      {{"--batch=-", "--shard=/2"}, "invalid value \"/2\" for --shard" + expectedShard},
      {{"--batch=-", "--shard=1.5/3"}, "invalid value \"1.5/3\" for --shard" + expectedShard},
      {{"--batch=-", "--shard=-1/3"}, "invalid value \"-1/3\" for --shard" + expectedShard},
      {{"--batch=-", "--shard=1/2/3"}, "invalid value \"1/2/3\" for --shard" + expectedShard},
      {{"--batch=-", "--shard=1/100001"}, "invalid value \"1/100001\" for --shard" + expectedShard},
      // Proxies: scheme://host[:port] and nothing else.
      {{"--proxy=127.0.0.1:3128", url},
       "invalid value \"127.0.0.1:3128\" for --proxy" + expectedProxy},
      {{"--proxy=ftp://127.0.0.1", url},
       "invalid value \"ftp://127.0.0.1\" for --proxy" + expectedProxy},
      {{"--proxy=http://", url}, "invalid value \"http://\" for --proxy" + expectedProxy},
      {{"--proxy=http://:3128", url}, "invalid value \"http://:3128\" for --proxy" + expectedProxy},
      {{"--proxy=http://proxy:", url},
       "invalid value \"http://proxy:\" for --proxy" + expectedProxy},
      {{"--proxy=http://proxy:0", url},
       "invalid value \"http://proxy:0\" for --proxy" + expectedProxy},
      {{"--proxy=http://proxy:65536", url},
       "invalid value \"http://proxy:65536\" for --proxy" + expectedProxy},
      {{"--proxy=http://proxy:80/", url},
       "invalid value \"http://proxy:80/\" for --proxy" + expectedProxy},
      {{"--proxy=http://user:pw@proxy", url},
       "invalid value \"http://user:pw@proxy\" for --proxy" + expectedProxy},
      {{"--proxy=socks5://[::1", url},
       "invalid value \"socks5://[::1\" for --proxy" + expectedProxy},
      {{"--proxy=socks5://[]:1", url},
       "invalid value \"socks5://[]:1\" for --proxy" + expectedProxy},
      {{"--proxy=http://a\r\nb", url},
       "invalid value \"http://a\\r\\nb\" for --proxy" + expectedProxy},
      // Options that contradict each other or the output.
      {{"--selector=#chart", "--full-page", url},
       "--selector and --full-page cannot be given together"},
      {{"--quality=80", url}, "--quality applies to JPEG and WebP, not to PNG"},
      {{"--quality=80", url, "1", "1", "shot.PNG"},
       "--quality applies to JPEG and WebP, not to PNG"},
      {{"--quality=80", url, "1", "1", "shot.bmp"},
       "--quality applies to JPEG and WebP, not to BMP"},
      {{"--quality=80", url, "1", "1", "-"}, "--quality applies to JPEG and WebP, not to PNG"},
      {{"--quality=80", "--format=png", url, "1", "1", "shot.jpg"},
       "--quality applies to JPEG and WebP, not to PNG"},
      {{"--quality=80", "--format=bmp", "--batch=-"},
       "--quality applies to JPEG and WebP, not to BMP"},
      {{"--omit-background", url, "1", "1", "shot.jpg"},
       "--omit-background needs a format with transparency (PNG or WebP), not JPEG"},
      {{"--omit-background", "--format=bmp", url},
       "--omit-background needs a format with transparency (PNG or WebP), not BMP"},
      {{"--omit-background", "--format=jpeg", "--batch=-"},
       "--omit-background needs a format with transparency (PNG or WebP), not JPEG"},
      {{"--shard=1/2", url}, "--shard applies only with --batch"},
      {{"--skip-existing", url}, "--skip-existing applies only with --batch"},
      {{"--output-template={n}.png", url}, "--output-template applies only with --batch"},
      {{"--quiet", "--skip-existing", "--jobs=2", url},
       "--skip-existing applies only with --batch"},
      // WebP's largest side, after the scale, and a device's size when none is given.
      {{"--format=webp", url, "20000", "100", "shot.webp"},
       "WebP images are at most 16383 pixels a side; 20000 x 100 is larger"},
      {{"--format=webp", url, "100", "16384"},
       "WebP images are at most 16383 pixels a side; 100 x 16384 is larger"},
      {{"--format=webp", "--scale=2", url, "8192", "10", "-"},
       "WebP images are at most 16383 pixels a side; 16384 x 20 is larger"},
      {{"--format=webp", "--device=iPad Pro 13", url, "x", "8192", "-"},
       "WebP images are at most 16383 pixels a side; 2064 x 16384 is larger"},
      {{"--format=webp", "--device=iPad Pro 13", "--scale=1", url, "20000"},
       "WebP images are at most 16383 pixels a side; 20000 x 1376 is larger"},
      // The first mistake is the one reported.
      {{"--timeout=0", "--bogus", url}, "invalid value \"0\" for --timeout" + expectedSeconds},
      // A long value is shortened in the message.
      {{"--format=" + std::string(100, 'a'), url},
       "invalid value \"" + std::string(60, 'a') +
           "...\" for --format: png, jpg, jpeg, bmp or webp is expected"},
  };
}

// Every case must throw EUsageError; its message and the printed line are both compared after
// "{dir}" is replaced.
TEST_F(Options, RefuseWhatIsWrongWithOneExactMessage) {
  for (const BadCase& c : BadCases()) {
    const std::vector<std::string> arguments = Arguments(c.arguments);
    // Only the first argument is traced, which tells most cases apart.
    SCOPED_TRACE(arguments.front());
    try {
      ParseOptions(arguments);
      ADD_FAILURE() << "accepted";
    } catch (const EUsageError& error) {
      EXPECT_EQ(error.Message(), Substitute(c.message));
      // UsageErrorLine frames the message with "vornesk: " in front and " (see vornesk --help)"
      // after it.
      const std::string line = UsageErrorLine(error);
      EXPECT_EQ(line, "vornesk: " + Substitute(c.message) + " (see vornesk --help)");
      // The string is built with an explicit length of 3 so that it holds the NUL; a plain literal
      // would end before it.
      EXPECT_EQ(line.find_first_of(std::string("\r\n\0", 3)), std::string::npos)
          << "the message must stay on one line";
    }
  }
}

// Each row must have a name used only once, a help line and a group, and a placeholder exactly
// when the option takes a value.
TEST(OptionTable, EveryOptionHasOneRowAndAHelpLine) {
  std::set<std::string_view> names;
  for (const TOptionRow& row : OptionTable()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name << " twice";
    EXPECT_FALSE(row.help.empty()) << row.name;
    EXPECT_FALSE(row.group.empty()) << row.name;
    EXPECT_EQ(row.placeholder.empty(), row.kind == TOptionKind::kSwitch) << row.name;
  }
  // Comparing whole sets makes a row added to the table without a name here fail the test, and so
  // does a name here without a row.
  const std::set<std::string_view> documented = {"timeout",
                                                 "wait",
                                                 "wait-for",
                                                 "wait-until",
                                                 "no-settle",
                                                 "strict",
                                                 "full-page",
                                                 "selector",
                                                 "scale",
                                                 "omit-background",
                                                 "device",
                                                 "lang",
                                                 "timezone",
                                                 "css",
                                                 "js",
                                                 "hide",
                                                 "color-scheme",
                                                 "media",
                                                 "reduced-motion",
                                                 "no-animations",
                                                 "no-scrollbars",
                                                 "header",
                                                 "cookie",
                                                 "user",
                                                 "user-agent",
                                                 "insecure",
                                                 "proxy",
                                                 "format",
                                                 "quality",
                                                 "fail-on-http-error",
                                                 "log-console",
                                                 "json",
                                                 "quiet",
                                                 "batch",
                                                 "jobs",
                                                 "output-template",
                                                 "shard",
                                                 "skip-existing",
                                                 "browser",
                                                 "help",
                                                 "version"};
  EXPECT_EQ(names, documented);
}

// Rows marked kRun are the options that shape the whole run, rows marked kBatch are the options
// that only apply with --batch, and no other row carries either mark.
TEST(OptionTable, OnlyTheRunWideOptionsAreMarkedSo) {
  std::set<std::string_view> run;
  std::set<std::string_view> batch;
  for (const TOptionRow& row : OptionTable()) {
    if (row.scope == TOptionScope::kRun) run.insert(row.name);
    if (row.scope == TOptionScope::kBatch) batch.insert(row.name);
  }
  EXPECT_EQ(run, (std::set<std::string_view>{"batch", "browser", "json", "proxy", "quiet", "help",
                                             "version"}));
  EXPECT_EQ(batch,
            (std::set<std::string_view>{"jobs", "shard", "skip-existing", "output-template"}));
}

TEST(Help, ListsEveryOptionOnLinesThatFitATerminal) {
  const std::string help = HelpText();
  EXPECT_EQ(help.find('\r'), std::string::npos);
  ASSERT_FALSE(help.empty());
  EXPECT_EQ(help.back(), '\n');
  for (const TOptionRow& row : OptionTable())
    EXPECT_NE(help.find("\n  --" + std::string(row.name)), std::string::npos) << row.name;
  for (const char* text : {"URL [WIDTH HEIGHT [OUTPUT]]", "VORNESK_BROWSER", "Exit status", ".png",
                           ".jpg", ".bmp", "-h", "Empty arguments are dropped", "standard output",
                           "1024", "768", "out.png", "at most 16 MiB"})
    EXPECT_NE(help.find(text), std::string::npos) << text;
  // The grammar, the formats, the devices and what a batch line cannot give.
  for (const char* text :
       {"-page.html", "after -- even -h and --help", "WebP", "16383 pixels a side", "WIDTHxHEIGHT",
        "mobile or desktop", "--shard, --skip-existing", "--device=list."})
    EXPECT_NE(help.find(text), std::string::npos) << text;
  std::istringstream lines(help);
  // Every help line must fit in 80 columns.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST(BrowserChoice, TheOptionWinsOverTheEnvironment) {
  const std::string url = "http://127.0.0.1/";
  const std::string endpoints = "ws://127.0.0.1:9222/devtools/browser/x,http://127.0.0.1:9223";
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> variable;  // VORNESK_BROWSER
    std::optional<std::string> browser;
    std::string namedBy;
  };
  const std::vector<Case> cases = {
      {{url}, std::nullopt, std::nullopt, ""},
      {{url}, "", std::nullopt, ""},
      {{url}, "/opt/chromium/chrome", "/opt/chromium/chrome", "VORNESK_BROWSER"},
      {{url}, endpoints, endpoints, "VORNESK_BROWSER"},
      {{"--batch=-"}, "chromium", "chromium", "VORNESK_BROWSER"},
      {{"--browser=chromium", url}, "/opt/chromium/chrome", "chromium", "--browser"},
      {{"--browser=chromium", url}, std::nullopt, "chromium", "--browser"},
      // A list the option replaces is not looked at.
      {{"--browser=" + endpoints, url}, "ws://", endpoints, "--browser"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " with " + c.variable.value_or("(none)"));
    const TOptions options = ParseOptions(c.arguments, TEnvironment{c.variable});
    EXPECT_EQ(options.browser, c.browser);
    EXPECT_EQ(options.browserNamedBy, c.namedBy);
    // BrowserChoice gives "" when neither the option nor the variable names a browser.
    EXPECT_EQ(BrowserChoice(options), c.browser.value_or(""));
    EXPECT_EQ(BrowserNamedBy(options), c.namedBy);
  }
}

TEST(BrowserChoice, ABadListFromTheEnvironmentIsAUsageErrorNamingIt) {
  const std::string expected =
      ": a program, or ws:// or http:// endpoints separated by commas, is expected";
  for (const std::string& variable :
       {std::string("ws://"), std::string("ws://127.0.0.1:1,"), std::string("ftp://x"),
        std::string("chromium\n--no-sandbox")}) {
    SCOPED_TRACE(variable);
    try {
      ParseOptions({"http://127.0.0.1/"}, TEnvironment{variable});
      ADD_FAILURE() << "accepted";
    } catch (const EUsageError& error) {
      // A value holding a line break is refused for that reason rather than for its form.
      const std::string reason = variable.find('\n') != std::string::npos
                                     ? ": line breaks and NUL are not allowed"
                                     : expected;
      EXPECT_EQ(error.Message(),
                "invalid value " + Quote(variable) + " for VORNESK_BROWSER" + reason);
    }
  }
  // Nothing runs without arguments, and help is help, whatever it says.
  EXPECT_NO_THROW(ParseOptions({}, TEnvironment{"ws://"}));
  // With no arguments nothing is checked, and --help is answered even with a bad variable.
  EXPECT_TRUE(ParseOptions({"--help"}, TEnvironment{"ws://"}).help);
}

TEST(OutputFormat, FormatBeatsTheExtensionAndStandardOutputIsPng) {
  struct Case {
    std::optional<TImageFormat> given;
    std::string path;
    TImageFormat expected;
  };
  // Without --format, the extension decides in any case: png, jpg and bmp each have a writer, "-"
  // gives PNG, and ".jpeg", ".webp" or no extension give Unsupported. A given --format always
  // wins, whatever the path.
  const std::vector<Case> cases = {
      {std::nullopt, "shot.png", TImageFormat::Png},
      {std::nullopt, "shot.PnG", TImageFormat::Png},
      {std::nullopt, "shot.jpg", TImageFormat::Jpeg},
      {std::nullopt, "shot.bmp", TImageFormat::Bmp},
      {std::nullopt, "-", TImageFormat::Png},
      // The extension rule stays as it was: these choose no writer.
      {std::nullopt, "shot.jpeg", TImageFormat::Unsupported},
      {std::nullopt, "shot.webp", TImageFormat::Unsupported},
      {std::nullopt, "shot", TImageFormat::Unsupported},
      {TImageFormat::Webp, "shot.png", TImageFormat::Webp},
      {TImageFormat::Jpeg, "-", TImageFormat::Jpeg},
      {TImageFormat::Bmp, "shot.gif", TImageFormat::Bmp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TOptions options;
    options.format = c.given;
    EXPECT_EQ(OutputFormat(options, c.path), c.expected);
  }
}

TEST(OutputQuality, TheQualityGivenOr100) {
  TOptions options;
  // Without --quality the output quality is 100.
  EXPECT_EQ(OutputQuality(options), 100);
  options.quality = 1;
  EXPECT_EQ(OutputQuality(options), 1);
  // A parsed --quality reaches OutputQuality unchanged: 42 gives 42.
  EXPECT_EQ(OutputQuality(ParseOptions({"--quality=42", "http://127.0.0.1/", "1", "1", "a.jpg"})),
            42);
}

}  // namespace
}  // namespace vornesk
