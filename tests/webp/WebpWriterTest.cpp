// The WebP writer, read back by libwebp's own decoder and by its dwebp tool.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <webp/decode.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/WebpWriter.h"
#include "platform/Bitmap.h"
#include "platform/Stream.h"
#include "tests/support/Raises.h"
#include "tests/support/ShortStream.h"
#include "tests/support/TempDir.h"

namespace vornesk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Holds four bytes per pixel in red, green, blue, alpha order, row after row, with no padding
// between rows.
struct TDecoded {
  int width = 0;
  int height = 0;
  Bytes rgba;  // top row first

  // For example, x 2 and y 1 in an image 7 wide give offset 4 * (7 + 2) = 36.
  const std::uint8_t* At(int x, int y) const {
    return rgba.data() + 4 * (static_cast<std::size_t>(y) * width + x);
  }
};

// libwebp allocates the pixels itself; they are copied into the vector and then given back with
// WebPFree. On failure the image keeps no pixels, so the size checks made by the callers fail as
// well.
TDecoded DecodeWithLibwebp(const Bytes& file) {
  TDecoded image;
  std::uint8_t* pixels = WebPDecodeRGBA(file.data(), file.size(), &image.width, &image.height);
  EXPECT_NE(pixels, nullptr) << "libwebp cannot decode the file";
  if (pixels == nullptr) return image;
  image.rgba.assign(pixels, pixels + 4 * static_cast<std::size_t>(image.width) * image.height);
  WebPFree(pixels);
  return image;
}

// dwebp's decoding of a file as a PAM image (red, green, blue, alpha).
TDecoded DecodeWithDwebp(const std::string& path, const testing::TempDir& dir) {
  TDecoded image;
  const std::string out = dir.File("decoded.pam");
  // The paths are quoted for the shell, and dwebp's messages are merged into its own output rather
  // than sent to the test's error stream.
  const std::string command =
      std::string(VORNESK_DWEBP) + " -quiet '" + path + "' -pam -o '" + out + "' 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  const std::string pam = testing::ReadText(out);
  // The PAM header ends with the 7 characters "ENDHDR\n", and the raw pixels follow immediately.
  const std::size_t end = pam.find("ENDHDR\n");
  EXPECT_NE(end, std::string::npos) << "dwebp wrote no PAM image";
  if (end == std::string::npos) return image;
  std::istringstream header(pam.substr(0, end));
  std::string key;
  // Keys other than WIDTH and HEIGHT, and their values, are read and skipped.
  while (header >> key) {
    if (key == "WIDTH") header >> image.width;
    if (key == "HEIGHT") header >> image.height;
  }
  const std::size_t size = 4 * static_cast<std::size_t>(image.width) * image.height;
  // For the 45 x 31 bitmap used below, the pixels must take 4 * 45 * 31 = 5580 bytes.
  EXPECT_EQ(pam.size() - end - 7, size);
  image.rgba.assign(pam.begin() + static_cast<std::ptrdiff_t>(end + 7), pam.end());
  return image;
}

Bytes SaveWebp(const TBitmap& bitmap, int quality, TAlpha alpha) {
  TMemoryStream stream;
  SaveWebpToStream(bitmap, stream, quality, alpha);
  return stream.Bytes();
}

// All four bytes of every pixel are random, alpha included. The same seed always gives the same
// bitmap.
TBitmap RandomBitmap(int width, int height, std::uint32_t seed) {
  TBitmap bitmap(width, height, 32);
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 4 * width; ++x) bitmap.ScanLine(y)[x] = static_cast<std::uint8_t>(random());
  return bitmap;
}

// A smooth picture with a little grain, as a photograph in a page is.
TBitmap Photograph(int width, int height) {
  TBitmap bitmap(width, height, 32);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> grain(-3, 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* pixel = bitmap.ScanLine(y) + 4 * x;
      // The three channels change gently across the picture, from 40 to about 190, from 60 to
      // about 200, and from 200 down to about 80. A grain of ±3 therefore never leaves the range 0
      // to 255.
      const int base[3] = {40 + x * 150 / width, 60 + y * 140 / height,
                           200 - (x + y) * 120 / (width + height)};
      for (int c = 0; c < 3; ++c) pixel[c] = static_cast<std::uint8_t>(base[c] + grain(random));
      pixel[3] = 0xFF;
    }
  return bitmap;
}

// An opaque rectangle, off the middle, in a transparent bitmap: a picture
// turned upside down or mirrored would not match.
TBitmap OpaqueRectangle(int width, int height) {
  // For 64 x 48 the opaque part covers x 8 to 31 and y 12 to 43. It is neither centred nor
  // symmetric, so a flipped picture would not match.
  TBitmap bitmap = RandomBitmap(width, height, 9);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool inside = x >= width / 8 && x < width / 2 && y >= height / 4 && y < height - 4;
      bitmap.ScanLine(y)[4 * x + 3] = inside ? 0xFF : 0x00;
    }
  return bitmap;
}

// Every pixel as in the bitmap: its colour always, its alpha when kept (255
// otherwise); a pixel that is kept fully transparent may have any colour.
int WrongPixels(const TBitmap& bitmap, const TDecoded& image, TAlpha alpha) {
  EXPECT_EQ(image.width, bitmap.Width());
  EXPECT_EQ(image.height, bitmap.Height());
  if (image.width != bitmap.Width() || image.height != bitmap.Height()) return -1;
  int wrong = 0;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) {
      const std::uint8_t* source = bitmap.ScanLine(y) + 4 * x;
      const std::uint8_t* pixel = image.At(x, y);
      // The bitmap stores pixels as blue, green, red, alpha, while the decoder gives red, green,
      // blue, alpha. That is why source[2] is compared with pixel[0].
      const std::uint8_t expectedAlpha = alpha == TAlpha::Keep ? source[3] : 0xFF;
      const bool colourCounts = expectedAlpha != 0;
      const bool same = pixel[3] == expectedAlpha &&
                        (!colourCounts ||
                         (pixel[0] == source[2] && pixel[1] == source[1] && pixel[2] == source[0]));
      if (!same && wrong++ < 3) ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs";
    }
  return wrong;
}

struct Size {
  int width, height;
};

TEST(WebpWriter, LosslessDecodesToExactlyTheSourcePixels) {
  // The sizes include a single pixel, odd widths and heights, and strips that are long in one
  // direction only.
  const Size sizes[] = {{1, 1}, {7, 3}, {33, 17}, {301, 40}, {2, 250}};
  for (const Size& size : sizes) {
    // The fourth bytes are random as well: alpha 0 and 255 and all between.
    const TBitmap bitmap = RandomBitmap(size.width, size.height, 3);
    for (const TAlpha alpha : {TAlpha::Drop, TAlpha::Keep}) {
      SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height
                                        << (alpha == TAlpha::Keep ? ", alpha kept" : ""));
      // Quality 100 gives the lossless coding, as the chunk test below confirms, so every pixel
      // must come back exactly.
      EXPECT_EQ(WrongPixels(bitmap, DecodeWithLibwebp(SaveWebp(bitmap, 100, alpha)), alpha), 0);
    }
  }
}

TEST(WebpWriter, DwebpDecodesTheFileToTheSourcePixels) {
  if (std::string(VORNESK_DWEBP).empty()) GTEST_SKIP() << "dwebp is not installed";
  testing::TempDir dir;
  const TBitmap bitmap = RandomBitmap(45, 31, 4);
  for (const TAlpha alpha : {TAlpha::Drop, TAlpha::Keep}) {
    SCOPED_TRACE(alpha == TAlpha::Keep ? "alpha kept" : "opaque");
    const std::string path = dir.File("image.webp");
    SaveWebpToFile(bitmap, path, 100, alpha);
    const auto written = testing::ReadFileBytes(path);
    // Writing to a file must give the same bytes as writing to a stream.
    EXPECT_EQ(Bytes(written.begin(), written.end()), SaveWebp(bitmap, 100, alpha));
    EXPECT_EQ(WrongPixels(bitmap, DecodeWithDwebp(path, dir), alpha), 0);
  }
}

TEST(WebpWriter, LossyIsSmallerThanLosslessAndCloseToTheSource) {
  const TBitmap bitmap = Photograph(256, 192);
  const Bytes lossless = SaveWebp(bitmap, 100, TAlpha::Drop);
  const Bytes lossy = SaveWebp(bitmap, 80, TAlpha::Drop);
  // Lossy must be less than half the size of lossless.
  EXPECT_LT(lossy.size() * 2, lossless.size());
  // The chunk says which coding the file holds.
  EXPECT_EQ(std::string(lossless.begin() + 12, lossless.begin() + 16), "VP8L");
  EXPECT_EQ(std::string(lossy.begin() + 12, lossy.begin() + 16), "VP8 ");

  const TDecoded image = DecodeWithLibwebp(lossy);
  ASSERT_EQ(image.width, 256);
  ASSERT_EQ(image.height, 192);
  double error = 0;
  for (int y = 0; y < 192; ++y)
    for (int x = 0; x < 256; ++x) {
      const std::uint8_t* source = bitmap.ScanLine(y) + 4 * x;
      const std::uint8_t* pixel = image.At(x, y);
      // The same red-to-blue swap as in WrongPixels applies here: decoded channel c matches source
      // byte 2 - c.
      for (int c = 0; c < 3; ++c) error += std::abs(pixel[c] - source[2 - c]);
      EXPECT_EQ(pixel[3], 0xFF);
    }
  // The mean absolute error over all 256 * 192 * 3 colour samples must stay below 3 levels.
  EXPECT_LT(error / (256 * 192 * 3), 3.0);
  // A lower quality gives a smaller file.
  EXPECT_LT(SaveWebp(bitmap, 20, TAlpha::Drop).size(), lossy.size());
}

TEST(WebpWriter, KeptAlphaComesBackAndDroppedAlphaIsOpaque) {
  const TBitmap bitmap = OpaqueRectangle(64, 48);
  for (const int quality : {100, 80}) {
    SCOPED_TRACE(::testing::Message() << "quality " << quality);
    const TDecoded kept = DecodeWithLibwebp(SaveWebp(bitmap, quality, TAlpha::Keep));
    const TDecoded dropped = DecodeWithLibwebp(SaveWebp(bitmap, quality, TAlpha::Drop));
    // 64 * 48 pixels at 4 bytes each is 12288 bytes.
    ASSERT_EQ(kept.rgba.size(), 64u * 48 * 4);
    ASSERT_EQ(dropped.rgba.size(), 64u * 48 * 4);
    int wrong = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        wrong += kept.At(x, y)[3] != bitmap.ScanLine(y)[4 * x + 3];
        wrong += dropped.At(x, y)[3] != 0xFF;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(WebpWriter, SidesUpToTheLimitAreWrittenAndLongerOnesRefusedBeforeAnyByte) {
  // Both directions are tested at the largest side accepted; the refusal messages below show it to
  // be 16383.
  for (const Size& size : {Size{kWebpMaxSide, 1}, Size{1, kWebpMaxSide}}) {
    SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
    const TBitmap bitmap = RandomBitmap(size.width, size.height, 5);
    const TDecoded image = DecodeWithLibwebp(SaveWebp(bitmap, 100, TAlpha::Drop));
    EXPECT_EQ(image.width, size.width);
    EXPECT_EQ(image.height, size.height);
    EXPECT_EQ(WrongPixels(bitmap, image, TAlpha::Drop), 0);
  }
  struct Refusal {
    int width, height;
    const char* message;
  };
  const Refusal refusals[] = {
      {16384, 1,
       "Cannot write a WebP image of 16384 x 1 pixels: WebP allows at most 16383 pixels in either "
       "direction."},
      {1, 16384,
       "Cannot write a WebP image of 1 x 16384 pixels: WebP allows at most 16383 pixels in either "
       "direction."},
      {0, 5, "Cannot write a WebP image without pixels: its size is 0 x 5."},
      {5, 0, "Cannot write a WebP image without pixels: its size is 5 x 0."},
      {0, 0, "Cannot write a WebP image without pixels: its size is 0 x 0."},
  };
  testing::TempDir dir;
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(::testing::Message() << refusal.width << " x " << refusal.height);
    const TBitmap bitmap(refusal.width, refusal.height, 32);
    for (const int quality : {100, 80}) {
      TMemoryStream stream;
      EXPECT_TRUE(testing::RaisesWithMessage<EWebP>(
          [&] { SaveWebpToStream(bitmap, stream, quality, TAlpha::Keep); }, refusal.message));
      // The refusal comes before any write, so the stream stays empty.
      EXPECT_TRUE(stream.Bytes().empty());
    }
    EXPECT_TRUE(testing::RaisesWithMessage<EWebP>(
        [&] { SaveWebpToFile(bitmap, dir.File("refused.webp")); }, refusal.message));
    // No file is left behind, not even an empty one.
    EXPECT_TRUE(dir.Entries().empty());
  }
}

TEST(WebpWriter, BitmapsOfOtherDepthsAreRefused) {
  const TBitmap bitmap(4, 4, 24);
  TMemoryStream stream;
  EXPECT_TRUE(testing::RaisesWithMessage<EWebP>(
      [&] { SaveWebpToStream(bitmap, stream); },
      "Cannot write a WebP image from a bitmap of 24 bits per pixel: 32 are needed."));
  EXPECT_TRUE(stream.Bytes().empty());
}

TEST(WebpWriter, ShortStreamRaisesItsWriteError) {
  const TBitmap bitmap = RandomBitmap(50, 40, 6);
  for (const int quality : {100, 80}) {
    // Each amount of room is smaller than the whole file, so the writer fails at a different point
    // in each run. Every case must raise the stream's own error and not a different one.
    for (const std::size_t room : {0u, 12u, 100u}) {
      SCOPED_TRACE(::testing::Message() << "quality " << quality << ", room " << room);
      testing::TShortStream stream(room);
      EXPECT_TRUE(testing::RaisesWithMessage<EWriteError>(
          [&] { SaveWebpToStream(bitmap, stream, quality, TAlpha::Keep); }, "Stream write error"));
    }
  }
}

// The quality is clamped, so 0 writes the same bytes as 1, and 101 the same bytes as 100.
TEST(WebpWriter, QualityOutsideOneToHundredIsTakenAsTheNearest) {
  const TBitmap bitmap = Photograph(40, 30);
  EXPECT_EQ(SaveWebp(bitmap, 0, TAlpha::Drop), SaveWebp(bitmap, 1, TAlpha::Drop));
  EXPECT_EQ(SaveWebp(bitmap, 101, TAlpha::Drop), SaveWebp(bitmap, 100, TAlpha::Drop));
}

}  // namespace
}  // namespace vornesk
