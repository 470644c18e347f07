// End to end: the installed program against pages served on 127.0.0.1 and
// against local files, checked through the files it writes, its messages,
// its exit status and what it leaves behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "tests/support/CaptureFixture.h"
#include "tests/support/Images.h"
#include "tests/support/Runner.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestServer.h"
#include "tests/support/Xvfb.h"

namespace vornesk::testing {
namespace {

namespace fs = std::filesystem;

// Every pixel's colour is its own position: red the low byte of x, green the
// low byte of y, blue the high nibbles of both. A shifted, scaled, mirrored
// or colour-managed picture cannot pass for it.
const char* const kCoordinatePage = R"(<!DOCTYPE html>
<html><head><style>html, body { margin: 0 } canvas { display: block }</style></head>
<body><canvas id="c"></canvas><script>
const canvas = document.getElementById('c');
const w = innerWidth, h = innerHeight;
canvas.width = w; canvas.height = h;
const context = canvas.getContext('2d');
const data = context.createImageData(w, h);
for (let y = 0; y < h; ++y)
  for (let x = 0; x < w; ++x) {
    const i = 4 * (y * w + x);
    data.data[i] = x & 255;
    data.data[i + 1] = y & 255;
    data.data[i + 2] = ((x >> 8) & 15) | (((y >> 8) & 15) << 4);
    data.data[i + 3] = 255;
  }
context.putImageData(data, 0, 0);
</script></body></html>
)";

// Mirrors the page's script for one pixel. For example, (300, 20) gives red 300 & 255 = 44, green
// 20, and blue (300 >> 8) & 15 = 1 ORed with ((20 >> 8) & 15) << 4 = 0, so {44, 20, 1}.
std::array<int, 3> CoordinateColour(int x, int y) {
  return {x & 255, y & 255, ((x >> 8) & 15) | (((y >> 8) & 15) << 4)};
}

// The ASSERT inside the loop ends this helper at the first wrong pixel, so a bad image yields one
// message rather than one per pixel. Size mismatches also stop it before any pixel is read out of
// range.
void ExpectCoordinates(const RgbImage& image, int width, int height) {
  ASSERT_TRUE(image.valid);
  ASSERT_EQ(image.width, width);
  ASSERT_EQ(image.height, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto expected = CoordinateColour(x, y);
      // The bytes are compared in red, green, blue order, the order in which the page's script
      // wrote them.
      const std::uint8_t* pixel = image.At(x, y);
      ASSERT_TRUE(pixel[0] == expected[0] && pixel[1] == expected[1] && pixel[2] == expected[2])
          << "pixel (" << x << ", " << y << ") is " << int(pixel[0]) << "," << int(pixel[1]) << ","
          << int(pixel[2]) << ", expected " << expected[0] << "," << expected[1] << ","
          << expected[2];
    }
}

// Picks the reader from the exact text after the last dot, so only lowercase ".png" and ".jpg"
// avoid the BMP reader. The path must contain a dot, since substr from npos throws
// std::out_of_range.
RgbImage ReadImage(const std::string& path) {
  const std::string extension = path.substr(path.rfind('.'));
  if (extension == ".png") return ReadPng(path);
  if (extension == ".jpg") return ReadJpeg(path);
  return ReadBmp(path);
}

// One size and output format for the pixel test; extension keeps its leading dot because it is
// appended straight to the file name.
struct SizeCase {
  int width;
  int height;
  const char* extension;
};

// Googletest calls this to name the parameter in failure output; without it the struct would be
// printed as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* out) {
  *out << c.width << " x " << c.height << " " << c.extension;
}

class PixelExactness : public Capture, public ::testing::WithParamInterface<SizeCase> {};

// Stdout must stay empty on success, and every pixel must match its coordinate colour at the exact
// requested size.
TEST_P(PixelExactness, EveryPixelComesFromItsPlaceInThePage) {
  const SizeCase& c = GetParam();
  const std::string page = Page("coordinates.html", kCoordinatePage);
  const std::string output = Out(std::string("shot") + c.extension);
  const RunResult run =
      Run({"file://" + page, std::to_string(c.width), std::to_string(c.height), output});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "");
  ExpectCoordinates(ReadImage(output), c.width, c.height);
}

// Two formats times three sizes gives six cases. 1 x 1 is the smallest image; widths 333 and 640
// and height 301 pass 255, so the high nibbles in blue become non-zero (for example, x = 639 gives
// (639 >> 8) & 15 = 2).
std::vector<SizeCase> ExactCases() {
  std::vector<SizeCase> cases;
  for (const char* extension : {".bmp", ".png"})
    for (const auto& [width, height] :
         std::vector<std::pair<int, int>>{{333, 77}, {1, 1}, {640, 301}})
      cases.push_back({width, height, extension});
  return cases;
}

// Test names may hold only letters, digits and underscores, so extension + 1 drops the dot: 333,
// 77, ".bmp" becomes "333x77_bmp".
INSTANTIATE_TEST_SUITE_P(Sizes, PixelExactness, ::testing::ValuesIn(ExactCases()),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height) + "_" +
                                  (info.param.extension + 1);
                         });

// JPEG is lossy, so this test bounds the error instead of demanding exact pixels. It checks the
// mean absolute error per channel over all pixels and the share of channels that are far off.
TEST_F(Capture, JpegDecodesToThePageWithinJpegError) {
  const std::string page = Page("coordinates.html", kCoordinatePage);
  const RunResult run = Run({"file://" + page, "333", "77", Out("shot.jpg")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const RgbImage image = ReadJpeg(Out("shot.jpg"));
  ASSERT_TRUE(image.valid);
  ASSERT_EQ(image.width, 333);
  ASSERT_EQ(image.height, 77);
  double totalError = 0;
  int largeErrors = 0;
  for (int y = 0; y < 77; ++y)
    for (int x = 0; x < 333; ++x) {
      const auto expected = CoordinateColour(x, y);
      for (int channel = 0; channel < 3; ++channel) {
        // The uint8 is promoted to int, so the difference may be negative before std::abs takes
        // its size.
        const int error = std::abs(image.At(x, y)[channel] - expected[channel]);
        totalError += error;
        // A channel counts as far off when it misses by more than 24 levels.
        if (error > 24) ++largeErrors;
      }
    }
  // Quality 100 is close everywhere but at the few sharp steps of the
  // pattern (where x or y wraps past 255).
  EXPECT_LT(totalError / (333.0 * 77 * 3), 2.0);
  // 333 * 77 * 3 = 76923 channels, so in integer division fewer than 769 may be far off, about 1
  // %.
  EXPECT_LT(largeErrors, 333 * 77 * 3 / 100);
}

TEST_F(Capture, OnlyAnAddressGivesA1024By768OutPngInTheCurrentFolder) {
  const std::string page = Page("coordinates.html", kCoordinatePage);
  const RunResult run = Run({page});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  ExpectCoordinates(ReadPng(Out("out.png")), 1024, 768);
}

// PNG alone refuses a zero size; the zero-size cases further down show that BMP and JPEG accept
// it. The refusal comes before any file is created, so Work stays empty.
TEST_F(Capture, APngWithoutPixelsIsRefusedAndNothingIsWritten) {
  const std::string page = Page("coordinates.html", kCoordinatePage);
  const RunResult run = Run({"file://" + page, "0", "48", Out("zero.png")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "vornesk: Cannot write a PNG image without pixels: its width or height is 0.\n");
  EXPECT_TRUE(IsEmptyFolder(Work()));
}

// ReadPng succeeding on "Shot.PnG" shows that the mixed-case extension still selected the PNG
// writer.
TEST_F(Capture, TheExtensionChoosesTheWriterInAnyLetterCase) {
  const std::string page = Page("coordinates.html", kCoordinatePage);
  const RunResult run = Run({"file://" + page, "33", "17", Out("Shot.PnG")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ExpectCoordinates(ReadPng(Out("Shot.PnG")), 33, 17);
}

// The red box appears only on the load event, and the blue SVG arrives 700 ms late. Both can be in
// the picture only if the capture waits for them.
TEST_F(Capture, ContentAddedOnLoadAndLateImagesAreInTheCapture) {
  TestServer server;
  server.Route("/page.html", {.body = R"x(<!DOCTYPE html>
<html><body style="margin: 0; background: #fff">
<img src="/late.svg" style="position: absolute; left: 100px; top: 0; width: 50px; height: 50px">
<script>
addEventListener('load', () => {
  const box = document.createElement('div');
  box.style.cssText = 'position: absolute; left: 0; top: 0; width: 50px; height: 50px; background: rgb(255, 0, 0)';
  document.body.appendChild(box);
});
</script></body></html>)x"});
  server.Route("/late.svg",
               {.contentType = "image/svg+xml",
                .body = R"x(<svg xmlns="http://www.w3.org/2000/svg" width="50" height="50">)x"
                        R"x(<rect width="50" height="50" fill="rgb(0,0,255)"/></svg>)x",
                .delay = std::chrono::milliseconds(700)});
  // The probes are (20, 20), inside the box at 0..50; (120, 20), inside the image at 100..150; and
  // (180, 80), outside both, where the white body shows.
  const RunResult run = Run({server.Url("/page.html"), "200", "100", Out("shot.bmp")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const RgbImage image = ReadBmp(Out("shot.bmp"));
  ASSERT_TRUE(image.valid);
  const std::uint8_t* box = image.At(20, 20);
  EXPECT_EQ((std::array<int, 3>{box[0], box[1], box[2]}), (std::array<int, 3>{255, 0, 0}));
  const std::uint8_t* picture = image.At(120, 20);
  EXPECT_EQ((std::array<int, 3>{picture[0], picture[1], picture[2]}),
            (std::array<int, 3>{0, 0, 255}));
  const std::uint8_t* blank = image.At(180, 80);
  EXPECT_EQ((std::array<int, 3>{blank[0], blank[1], blank[2]}),
            (std::array<int, 3>{255, 255, 255}));
}

TEST_F(Capture, APageLargerThanTheViewportShowsNoScrollBar) {
  // An address without a scheme: host and port get http:// in front.
  TestServer server;
  server.Route("/tall.html", {.body = R"x(<!DOCTYPE html>
<html><body style="margin: 0; background: rgb(0, 128, 0)">
<div style="width: 5000px; height: 5000px"></div></body></html>)x"});
  const RunResult run = Run(
      {"127.0.0.1:" + std::to_string(server.Port()) + "/tall.html", "300", "200", Out("shot.bmp")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const RgbImage image = ReadBmp(Out("shot.bmp"));
  ASSERT_TRUE(image.valid);
  // The body has margin 0 and is 5000 px in each direction, so any scroll bar would leave
  // non-green pixels along an edge.
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* pixel = image.At(x, y);
      ASSERT_TRUE(pixel[0] == 0 && pixel[1] == 128 && pixel[2] == 0)
          << "pixel (" << x << ", " << y << ") is not the page's green";
    }
}

TEST_F(Capture, ADocumentWithoutABodyIsCapturedAsItIs) {
  TestServer server;
  server.Route("/drawing.svg",
               {.contentType = "image/svg+xml",
                .body = R"x(<svg xmlns="http://www.w3.org/2000/svg" width="2000" height="2000">)x"
                        R"x(<rect width="2000" height="2000" fill="rgb(0,0,255)"/></svg>)x"});
  // The SVG is 2000 x 2000 in a 40 x 30 view, so it overflows. (5, 5) is away from the edges where
  // scroll bars would show.
  const RunResult run = Run({server.Url("/drawing.svg"), "40", "30", Out("shot.bmp")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const RgbImage image = ReadBmp(Out("shot.bmp"));
  ASSERT_TRUE(image.valid);
  // Its scroll bars stay, along the right and bottom edges.
  const std::uint8_t* pixel = image.At(5, 5);
  EXPECT_EQ((std::array<int, 3>{pixel[0], pixel[1], pixel[2]}), (std::array<int, 3>{0, 0, 255}));
}

TEST_F(Capture, ADownloadIsNoPage) {
  TestServer server;
  server.Route("/file.bin", {.contentType = "application/octet-stream", .body = "data"});
  const RunResult run = Run({server.Url("/file.bin"), "40", "30", Out("shot.bmp")});
  EXPECT_EQ(run.exitCode, 1);
  // The headless shell refuses downloads outright.
  EXPECT_EQ(run.err, "vornesk: net::ERR_ABORTED.\n");
  EXPECT_TRUE(IsEmptyFolder(Work()));
}

// "$320" is hex 3 * 256 + 2 * 16 = 800, and "0x258" is 512 + 80 + 8 = 600. The empty argument is
// skipped, so 800 and 600 become the size. "50px" falls back to the default width 1024 while " 40"
// is read as 40. A zero side still exits 0.
TEST_F(Capture, TheNumberRuleAndEmptyArgumentsHoldEndToEnd) {
  const std::string page = "file://" + Page("coordinates.html", kCoordinatePage);
  struct Case {
    std::vector<std::string> arguments;
    int width;
    int height;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{page, "$320", "0x258", "hex.bmp"}, 800, 600},
           {{page, "", "800", "600", "empty.bmp"}, 800, 600},
           {{page, "50px", " 40", "units.bmp"}, 1024, 40},
           {{page, "0", "3", "nocolumns.bmp"}, 0, 3},
           {{page, "5", "0", "norows.jpg"}, 5, 0},
       }) {
    const RunResult run = Run(c.arguments);
    const std::string output = Out(c.arguments.back());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    if (c.width == 0 || c.height == 0) {
      // An image without pixels is an empty BMP or JPEG file.
      EXPECT_EQ(fs::file_size(output), 0u);
      continue;
    }
    // Every case with pixels writes a .bmp, so ReadBmp fits all of them.
    const RgbImage image = ReadBmp(output);
    EXPECT_EQ(image.width, c.width) << c.arguments.back();
    EXPECT_EQ(image.height, c.height) << c.arguments.back();
  }
}

// The environment defaults to empty; entries given here override the defaults Run would add.
struct ErrorCase {
  const char* name;
  std::vector<std::string>
      arguments;        // {page}, {refused}, {missing}: addresses; {work}: the current folder
  std::string message;  // what standard error must hold exactly
  int exitCode;
  std::map<std::string, std::optional<std::string>> environment{};
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << c.name;
}

class Errors : public Capture, public ::testing::WithParamInterface<ErrorCase> {};

// Each error case must exit with its own code and print exactly its message. It must not touch any
// file already in Work.
TEST_P(Errors, WriteNothingAndSayWhy) {
  ErrorCase c = GetParam();
  const std::string page = "file://" + Page("plain.html", "<p>plain</p>");
  const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  const std::string missing = "file://" + (dir_.Path() / "pages" / "missing.html").string();
  // Replaces every occurrence of each placeholder, so a message may name an address or folder more
  // than once.
  auto substitute = [&](std::string text) {
    for (const auto& [key, value] :
         std::initializer_list<std::pair<std::string, std::string>>{{"{page}", page},
                                                                    {"{refused}", refused},
                                                                    {"{missing}", missing},
                                                                    {"{work}", Work().string()}}) {
      for (std::size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), value);
    }
    return text;
  };
  for (std::string& argument : c.arguments) argument = substitute(argument);
  c.message = substitute(c.message);
  // An older file at the output path survives a failed run.
  WriteFileBytes(Out("keep.bmp"), "older");

  RunOptions options;
  // Run adds HOME, TMPDIR and the display variables with emplace, which keeps keys already
  // present. That lets a case's VORNESK_BROWSER take effect instead of being cleared.
  options.environment = c.environment;
  const RunResult run = Run(c.arguments, options);
  // A timeout would also yield a failing exit code, so it is checked separately to keep a hang
  // from passing as an error.
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_EQ(run.err, c.message);
  EXPECT_EQ(run.out, "");
  std::vector<std::string> left;
  // Only keep.bmp may remain, which proves no output or partial file was created under any name.
  for (const auto& entry : fs::directory_iterator(Work())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"keep.bmp"});
  // Several cases use keep.bmp as their own output, so its bytes must be unchanged and not merely
  // present.
  EXPECT_EQ(ReadText(Out("keep.bmp")), "older");
}

// Running with no arguments prints this to standard error and exits 0, as the NoArguments case
// expects.
const std::string kUsage =
    "Please specify parameters, eg:\n\nvornesk https://example.org 1024 "
    "768\n\n"
    "Second and third parameters (width and height) are optional\n";
// Appended to every unsupported-format message after the offending extension.
const std::string kSupported = "\nSupported formats: .bmp, .png, .jpg\n";

// In the message, the extension runs from the last dot to the end and is lowercased, even past a
// slash: "shot.JPEG" gives ".jpeg" and "v1.0/shot" gives ".0/shot". "$FFFFFFFF" is read as a
// 32-bit -1. 2147483647 passes the sign check but exceeds the 65500 limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Errors,
    ::testing::Values(
        ErrorCase{"NoArguments", {}, kUsage, 0},
        ErrorCase{"UnsupportedExtension",
                  {"{page}", "64", "48", "shot.gif"},
                  "vornesk: Unsupported image format: .gif" + kSupported,
                  1},
        ErrorCase{"JpegSpelledOut",
                  {"{page}", "64", "48", "shot.JPEG"},
                  "vornesk: Unsupported image format: .jpeg" + kSupported,
                  1},
        ErrorCase{"NoExtension",
                  {"{page}", "64", "48", "shot"},
                  "vornesk: Unsupported image format: " + kSupported,
                  1},
        ErrorCase{"DotAfterSlash",
                  {"{page}", "64", "48", "v1.0/shot"},
                  "vornesk: Unsupported image format: .0/shot" + kSupported,
                  1},
        ErrorCase{"ConnectionRefused",
                  {"{refused}", "64", "48", "keep.bmp"},
                  "vornesk: net::ERR_CONNECTION_REFUSED.\n",
                  1},
        ErrorCase{"MissingFile",
                  {"{missing}", "64", "48", "keep.bmp"},
                  "vornesk: net::ERR_FILE_NOT_FOUND.\n",
                  1},
        ErrorCase{"MissingFolder",
                  {"{page}", "64", "48", "no/such/folder/shot.bmp"},
                  "vornesk: Cannot create file \"{work}/no/such/folder/shot.bmp\". "
                  "No such file or directory.\n",
                  1},
        ErrorCase{"NegativeWidth",
                  {"{page}", "-5", "48", "keep.bmp"},
                  "vornesk: Invalid image size -5 x 48: width and height cannot be negative.\n",
                  1},
        ErrorCase{"WidthThatOverflows",
                  {"{page}", "2147483647", "48", "keep.bmp"},
                  "vornesk: Image size 2147483647 x 48 is too large: the largest is 65500 x 65500 "
                  "pixels.\n",
                  1},
        ErrorCase{"HexMinusOne",
                  {"{page}", "64", "$FFFFFFFF", "keep.bmp"},
                  "vornesk: Invalid image size 64 x -1: width and height cannot be negative.\n",
                  1},
        ErrorCase{"NoBrowser",
                  {"{page}", "64", "48", "keep.bmp"},
                  "vornesk: The browser \"/nonexistent/chromium\" named by VORNESK_BROWSER was not "
                  "found or is not executable.\n",
                  1,
                  {{"VORNESK_BROWSER", "/nonexistent/chromium"}}},
        ErrorCase{"BrowserThatDies",
                  {"{page}", "64", "48", "keep.bmp"},
                  "vornesk: The browser ended unexpectedly.\n",
                  1,
                  {{"VORNESK_BROWSER", "/bin/true"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --version is the only output on standard output, and it writes no file.
TEST_F(Capture, TheVersionIsTheOnlyTextOnStandardOutput) {
  const RunResult run = Run({"--version"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "vornesk " VORNESK_VERSION "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(IsEmptyFolder(Work()));
}

// options.ignored hands the program SIGHUP and SIGINT already ignored. If the program reset them,
// either signal would end the run with a non-zero status.
TEST_F(Capture, ASignalIgnoredAtStartStaysIgnored) {
  TestServer server;
  Gate& held = server.Hold("/held.html", {.body = "<p>held</p>"});
  RunOptions options;
  options.ignored = {SIGHUP, SIGINT};
  // The signals come while the run waits for the page, which answers only
  // afterwards.
  options.whileRunning = [&](pid_t pid) {
    // Waiting for the request makes sure both signals land while the program is blocked on the
    // held page, not before it starts loading.
    EXPECT_TRUE(server.AwaitRequests("/held.html")) << "the page was never asked for";
    kill(pid, SIGHUP);
    kill(pid, SIGINT);
    held.Release();
  };
  // The relative "shot.bmp" resolves against Work, the current folder set by Run.
  const RunResult run = Run({server.Url("/held.html"), "64", "48", "shot.bmp"}, options);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(ReadBmp(Out("shot.bmp")).valid);
}

TEST_F(Capture, WithADisplayTheWindowClosesByItselfAfterTheCapture) {
  const std::string page = Page("coordinates.html", kCoordinatePage);
  RunOptions options;
  // These keys are set before Run, whose emplace calls do not replace them. DISPLAY stays ":0"
  // while the offscreen platform avoids needing a real server.
  options.environment["DISPLAY"] = ":0";
  options.environment["QT_QPA_PLATFORM"] = "offscreen";
  // A private runtime folder keeps Qt from creating its own under TMPDIR, which TearDown requires
  // to be empty.
  options.environment["XDG_RUNTIME_DIR"] = RuntimeFolder();
  const RunResult run = Run({"file://" + page, "90", "30", Out("shot.bmp")}, options);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ExpectCoordinates(ReadBmp(Out("shot.bmp")), 90, 30);
}

TEST_F(Capture, ADisplayThatCannotBeOpenedMeansNoWindow) {
  // The starting number depends on the test's pid; for example, pid 12345 gives 900 + 15 = 915.
  // The loop moves past any number whose X socket exists, so nothing can answer on the chosen
  // display.
  int number = 900 + static_cast<int>(getpid() % 90);
  while (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0) ++number;
  const std::string x = ":" + std::to_string(number);
  const std::string wayland = "wayland-" + std::to_string(number);
  const std::string runtime = RuntimeFolder();  // holds no compositor's socket
  const std::string page = "file://" + Page("coordinates.html", kCoordinatePage);
  struct Case {
    std::string display;  // as named in the warning
    std::map<std::string, std::optional<std::string>> environment;
  };
  // The three cases are X only, Wayland only, and both. When both are set, the warning names the X
  // display.
  for (const Case& c : std::initializer_list<Case>{
           {x, {{"DISPLAY", x}}},
           {wayland, {{"WAYLAND_DISPLAY", wayland}, {"XDG_RUNTIME_DIR", runtime}}},
           {x, {{"DISPLAY", x}, {"WAYLAND_DISPLAY", wayland}, {"XDG_RUNTIME_DIR", runtime}}},
       }) {
    // Labels each failure with the display of the case that produced it.
    SCOPED_TRACE(c.display);
    RunOptions options;
    options.environment = c.environment;
    const RunResult run = Run({page, "30", "20", Out("shot.bmp")}, options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "vornesk: warning: cannot open the display " + c.display +
                           "; going on without a window\n");
    ExpectCoordinates(ReadBmp(Out("shot.bmp")), 30, 20);
    // Removing the file means the next case's ReadBmp can only see its own run's output.
    fs::remove(Out("shot.bmp"));
  }
}

TEST_F(Capture, UnderARealXServerTheWindowComesAndGoes) {
  // The test is skipped rather than failed where no Xvfb binary exists.
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb server(0);
  const std::string page = Page("coordinates.html", kCoordinatePage);
  RunOptions options;
  options.environment["DISPLAY"] = server.Display();
  // Unsetting it stops the offscreen platform from being forced, so Qt uses the Xvfb display.
  options.environment["QT_QPA_PLATFORM"] = std::nullopt;
  options.environment["XDG_RUNTIME_DIR"] = RuntimeFolder();
  const RunResult run = Run({"file://" + page, "70", "20", Out("shot.bmp")}, options);
  // The X server is stopped as soon as the run ends, before the checks that may return early.
  server.Stop();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ExpectCoordinates(ReadBmp(Out("shot.bmp")), 70, 20);
}

}  // namespace
}  // namespace vornesk::testing
