// End to end: what the page is made to believe (a device, a language, a
// time zone), and the images made for it (WebP, a transparent background,
// no scroll bars), checked as the page and the server see it and in the
// pixels, with libwebp's and libpng's own decoders.
#include <gtest/gtest.h>
#include <png.h>
#include <webp/decode.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>
#include <mutex>
#include <sstream>

#include "tests/support/CaptureFixture.h"
#include "tests/support/Images.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestServer.h"

namespace vornesk::testing {
namespace {

// A page that logs what it sees of itself as one JSON object.
const char* const kSelfReport = R"(<!DOCTYPE html>
<meta name="viewport" content="width=device-width">
<body style="margin: 0"><script>
console.log(JSON.stringify({
  width: innerWidth, height: innerHeight, ratio: devicePixelRatio,
  coarse: matchMedia('(pointer: coarse)').matches, agent: navigator.userAgent,
  language: navigator.language, languages: navigator.languages,
  locale: Intl.DateTimeFormat().resolvedOptions().locale,
  zone: Intl.DateTimeFormat().resolvedOptions().timeZone}));
</script></body>)";

// What the page logged of itself.
QJsonObject SelfReport(const std::string& err) {
  // Only the first line that carries the marker is read, so the page must log its report before
  // anything else. The object comes back empty when the marker is missing or the text after it is
  // not a JSON object.
  const std::string marker = "vornesk: console: ";
  const auto at = err.find(marker);
  if (at == std::string::npos) return {};
  // The length runs from just past the marker to the next newline. For "ab" + marker + "{}\n", at
  // is 2 and the JSON starts at 20 with length 2. With no newline, find gives npos, and substr
  // clamps the huge length to the end of the string.
  const std::string line = err.substr(at + marker.size(), err.find('\n', at) - at - marker.size());
  return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
}

// Reads the whole file as one string of bytes, so that a PNG header byte can be indexed and a WebP
// file handed to libwebp as it is.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The values the device is expected to give the page. `agent` only has to appear somewhere in
// navigator.userAgent.
struct DeviceCase {
  const char* device;
  int width, height;  // the viewport the page sees
  double ratio;
  bool coarse;
  const char* agent;  // a part of the user agent
};

// The size is given as "auto" "auto", so the device alone sets the viewport. The image is the
// viewport in device pixels: the iPhone 15's 393 x 852 at ratio 3 is 1179 x 2556. Every ratio here
// is whole, so the truncating cast is exact.
TEST_F(Capture, ADeviceIsWhatThePageSeesAndTheImageIsItsViewportTimesItsScale) {
  const std::string page = "file://" + Page("self.html", kSelfReport);
  for (const DeviceCase& c : std::initializer_list<DeviceCase>{
           {"iPhone 15", 393, 852, 3, true, "iPhone"},
           {"ipad-air", 820, 1180, 2, true, "Safari"},
           {"Desktop HiDPI 1440x900", 1440, 900, 2, false, "Chrome"},
       }) {
    SCOPED_TRACE(c.device);
    const RunResult run = Run(
        {"--log-console", std::string("--device=") + c.device, page, "auto", "auto", Out("d.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // A failed report parses as an empty object, and every field then reads 0, false or "".
    const QJsonObject seen = SelfReport(run.err);
    EXPECT_EQ(seen.value("width").toInt(), c.width) << run.err;
    EXPECT_EQ(seen.value("height").toInt(), c.height);
    EXPECT_DOUBLE_EQ(seen.value("ratio").toDouble(), c.ratio);
    EXPECT_EQ(seen.value("coarse").toBool(), c.coarse);
    EXPECT_NE(seen.value("agent").toString().toStdString().find(c.agent), std::string::npos)
        << seen.value("agent").toString().toStdString();
    const RgbImage image = ReadPng(Out("d.png"));
    ASSERT_TRUE(image.valid);
    EXPECT_EQ(image.width, static_cast<int>(c.width * c.ratio));
    EXPECT_EQ(image.height, static_cast<int>(c.height * c.ratio));
  }
}

// The page is served over HTTP, not read from a file, because only a server receives the
// Accept-Language header that the browser sends.
TEST_F(Capture, TheLanguageAndTimeZoneAreThoseAskedFor) {
  // The server tells the page what Accept-Language it got.
  std::mutex mutex;
  std::string accepted;
  // `accepted` is written inside the handler and read after the run, so both accesses take the
  // mutex in case the handler runs on the server's own thread.
  LoopbackServer server([&](int connection) {
    const std::string request = server.ReadRequest(connection);
    const auto at = request.find("Accept-Language: ");
    if (at != std::string::npos) {
      std::lock_guard lock(mutex);
      // 17 is the length of "Accept-Language: ". The value runs to the end of its header line.
      accepted = request.substr(at + 17, request.find("\r\n", at) - at - 17);
    }
    const std::string body = kSelfReport;
    // Content-Length and Connection: close let the browser know where the body ends before the
    // socket is closed.
    server.SendAll(connection, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                   body);
    close(connection);
  });
  const RunResult run =
      Run({"--log-console", "--lang=de-DE", "--timezone=Asia/Tokyo",
           "http://127.0.0.1:" + std::to_string(server.Port()) + "/", "100", "100", Out("l.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const QJsonObject seen = SelfReport(run.err);
  EXPECT_EQ(seen.value("language").toString(), "de-DE") << run.err;
  // The browser is expected to add the base language "de" after the one asked for.
  EXPECT_EQ(seen.value("languages").toVariant().toStringList(), (QStringList{"de-DE", "de"}));
  EXPECT_EQ(seen.value("locale").toString(), "de-DE");
  EXPECT_EQ(seen.value("zone").toString(), "Asia/Tokyo");
  std::lock_guard lock(mutex);
  // Both languages are expected in the request header too, with the base language weighted lower.
  EXPECT_EQ(accepted, "de-DE,de;q=0.9");
}

// A page of noise (which does not compress) with an opaque square on a
// transparent background when asked for one.
const char* const kNoisePage = R"(<!DOCTYPE html>
<body style="margin: 0"><canvas id="c"></canvas><script>
const c = document.getElementById('c'); c.width = innerWidth; c.height = innerHeight;
c.style.display = 'block';
const g = c.getContext('2d'); const d = g.createImageData(c.width, c.height);
let s = 2463534242;
for (let i = 0; i < d.data.length; i += 4) {
  s ^= s << 13; s >>>= 0; s ^= s >>> 17; s ^= s << 5; s >>>= 0;
  d.data[i] = s & 255; d.data[i + 1] = (s >>> 8) & 255; d.data[i + 2] = (s >>> 16) & 255;
  d.data[i + 3] = 255;
}
g.putImageData(d, 0, 0);
</script></body>)";

// Pixels row by row, 4 bytes each (R, G, B, A), so 200 x 120 is 96000 bytes.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// libwebp allocates the decoded buffer. It is copied into the vector and then released with
// WebPFree. A failed decode gives 0 x 0 and no pixels, so the callers' size checks fail first.
Decoded DecodeWebp(const std::string& file) {
  Decoded image;
  std::uint8_t* pixels = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(file.data()),
                                        file.size(), &image.width, &image.height);
  if (pixels == nullptr) return {};
  image.rgba.assign(pixels, pixels + static_cast<std::size_t>(image.width) * image.height * 4);
  WebPFree(pixels);
  return image;
}

// A page of smooth colour and some text, of the kind a lossy coder is made
// for.
const char* const kGradientPage =
    "<body style='margin: 0; height: 100vh; background: radial-gradient(circle at 30% 40%,"
    " rgb(250, 200, 30), rgb(20, 40, 160) 60%, rgb(10, 120, 40))'>"
    "<p style='margin: 0; font: 30px serif; color: white'>A picture</p></body>";

// The noise page checks exactness: a WebP without --quality must decode to the very pixels of the
// PNG of the same page. The smooth page checks the lossy path: at quality 80 the file must be
// smaller than the default WebP and stay close to the PNG.
TEST_F(Capture, WebPIsThePagesPixelsLosslessAndSmallerBelowQuality100) {
  const std::string page = "file://" + Page("noise.html", kNoisePage);
  const std::string smooth = "file://" + Page("smooth.html", kGradientPage);
  ASSERT_EQ(Run({page, "200", "120", Out("exact.png")}).exitCode, 0);
  ASSERT_EQ(Run({smooth, "200", "120", Out("smooth.png")}).exitCode, 0);
  const RunResult lossless = Run({"--format=webp", page, "200", "120", Out("exact.webp")});
  ASSERT_EQ(lossless.exitCode, 0) << lossless.err;
  ASSERT_EQ(Run({"--format=webp", smooth, "200", "120", Out("smooth.webp")}).exitCode, 0);
  const RunResult lossy =
      Run({"--format=webp", "--quality=80", smooth, "200", "120", Out("lossy.webp")});
  ASSERT_EQ(lossy.exitCode, 0) << lossy.err;
  const RgbImage reference = ReadPng(Out("exact.png"));
  const RgbImage smoothReference = ReadPng(Out("smooth.png"));
  ASSERT_TRUE(reference.valid && smoothReference.valid);
  const Decoded exact = DecodeWebp(ReadFile(Out("exact.webp")));
  const Decoded near = DecodeWebp(ReadFile(Out("lossy.webp")));
  ASSERT_EQ(exact.width, 200);
  ASSERT_EQ(exact.height, 120);
  ASSERT_EQ(near.width, 200);
  ASSERT_EQ(near.height, 120);
  double error = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 200; ++x)
      for (int channel = 0; channel < 3; ++channel) {
        // For x = 1, y = 0 and channel 2 the index is 6. The alpha byte (+3) is never compared.
        const std::size_t at = (static_cast<std::size_t>(y) * 200 + x) * 4 + channel;
        ASSERT_EQ(exact.rgba[at], reference.At(x, y)[channel]) << x << ", " << y;
        // The uint8_t values promote to int, so the difference can be negative and std::abs gives
        // its size.
        error += std::abs(near.rgba[at] - smoothReference.At(x, y)[channel]);
      }
  EXPECT_LT(std::filesystem::file_size(Out("lossy.webp")),
            std::filesystem::file_size(Out("smooth.webp")));
  // The mean absolute error per colour sample, over 200 * 120 * 3 = 72000 samples, must be below
  // 4.
  EXPECT_LT(error / (200.0 * 120 * 3), 4.0);
}

// A transparent page with an opaque blue square at (10, 10), 20 pixels a
// side.
const char* const kSquarePage =
    "<body style='margin: 0'><div style='position: absolute; left: 10px; top: 10px; width: 20px;"
    " height: 20px; background: rgb(0, 0, 255)'></div></body>";

// The square covers x and y from 10 to 29 inclusive. Only alpha is checked everywhere; inside,
// blue must also be full. Red and green are not checked.
void ExpectSquareOnNothing(const Decoded& image) {
  ASSERT_EQ(image.width, 50);
  ASSERT_EQ(image.height, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) {
      const bool inside = x >= 10 && x < 30 && y >= 10 && y < 30;
      const std::uint8_t* pixel = &image.rgba[(static_cast<std::size_t>(y) * 50 + x) * 4];
      ASSERT_EQ(pixel[3], inside ? 255 : 0) << x << ", " << y;
      if (inside) {
        ASSERT_EQ(pixel[2], 255) << x << ", " << y;
      }
    }
}

TEST_F(Capture, WithoutABackgroundThePngAndTheWebPKeepTheTransparency) {
  const std::string page = "file://" + Page("square.html", kSquarePage);
  const RunResult png = Run({"--omit-background", page, "50", "40", Out("square.png")});
  ASSERT_EQ(png.exitCode, 0) << png.err;
  const std::string file = ReadFile(Out("square.png"));
  // A PNG's byte 25 is the IHDR colour type, after the 8-byte signature, the chunk length and
  // type, width, height and bit depth. A 6 means RGB with alpha.
  EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(file[25])), 6) << "colour type";
  const DecodedImage decoded =
      DecodeWithLibpng(std::vector<std::uint8_t>(file.begin(), file.end()));
  // The libpng result is repacked into a Decoded, so that both formats go through one check.
  ExpectSquareOnNothing(
      {static_cast<int>(decoded.width), static_cast<int>(decoded.height), decoded.rgba});
  const RunResult webp =
      Run({"--omit-background", "--format=webp", page, "50", "40", Out("square.webp")});
  ASSERT_EQ(webp.exitCode, 0) << webp.err;
  ExpectSquareOnNothing(DecodeWebp(ReadFile(Out("square.webp"))));
  // Without the option the page is white behind the square, as ever.
  ASSERT_EQ(Run({page, "50", "40", Out("white.png")}).exitCode, 0);
  // A colour type of 2 is RGB with no alpha, and (1, 1) lies outside the square, so it must be
  // white.
  EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(ReadFile(Out("white.png"))[25])), 2);
  EXPECT_EQ(ReadPng(Out("white.png")).At(1, 1)[0], 255);
}

TEST_F(Capture, NoScrollbarsHidesTheScrollBarsOfInnerElementsToo) {
  // A sidebar and a code block that scroll, green under their bars.
  const std::string page = "file://" + Page("bars.html", R"x(<body style="margin: 0">
<div style="position: absolute; left: 0; top: 0; width: 100px; height: 100px; overflow: scroll;
  background: rgb(0, 160, 0)"><div style="width: 500px; height: 500px"></div></div>
<pre style="position: absolute; left: 110px; top: 0; width: 80px; margin: 0; overflow-x: auto;
  background: rgb(0, 160, 0); color: rgb(0, 160, 0); font: 40px monospace">a_long_line_of_code</pre>
</body>)x");
  ASSERT_EQ(Run({page, "200", "120", Out("bars.png")}).exitCode, 0);
  const RunResult run = Run({"--no-scrollbars", page, "200", "120", Out("none.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const RgbImage bars = ReadPng(Out("bars.png"));
  const RgbImage none = ReadPng(Out("none.png"));
  ASSERT_TRUE(bars.valid && none.valid);
  // The page is white and green alone: any other pixel is a scroll bar's.
  const auto barPixels = [](const RgbImage& image) {
    int count = 0;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        const std::uint8_t* pixel = image.At(x, y);
        const bool white = pixel[0] == 255 && pixel[1] == 255 && pixel[2] == 255;
        // The text, green on green, comes out a shade off here and there.
        const bool green = pixel[0] == 0 && std::abs(pixel[1] - 160) <= 2 && pixel[2] == 0;
        count += !white && !green;
      }
    return count;
  };
  // The baseline must show bars, or a zero count with the option would prove nothing.
  EXPECT_GT(barPixels(bars), 1000) << "the inner scroll bars are kept without the option";
  EXPECT_EQ(barPixels(none), 0);
}

TEST_F(Capture, APageThatLogsWithoutEndIsReportedWithinBoundsWithItsError) {
  const std::string page = "file://" + Page("chatty.html", R"(<body><script>
for (let i = 0; i < 10000; ++i) console.log('line ' + i + '\n\tand more');
throw new Error('the last straw');
</script></body>)");
  // The page throws after logging, yet the capture must still succeed with exit code 0.
  const RunResult run = Run({"--log-console", "--json", page, "50", "50", Out("chatty.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::istringstream lines(run.err);
  int count = 0;
  // `count` grows in the loop's increment, so it ends equal to the number of stderr lines, each of
  // which must carry the console prefix.
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(line.starts_with("vornesk: console: ")) << line;
    // Each line stays within a bound and the total stays within 200 lines, though the page logs
    // 10000 messages.
    EXPECT_LE(line.size(), 1100u);
  }
  EXPECT_LE(count, 200);
  // The message's own newline and tab come out as the two-character escapes \n and \t. An actual
  // newline would have split it into a line without the prefix.
  EXPECT_NE(run.err.find("vornesk: console: line 0\\n\\tand more\n"), std::string::npos);
  // The uncaught error is still reported after the flood, and the dropped messages are announced.
  EXPECT_NE(run.err.find("uncaught Error: the last straw"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("more console messages were dropped"), std::string::npos);
  // The result line carries the same lines.
  const QJsonObject result = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
  const QStringList console = result.value("console").toVariant().toStringList();
  EXPECT_EQ(console.size(), count);
  EXPECT_TRUE(console.join("\n").contains("the last straw"));
}

}  // namespace
}  // namespace vornesk::testing
