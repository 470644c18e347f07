// Sizes beyond the viewport's own: the whole page, one element, high-density
// images and images larger than the engine's surface, each exact in every
// pixel; and the sizes that cannot be captured, refused with no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/CaptureFixture.h"
#include "tests/support/Images.h"

namespace vornesk::testing {
namespace {

// Every device pixel's colour is its own position: red the low byte of x,
// green the low byte of y, blue the high bytes of both mixed, so that a strip
// repeated or shifted by a tile's size cannot pass for the right one. The
// canvases are drawn at the device's own resolution, in bands the engine
// keeps sharp at every scale; the page is as tall as its address's fragment
// asks (CSS pixels), or the viewport.
const char* const kDevicePixelPage = R"(<!DOCTYPE html>
<html><head><style>html, body { margin: 0 } canvas { display: block }</style></head>
<body><script>
const ratio = devicePixelRatio;
const w = Math.round(innerWidth * ratio);
const h = Math.round((+location.hash.slice(1) || innerHeight) * ratio);
const band = 3840;
for (let top = 0; top < h; top += band) {
  const rows = Math.min(band, h - top);
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = rows;
  canvas.style.width = w / ratio + 'px';
  canvas.style.height = rows / ratio + 'px';
  document.body.appendChild(canvas);
  const context = canvas.getContext('2d');
  const data = context.createImageData(w, rows);
  for (let y = top; y < top + rows; ++y)
    for (let x = 0; x < w; ++x) {
      const i = 4 * ((y - top) * w + x);
      data.data[i] = x & 255;
      data.data[i + 1] = y & 255;
      data.data[i + 2] = ((x >> 8) + 17 * (y >> 8)) & 255;
      data.data[i + 3] = 255;
    }
  context.putImageData(data, 0, 0);
}
</script></body></html>
)";

// The same pattern on one element of 333 x 77 away from the page's corner,
// with other content around it.
const char* const kElementPage = R"(<!DOCTYPE html>
<html><head><style>
html, body { margin: 0; background: rgb(200, 0, 200) }
canvas { position: absolute; left: 101px; top: 57px; width: 333px; height: 77px }
div { height: 3000px }
</style></head>
<body><div></div><canvas id="target" width="333" height="77"></canvas><script>
const context = document.getElementById('target').getContext('2d');
const data = context.createImageData(333, 77);
for (let y = 0; y < 77; ++y)
  for (let x = 0; x < 333; ++x) {
    const i = 4 * (y * 333 + x);
    data.data[i] = x & 255;
    data.data[i + 1] = y & 255;
    data.data[i + 2] = ((x >> 8) + 17 * (y >> 8)) & 255;
    data.data[i + 3] = 255;
  }
context.putImageData(data, 0, 0);
scrollTo(0, 2000);
</script></body></html>
)";

// Whether every pixel of `image` is the page's pixel at the same place.
void ExpectDevicePixels(const RgbImage& image, int width, int height) {
  ASSERT_TRUE(image.valid);
  ASSERT_EQ(image.width, width);
  ASSERT_EQ(image.height, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int px = x, py = y;
      const std::uint8_t* pixel = image.At(x, y);
      const int blue = ((px >> 8) + 17 * (py >> 8)) & 255;
      ASSERT_TRUE(pixel[0] == (px & 255) && pixel[1] == (py & 255) && pixel[2] == blue)
          << "pixel (" << x << ", " << y << ") is " << int(pixel[0]) << "," << int(pixel[1]) << ","
          << int(pixel[2]) << ", expected " << (px & 255) << "," << (py & 255) << "," << blue;
    }
}

RgbImage ReadImage(const std::string& path) {
  return path.ends_with(".png") ? ReadPng(path) : ReadBmp(path);
}

struct ExactCase {
  const char* name;
  std::vector<std::string> options;
  const char* fragment;  // the page's height, when not the viewport's
  int width, height;     // asked for
  const char* output;
  int imageWidth, imageHeight;
};

void PrintTo(const ExactCase& c, std::ostream* out) {
  *out << c.name;
}

class ExactSize : public Capture, public ::testing::WithParamInterface<ExactCase> {};

TEST_P(ExactSize, EveryDevicePixelComesFromItsPlaceInThePage) {
  const ExactCase& c = GetParam();
  const std::string page = Page("pixels.html", kDevicePixelPage);
  std::vector<std::string> arguments = c.options;
  arguments.insert(arguments.end(), {"file://" + page + c.fragment, std::to_string(c.width),
                                     std::to_string(c.height), Out(c.output)});
  const RunResult run = Run(arguments);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ExpectDevicePixels(ReadImage(Out(c.output)), c.imageWidth, c.imageHeight);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ExactSize,
    ::testing::Values(
        // Device pixels, at the engine's own device scale.
        ExactCase{"Scale2", {"--scale=2"}, "", 640, 480, "double.png", 1280, 960},
        ExactCase{"ScaleHalf", {"--scale=0.5"}, "", 640, 480, "half.png", 320, 240},
        // Wider than the engine's surface once scaled: drawn in tiles, joined.
        ExactCase{"Scale1_5Tiled", {"--scale=1.5"}, "", 3000, 300, "one-half.png", 4500, 450},
        ExactCase{"FullPageScale2",
                  {"--full-page", "--scale=2"},
                  "#5000",
                  300,
                  200,
                  "full-double.png",
                  600,
                  10000}),
    [](const auto& info) { return std::string(info.param.name); });

// The same tiles, many more of them: these take their time in the pixels
// alone, which the cases above draw the same way (the CTest label slow).
INSTANTIATE_TEST_SUITE_P(
    Huge, ExactSize,
    ::testing::Values(
        // Wider and taller than the engine's surface: drawn in tiles, joined.
        ExactCase{"Wide", {}, "", 20000, 300, "wide.png", 20000, 300},
        ExactCase{"Tall", {}, "", 300, 40000, "tall.png", 300, 40000},
        ExactCase{"TallBmp", {}, "", 300, 17000, "tall.bmp", 300, 17000},
        // The page is 40000 CSS pixels tall, twice the viewport.
        ExactCase{"FullPage", {"--full-page"}, "#40000", 1000, 20000, "full.png", 1000, 40000},
        ExactCase{"Scale3Tiled", {"--scale=3"}, "", 1500, 1400, "triple.png", 4500, 4200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Capture, FullPageOfAShortPageKeepsTheViewportsHeight) {
  const std::string page = Page("pixels.html", kDevicePixelPage);
  const RunResult run = Run({"--full-page", "file://" + page + "#100", "200", "300", Out("s.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const RgbImage image = ReadPng(Out("s.png"));
  ASSERT_TRUE(image.valid);
  EXPECT_EQ(image.width, 200);
  EXPECT_EQ(image.height, 300);
  // Where the page ends, its background follows.
  EXPECT_EQ(image.At(5, 5)[0], 5);
  EXPECT_EQ(image.At(5, 299)[0], 255);
}

TEST_F(Capture, SelectorCapturesTheElementAtItsOwnSize) {
  const std::string page = Page("element.html", kElementPage);
  const RunResult run = Run({"--selector=#target", "file://" + page, "640", "480", Out("el.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ExpectDevicePixels(ReadPng(Out("el.png")), 333, 77);
}

TEST_F(Capture, SelectorAtScale2IsTheElementAtTwiceItsSize) {
  const std::string page = Page("element.html", kElementPage);
  const RunResult run =
      Run({"--selector=canvas", "--scale=2", "file://" + page, "640", "480", Out("el.bmp")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const RgbImage image = ReadBmp(Out("el.bmp"));
  ASSERT_TRUE(image.valid);
  EXPECT_EQ(image.width, 666);
  EXPECT_EQ(image.height, 154);
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> arguments;  // {page} stands for the page's address
  std::string err;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
  *out << c.name;
}

class RefusedSize : public Capture, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSize, EndsWithAClearErrorAndNoFile) {
  const RefusedCase& c = GetParam();
  const std::string page = Page("element.html", kElementPage);
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments)
    arguments.push_back(argument == "{page}" ? "file://" + page : argument);
  arguments.push_back(Out("none.png"));
  const RunResult run = Run(arguments);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(IsEmptyFolder(Work()));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RefusedSize,
    ::testing::Values(
        RefusedCase{"NoMatch",
                    {"--selector=#nothing", "{page}", "640", "480"},
                    "vornesk: No element matches #nothing.\n"},
        RefusedCase{"TooWide",
                    {"{page}", "65501", "10"},
                    "vornesk: Image size 65501 x 10 is too large: the largest is 65500 x 65500 "
                    "pixels.\n"},
        RefusedCase{"TooLargeOnceScaled",
                    {"--scale=2", "{page}", "40000", "10"},
                    "vornesk: Image size 80000 x 20 is too large: the largest is 65500 x 65500 "
                    "pixels.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vornesk::testing
