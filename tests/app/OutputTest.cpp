// End to end: the image on standard output, and the JPEG quality.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "tests/support/CaptureFixture.h"
#include "tests/support/Images.h"
#include "tests/support/Runner.h"
#include "tests/support/TestServer.h"

namespace vornesk::testing {
namespace {

namespace fs = std::filesystem;

// Smooth gradients and some text: a page a JPEG quality shows on.
const char* const kPicturePage = R"(<!DOCTYPE html>
<html><head><style>html, body { margin: 0 } canvas { display: block }</style></head>
<body><canvas id="c"></canvas><script>
const canvas = document.getElementById('c');
const w = innerWidth, h = innerHeight;
canvas.width = w; canvas.height = h;
const context = canvas.getContext('2d');
const gradient = context.createLinearGradient(0, 0, w, h);
gradient.addColorStop(0, 'rgb(30, 90, 200)');
gradient.addColorStop(0.5, 'rgb(240, 200, 60)');
gradient.addColorStop(1, 'rgb(40, 160, 80)');
context.fillStyle = gradient;
context.fillRect(0, 0, w, h);
context.fillStyle = 'rgb(20, 20, 20)';
context.font = '20px sans-serif';
for (let y = 30; y < h; y += 40) context.fillText('Vornesk quality ' + y, 10, y);
</script></body></html>
)";

// One flat colour, so every pixel of the image can be checked against it.
const char* const kColourPage =
    "<!DOCTYPE html><html><body style=\"margin: 0; background: rgb(12, 34, 56)\"></body></html>";

// read is the decoder for the case's format. tolerance is the distance allowed per channel: 0 for
// the lossless formats.
struct StandardOutputCase {
  const char* name;
  std::vector<std::string> options;
  RgbImage (*read)(const std::string&);
  int tolerance;  // JPEG's
};

class StandardOutput : public Capture, public ::testing::WithParamInterface<StandardOutputCase> {};

TEST_P(StandardOutput, TheImageIsAllThatStandardOutputGets) {
  const StandardOutputCase& c = GetParam();
  const std::string page = Page("page.html", kColourPage);
  std::vector<std::string> arguments = c.options;
  // The output "-" sends the image to standard output instead of a file.
  arguments.insert(arguments.end(), {"file://" + page, "40", "30", "-"});
  const RunResult run = Run(arguments);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Nothing may be written to the work folder, and standard error stays empty.
  EXPECT_TRUE(IsEmptyFolder(Work())) << "a file was written";

  // The bytes are saved only after the empty-folder check, because the readers take a path.
  const std::string saved = (dir_.Path() / "pages" / "stdout.image").string();
  WriteFileBytes(saved, run.out);
  const RgbImage image = c.read(saved);
  ASSERT_TRUE(image.valid);
  ASSERT_EQ(image.width, 40);
  ASSERT_EQ(image.height, 30);
  // The first pixel out of tolerance stops the test, so one bad image gives one message.
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* pixel = image.At(x, y);
      ASSERT_NEAR(pixel[0], 12, c.tolerance) << x << "," << y;
      ASSERT_NEAR(pixel[1], 34, c.tolerance) << x << "," << y;
      ASSERT_NEAR(pixel[2], 56, c.tolerance) << x << "," << y;
    }
}

// JPEG may drift 2 per channel at its default quality and 3 at quality 60; PNG and BMP must be
// exact.
INSTANTIATE_TEST_SUITE_P(
    Formats, StandardOutput,
    ::testing::Values(StandardOutputCase{"PngByDefault", {}, ReadPng, 0},
                      StandardOutputCase{"Png", {"--format=png"}, ReadPng, 0},
                      StandardOutputCase{"Jpeg", {"--format=jpg"}, ReadJpeg, 2},
                      StandardOutputCase{
                          "JpegAtQuality", {"--format=jpg", "--quality=60"}, ReadJpeg, 3},
                      StandardOutputCase{"Bmp", {"--format=bmp"}, ReadBmp, 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(Capture, AFailureLeavesStandardOutputEmpty) {
  // ClosedPort gives a port nothing listens on, so the connection is refused.
  const std::string address = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  const RunResult refused = Run({address, "40", "30", "-"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, "");
  // The browser's network error is passed on as the message, with the usual prefix and period.
  EXPECT_EQ(refused.err, "vornesk: net::ERR_CONNECTION_REFUSED.\n");

  // An image without pixels cannot be a PNG: refused before a byte is out.
  const std::string page = Page("page.html", kColourPage);
  // A width of 0 gives an image without pixels.
  const RunResult empty = Run({"file://" + page, "0", "30", "-"});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_EQ(empty.out, "");
  EXPECT_TRUE(IsEmptyFolder(Work()));
}

// Mean absolute difference per channel byte. It walks a's bytes, so b must be at least as large.
double MeanDifference(const RgbImage& a, const RgbImage& b) {
  double total = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) total += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
  return total / static_cast<double>(a.rgb.size());
}

TEST_F(Capture, ALowerJpegQualityGivesASmallerFileCloseToThePage) {
  const std::string page = Page("picture.html", kPicturePage);
  // The same page three ways: a PNG as the exact reference, a JPEG chosen by its .jpg name at the
  // default quality, and one at quality 80.
  for (const auto& [output, options] :
       std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"page.png", {}}, {"q100.jpg", {}}, {"q80.jpg", {"--quality=80"}}}) {
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"file://" + page, "400", "300", Out(output)});
    const RunResult run = Run(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  const auto q100 = fs::file_size(Out("q100.jpg"));
  const auto q80 = fs::file_size(Out("q80.jpg"));
  // Quality 80 must take less than half the bytes of the default.
  EXPECT_LT(q80 * 2, q100) << "quality 80: " << q80 << " bytes, quality 100: " << q100;

  const RgbImage exact = ReadPng(Out("page.png"));
  const RgbImage lossy = ReadJpeg(Out("q80.jpg"));
  ASSERT_TRUE(exact.valid);
  ASSERT_TRUE(lossy.valid);
  ASSERT_EQ(lossy.width, 400);
  ASSERT_EQ(lossy.height, 300);
  // The lossy image stays within 3 levels per channel on average of the exact one.
  EXPECT_LT(MeanDifference(exact, lossy), 3.0);
  // The quality changes the tables and nothing else: still a baseline JFIF
  // file with 2 x 2 luminance sampling.
  const std::string file = ReadText(Out("q80.jpg"));
  EXPECT_TRUE(file.starts_with("\xFF\xD8\xFF\xE0")) << "not JFIF";
  // 0xFF 0xC0 is the baseline start-of-frame marker; a progressive file would carry another.
  const auto frame = file.find("\xFF\xC0");
  ASSERT_NE(frame, std::string::npos) << "not baseline";
  // Offset 11 from the marker is the first component's sampling byte: 2 bytes of marker, 2 of
  // length, 1 of precision, 4 of height and width, 1 of component count and 1 of component id come
  // before it. Its 0x22 is 2 x 2.
  EXPECT_EQ(static_cast<unsigned char>(file[frame + 11]), 0x22);
}

}  // namespace
}  // namespace vornesk::testing
