// The image is exactly what the page shows at the size asked for: the page
// lays out in a viewport of WIDTH x HEIGHT, the view is captured where it is
// scrolled to, the whole page keeps its viewport while it is drawn, and an
// element is its own border box wherever it stands.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/CaptureFixture.h"
#include "tests/support/Images.h"
#include "tests/support/TestServer.h"

namespace vornesk::testing {
namespace {

// A document of `width` x `height` CSS pixels whose every device pixel's
// colour is its own position in the document: red the low byte of x, green
// the low byte of y, blue the high bytes of both mixed, so that a strip
// shifted by a tile or a screen cannot pass for the right one. `extra` is
// put on top of it, and `script` runs after it is drawn.
std::string CoordinatePage(int width, int height, const std::string& extra = "",
                           const std::string& script = "") {
  return R"(<!DOCTYPE html>
<html><head><style>
html, body { margin: 0 }
canvas { position: absolute; left: 0 }
</style></head>
<body>)" +
         extra +
         R"(<script>
const ratio = devicePixelRatio;
const w = Math.round()" +
         std::to_string(width) + R"( * ratio), h = Math.round()" + std::to_string(height) +
         R"( * ratio);
const band = 3840;
for (let top = 0; top < h; top += band) {
  const rows = Math.min(band, h - top);
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = rows;
  canvas.style.width = w / ratio + 'px';
  canvas.style.height = rows / ratio + 'px';
  canvas.style.top = top / ratio + 'px';
  canvas.style.zIndex = -1;
  document.body.prepend(canvas);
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
)" + script +
         R"(
</script></body></html>
)";
}

// Whether every pixel of `image` is the document's device pixel (left + x,
// top + y).
::testing::AssertionResult ShowsTheDocumentAt(const RgbImage& image, int width, int height,
                                              int left, int top) {
  if (!image.valid) return ::testing::AssertionFailure() << "the image cannot be read";
  if (image.width != width || image.height != height)
    return ::testing::AssertionFailure() << "the image is " << image.width << " x " << image.height
                                         << ", not " << width << " x " << height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int px = left + x, py = top + y;
      const std::uint8_t* pixel = image.At(x, y);
      const int blue = ((px >> 8) + 17 * (py >> 8)) & 255;
      if (pixel[0] != (px & 255) || pixel[1] != (py & 255) || pixel[2] != blue)
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") is " << int(pixel[0]) << "," << int(pixel[1])
               << "," << int(pixel[2]) << ", the document's (" << px << ", " << py << ") is "
               << (px & 255) << "," << (py & 255) << "," << blue;
    }
  return ::testing::AssertionSuccess();
}

RgbImage ReadImage(const std::string& path) {
  return path.ends_with(".png") ? ReadPng(path) : ReadBmp(path);
}

// What the viewport shows, scrolled or not.
struct ViewCase {
  const char* name;
  int width, height;                  // asked for
  int documentWidth, documentHeight;  // the page's own size
  std::string script;                 // run once the page is drawn
  std::string fragment;               // of the address
  int scrollX, scrollY;               // where the view then stands
};

void PrintTo(const ViewCase& c, std::ostream* out) {
  *out << c.name;
}

// An element to scroll to with a fragment, 2500 CSS pixels down.
const char* const kAnchor = "<div id='further' style='position: absolute; top: 2500px'></div>";

class ViewCapture : public Capture,
                    public ::testing::WithParamInterface<std::tuple<ViewCase, const char*>> {};

TEST_P(ViewCapture, IsThePixelsTheViewportShows) {
  const auto& [c, extension] = GetParam();
  const std::string page =
      Page("page.html", CoordinatePage(c.documentWidth, c.documentHeight, kAnchor, c.script));
  const std::string output = Out(std::string("shot") + extension);
  const RunResult run = Run(
      {"file://" + page + c.fragment, std::to_string(c.width), std::to_string(c.height), output});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(ShowsTheDocumentAt(ReadImage(output), c.width, c.height, c.scrollX, c.scrollY));
}

INSTANTIATE_TEST_SUITE_P(
    Views, ViewCapture,
    ::testing::Combine(
        ::testing::Values(
            ViewCase{"OnePixel", 1, 1, 1, 1, "", "", 0, 0},
            ViewCase{"SevenByThree", 7, 3, 7, 3, "", "", 0, 0},
            ViewCase{"OddSize", 333, 277, 333, 277, "", "", 0, 0},
            ViewCase{"Default", 1024, 768, 1024, 768, "", "", 0, 0},
            // Taller than the engine draws at once: in tiles.
            ViewCase{"Tiled", 300, 5000, 300, 5000, "", "", 0, 0},
            ViewCase{"ScrolledBy30", 333, 277, 333, 3000, "scrollTo(0, 30)", "", 0, 30},
            ViewCase{"ScrolledBy3000", 333, 277, 333, 4000, "scrollTo(0, 3000)", "", 0, 3000},
            ViewCase{"ScrolledSideways", 333, 277, 2000, 277, "scrollTo(500, 0)", "", 500, 0},
            ViewCase{"Fragment", 333, 277, 333, 4000, "", "#further", 0, 2500},
            ViewCase{"TiledAndScrolled", 300, 5000, 300, 9000, "scrollTo(0, 3000)", "", 0, 3000}),
        ::testing::Values(".png", ".bmp")),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + (std::get<1>(info.param) + 1);
    });

TEST_F(Capture, ThePageLaysOutAtTheSizeAskedFor) {
  // Green only when the page's own view of its size is the size asked for,
  // including the media query a tablet layout hangs on.
  const std::string page = Page("breakpoint.html", R"(<!DOCTYPE html>
<style>
html, body { margin: 0; height: 100% }
body { background: rgb(200, 0, 0) }
@media (max-width: 768px) { body.right { background: rgb(0, 160, 0) } }
</style>
<body><script>
if (innerWidth === 768 && innerHeight === 400 && screen.width === 768 && screen.height === 400 &&
    document.documentElement.clientWidth === 768)
  document.body.className = 'right';
</script></body>)");
  const RunResult run = Run({"file://" + page, "768", "400", Out("shot.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const RgbImage image = ReadPng(Out("shot.png"));
  ASSERT_TRUE(image.valid);
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {767, 399}, {384, 200}}) {
    const std::uint8_t* pixel = image.At(x, y);
    EXPECT_EQ((std::array<int, 3>{pixel[0], pixel[1], pixel[2]}), (std::array<int, 3>{0, 160, 0}))
        << x << ", " << y;
  }
}

// A landing page: a hero as tall as the viewport, content, a footer, and a
// header fixed to the top of the viewport.
const char* const kLandingPage = R"(<!DOCTYPE html>
<style>
html, body { margin: 0 }
header { position: fixed; top: 0; left: 0; right: 0; height: 20px; background: rgb(0, 0, 0) }
.hero { height: 100vh; background: rgb(200, 0, 0) }
.content { height: 1500px; background: rgb(0, 160, 0) }
footer { height: 100px; background: rgb(0, 0, 200) }
</style>
<body><header></header><div class="hero"></div><div class="content"></div><footer></footer>
</body>)";

TEST_F(Capture, AWholePageKeepsItsViewport) {
  const std::string page = Page("landing.html", kLandingPage);
  const RunResult run = Run({"--full-page", "file://" + page, "800", "600", Out("whole.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const RgbImage image = ReadPng(Out("whole.png"));
  ASSERT_TRUE(image.valid);
  ASSERT_EQ(image.width, 800);
  ASSERT_EQ(image.height, 2200);
  // The hero is as tall as the viewport, not the page; the fixed header is
  // there once, at the top.
  const auto colour = [&image](int y) {
    const std::uint8_t* pixel = image.At(400, y);
    return std::array<int, 3>{pixel[0], pixel[1], pixel[2]};
  };
  for (const auto& [y, expected] : std::vector<std::pair<int, std::array<int, 3>>>{
           {0, {0, 0, 0}},
           {19, {0, 0, 0}},
           {20, {200, 0, 0}},
           {599, {200, 0, 0}},
           {600, {0, 160, 0}},
           {2099, {0, 160, 0}},
           {2100, {0, 0, 200}},
           {2199, {0, 0, 200}},
       })
    EXPECT_EQ(colour(y), expected) << "row " << y;
}

TEST_F(Capture, AWholePageTallerThanTheLargestImageIsCutThereWithAWarning) {
  const std::string page = Page("tall.html", CoordinatePage(10, 70000));
  const RunResult run = Run({"--full-page", "file://" + page, "10", "10", Out("tall.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err,
            "vornesk: warning: the whole page would be 70000 pixels tall, more than the largest "
            "image; capturing its top 65500 pixels\n");
  EXPECT_TRUE(ShowsTheDocumentAt(ReadPng(Out("tall.png")), 10, 65500, 0, 0));
}

// An element of --selector, transparent over the document, so that its
// pixels are the document's own.
struct ElementCase {
  const char* name;
  int documentWidth, documentHeight;
  std::string element;  // the markup of #e (and what holds it)
  std::string script;
  int left, top, width, height;  // its border box in the document, rounded out
};

void PrintTo(const ElementCase& c, std::ostream* out) {
  *out << c.name;
}

std::string Positioned(const std::string& left, const std::string& top, const std::string& width,
                       const std::string& height) {
  return "<div id='e' style='position: absolute; left: " + left + "px; top: " + top +
         "px; width: " + width + "px; height: " + height + "px'></div>";
}

class ElementCapture
    : public Capture,
      public ::testing::WithParamInterface<std::tuple<ElementCase, const char*, int>> {};

TEST_P(ElementCapture, IsTheElementsBorderBoxExactly) {
  const auto& [c, extension, scale] = GetParam();
  const std::string page =
      Page("page.html", CoordinatePage(c.documentWidth, c.documentHeight, c.element, c.script));
  const std::string output = Out(std::string("element") + extension);
  const RunResult run = Run({"--selector=#e", "--scale=" + std::to_string(scale), "file://" + page,
                             "800", "600", output});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(ShowsTheDocumentAt(ReadImage(output), c.width * scale, c.height * scale,
                                 c.left * scale, c.top * scale));
}

INSTANTIATE_TEST_SUITE_P(
    Elements, ElementCapture,
    ::testing::Combine(
        ::testing::Values(
            ElementCase{"AtTheCorner", 800, 600, Positioned("0", "0", "120", "80"), "", 0, 0, 120,
                        80},
            ElementCase{"OnePixelIn", 800, 600, Positioned("1", "180", "120", "80"), "", 1, 180,
                        120, 80},
            ElementCase{"AtTheLeftEdge", 800, 600, Positioned("0", "180", "120", "80"), "", 0, 180,
                        120, 80},
            ElementCase{"TwoPixelsIn", 800, 600, Positioned("2", "180", "120", "80"), "", 2, 180,
                        120, 80},
            ElementCase{"BelowTheFold", 800, 2000, Positioned("37", "1500", "120", "80"), "", 37,
                        1500, 120, 80},
            ElementCase{"PartlyLeftOfThePage", 800, 600, Positioned("-50", "20", "120", "80"), "",
                        0, 20, 70, 80},
            ElementCase{"WiderThanTheView", 3000, 600, Positioned("0", "100", "3000", "50"), "", 0,
                        100, 3000, 50},
            ElementCase{"TallerThanTheEngineDraws", 800, 5200, Positioned("0", "100", "50", "5000"),
                        "", 0, 100, 50, 5000},
            ElementCase{"InAScrolledContainer", 800, 1000,
                        "<div id='box' style='position: absolute; left: 200px; top: 300px;"
                        " width: 400px; height: 300px; overflow: hidden'>"
                        "<div style='height: 150px'></div>"
                        "<div id='e' style='margin-left: 10px; width: 120px; height: 50px'></div>"
                        "<div style='height: 1000px'></div></div>",
                        "document.getElementById('box').scrollTop = 100", 210, 350, 120, 50},
            ElementCase{"AtFractionalPixels", 800, 600, Positioned("10.5", "20.25", "100.5", "30"),
                        "", 10, 20, 101, 31}),
        ::testing::Values(".png", ".bmp"), ::testing::Values(1, 2)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + (std::get<1>(info.param) + 1) +
             "_x" + std::to_string(std::get<2>(info.param));
    });

TEST_F(Capture, AnElementWithoutABoxIsAnErrorAndNoFile) {
  struct Case {
    const char* name;
    std::string element;
    std::string message;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"zero size", Positioned("10", "10", "0", "0"),
            "vornesk: The element matching #e has no size to capture.\n"},
           {"not displayed",
            "<div id='e' style='display: none; width: 100px; height: 100px'></div>",
            "vornesk: The element matching #e has no size to capture.\n"},
           {"outside the page", Positioned("-500", "10", "100", "100"),
            "vornesk: The element matching #e lies outside the page.\n"},
       })
    for (const char* extension : {".png", ".jpg", ".bmp"}) {
      SCOPED_TRACE(std::string(c.name) + " " + extension);
      const std::string page = Page("page.html", CoordinatePage(300, 200, c.element));
      const RunResult run = Run({"--selector=#e", "file://" + page, "300", "200",
                                 Out(std::string("element") + extension)});
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err, c.message);
      EXPECT_TRUE(IsEmptyFolder(Work()));
    }
}

}  // namespace
}  // namespace vornesk::testing
