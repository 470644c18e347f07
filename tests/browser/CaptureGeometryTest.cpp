// The spaces of a capture: what part of the document each image is drawn
// from, the frame of the render raster and its trim, and the sizes refused.
#include <gtest/gtest.h>

#include <vector>

#include "browser/CaptureGeometry.h"
#include "platform/Exceptions.h"
#include "tests/support/Raises.h"

namespace vornesk {
namespace {

// Every raster byte is cast to 8 bits, so coordinates past 255 wrap, for example x = 300 is stored
// as 44; the third byte, x ^ y, also changes if rows and columns were swapped.
TEST(TrimFrame, TakesTheImageOutOfTheRaster) {
  // Every raster pixel holds its own coordinates, so a shifted or mirrored
  // image cannot go unnoticed.
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{9, 7}, {337, 81}, {5, 5}}) {
    // Pixels are 4 bytes each, so pixel x of a row starts at byte 4 * x.
    TBitmap raster(width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        std::uint8_t* pixel = raster.ScanLine(y) + 4 * x;
        pixel[0] = static_cast<std::uint8_t>(x);
        pixel[1] = static_cast<std::uint8_t>(y);
        pixel[2] = static_cast<std::uint8_t>(x ^ y);
      }
    // The raster is moved in, so it is not read after this line.
    const TBitmap capture = TrimFrame(std::move(raster));
    // A frame of kFrame pixels is cut from each side, so each dimension loses 2 * kFrame.
    ASSERT_EQ(capture.Width(), width - 2 * kFrame);
    ASSERT_EQ(capture.Height(), height - 2 * kFrame);
    EXPECT_EQ(capture.BitsPerPixel(), 32);
    for (int y = 0; y < capture.Height(); ++y)
      for (int x = 0; x < capture.Width(); ++x) {
        const std::uint8_t* pixel = capture.ScanLine(y) + 4 * x;
        // Capture pixel x must come from raster column RasterPosition(x), the same mapping the
        // render used to place it.
        ASSERT_EQ(pixel[0], static_cast<std::uint8_t>(RasterPosition(x)));
        ASSERT_EQ(pixel[1], static_cast<std::uint8_t>(RasterPosition(y)));
        ASSERT_EQ(pixel[2], static_cast<std::uint8_t>(RasterPosition(x) ^ RasterPosition(y)));
      }
  }
  // A 4-wide raster has no column left after trimming; the height of 96 from 100 shows kFrame is
  // 2, so the width is 4 - 4 = 0 while the height still shrinks.
  EXPECT_TRUE(TrimFrame(TBitmap(4, 100)).Empty());
  EXPECT_EQ(TrimFrame(TBitmap(4, 100)).Height(), 96);
}

TEST(CheckImageSize, RefusesNegativeAndUnrenderableSizes) {
  // 0 x 0 passes and 65500 x 65500 is the largest size accepted; one more pixel on either side is
  // refused.
  EXPECT_NO_THROW(CheckImageSize(0, 0));
  EXPECT_NO_THROW(CheckImageSize(65500, 65500));
  // The sizes are 64-bit so that -2147483648 and 2147483647 reach the check as written; negatives
  // and oversizes on either axis both raise EOutOfResources.
  for (const auto& [width, height] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {-1, 768}, {1024, -1}, {65501, 10}, {10, 65501}, {2147483647, 768}, {-2147483648LL, 1}})
    EXPECT_THROW(CheckImageSize(width, height), EOutOfResources) << width << " x " << height;
  // The message repeats the size asked for and the largest one allowed.
  EXPECT_TRUE(testing::RaisesWithMessage<EOutOfResources>(
      [] { CheckImageSize(2147483647, 768); },
      "Image size 2147483647 x 768 is too large: the largest is 65500 x 65500 pixels"));
}

// A page of 800 x 600 scrolled to (0, 30), 3000 CSS pixels tall.
constexpr TPageView kScrolled{0, 30, 800, 600, 800, 3000};

// One area computed by the function under test, the one expected, and a name for the failure
// trace.
struct AreaCase {
  const char* name;
  TDrawArea area;  // found
  TDrawArea expected;
};

// Positions are compared as doubles, since they may be fractional like 7.5; sizes are compared as
// whole pixels.
void ExpectArea(const AreaCase& c) {
  SCOPED_TRACE(c.name);
  EXPECT_DOUBLE_EQ(c.area.left, c.expected.left);
  EXPECT_DOUBLE_EQ(c.area.top, c.expected.top);
  EXPECT_EQ(c.area.width, c.expected.width);
  EXPECT_EQ(c.area.height, c.expected.height);
  EXPECT_EQ(c.area.beyondViewport, c.expected.beyondViewport);
}

// The lambda unwraps the optional, so it is only used for boxes that do fall on the page.
TEST(CaptureAreas, AreTheDocumentsPixelsAskedFor) {
  const auto element = [](TBox box, double scale = 1, TPageView view = kScrolled) {
    return *ElementArea(box, view, scale);
  };
  // Worked examples: at scale 1.5, 333 x 77 becomes 500 x 116 from 499.5 x 115.5; the box
  // 10.5,40.25 of 100.5 x 20 ends at 111 x 60.25 and rounds out to 10,40 of 101 x 21; a box
  // starting at -50 keeps only its 50 pixels from 0; beyondViewport is set when any part lies
  // outside the view at y 30 to 630.
  for (const AreaCase& c : std::vector<AreaCase>{
           // The view is drawn where it stands in the document.
           {"view", ViewArea(kScrolled, 800, 600, 1), {0, 30, 800, 600, false}},
           {"view at scale 2", ViewArea(kScrolled, 800, 600, 2), {0, 30, 1600, 1200, false}},
           {"view at scale 1.5, odd size",
            ViewArea({3, 7.5, 333, 77, 999, 999}, 333, 77, 1.5),
            {3, 7.5, 500, 116, false}},
           // The whole page from its top, as tall as its document.
           {"whole page", WholePageArea(kScrolled, 800, 600, 1).area, {0, 0, 800, 3000, true}},
           {"short page keeps the view's height",
            WholePageArea({0, 0, 800, 600, 800, 100}, 800, 600, 1).area,
            {0, 0, 800, 600, false}},
           {"whole page at scale 2",
            WholePageArea(kScrolled, 300, 200, 2).area,
            {0, 0, 600, 6000, true}},
           // An element: its border box rounded out, in the document.
           {"element in view", element({10, 40, 100, 50}), {10, 40, 100, 50, false}},
           {"element at the corner", element({0, 0, 120, 80}), {0, 0, 120, 80, true}},
           {"fractional element", element({10.5, 40.25, 100.5, 20}), {10, 40, 101, 21, false}},
           {"fractional element at scale 2",
            element({10.5, 40.25, 100.5, 20}, 2),
            {10, 40, 202, 42, false}},
           {"element partly left of the page", element({-50, 40, 100, 20}), {0, 40, 50, 20, false}},
           {"element wider than the view",
            element({0, 100, 3000, 20}, 1, {0, 30, 800, 600, 3000, 3000}),
            {0, 100, 3000, 20, true}},
           {"element below the view", element({37, 1500, 10, 10}), {37, 1500, 10, 10, true}},
       })
    ExpectArea(c);
}

// Each box has zero width or height, or lies wholly off the page: -100 plus 50 ends at -50, and a
// left of 900 is past the 800-wide document.
TEST(CaptureAreas, NothingOfTheElementOnThePageIsNoArea) {
  for (const TBox& box : std::vector<TBox>{{0, 0, 0, 10},
                                           {10, 10, 10, 0},
                                           {-100, 10, 50, 10},
                                           {10, -100, 10, 50},
                                           {900, 10, 10, 10}})
    EXPECT_FALSE(ElementArea(box, kScrolled, 1)) << box.left << "," << box.top;
}

// Scale counts toward the limit: 40000 CSS pixels at scale 2 are 80000 image pixels and are cut,
// while 65500 at scale 1 is not.
TEST(CaptureAreas, AWholePageTallerThanTheLargestImageIsCutThere) {
  const TPageArea page = WholePageArea({0, 0, 800, 600, 800, 70000}, 800, 600, 1);
  EXPECT_TRUE(page.cut);
  EXPECT_EQ(page.area.height, kLargestImage);
  EXPECT_FALSE(WholePageArea({0, 0, 800, 600, 800, 65500}, 800, 600, 1).cut);
  EXPECT_TRUE(WholePageArea({0, 0, 800, 600, 800, 40000}, 800, 600, 2).cut);
}

// The raster adds kFrame on every side, and image pixel 0 sits at raster position kFrame.
TEST(CaptureAreas, TheRasterFramesTheImage) {
  const TDrawArea area{0, 0, 333, 77};
  EXPECT_EQ(RasterWidth(area), 333 + 2 * kFrame);
  EXPECT_EQ(RasterHeight(area), 77 + 2 * kFrame);
  EXPECT_EQ(RasterPosition(0), kFrame);
}

}  // namespace
}  // namespace vornesk
