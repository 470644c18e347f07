/*
 * Checks what `SaveBitmapToFile` writes for `TBitmap`s of every depth. Small images are compared
 * byte for byte or field by field against the 14-byte file header and 40-byte info header, so
 * pixel data starts at 54. Larger patterned images are decoded by ImageMagick and compared with
 * the colours `Paint` expects. The rest covers empty bitmaps, overwriting a longer file and the
 * exact exception messages.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/BmpWriter.h"
#include "platform/Exceptions.h"
#include "tests/support/Raises.h"
#include "tests/support/TempDir.h"

namespace vornesk {
namespace {

using testing::RaisesWithMessage;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;
using Bytes = std::vector<unsigned char>;

// Reads a little-endian 32-bit field, as BMP header fields are stored.
std::uint32_t Le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(BmpWriter, OnePixelAtThirtyTwoBitsIsA58ByteFile) {
  TempDir dir;
  TBitmap bitmap(1, 1, 32);
  const std::uint8_t pixel[4] = {0x10, 0x20, 0x30, 0x00};
  std::copy_n(pixel, 4, bitmap.ScanLine(0));
  SaveBitmapToFile(bitmap, dir.File("one.bmp"));
  // Size is 58 = 54 header bytes + 4 for the pixel; offset 54 is where the pixels begin.
  const Bytes expected = {'B',  'M',  58,   0,   0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
                          40,   0,    0,    0,   1, 0, 0, 0, 1, 0, 0,  0, 1, 0,
                          32,   0,  // size, width, height, planes, depth
                          0,    0,    0,    0,   4, 0, 0, 0, 0, 0, 0,  0, 0, 0,
                          0,    0,                            // BI_RGB, image size, resolution
                          0,    0,    0,    0,   0, 0, 0, 0,  // colours used, important
                          0x10, 0x20, 0x30, 0x00};
  EXPECT_EQ(ReadFileBytes(dir.File("one.bmp")), expected);
}

TEST(BmpWriter, ThreeByTwoAtTwentyFourBitsPadsRowsAndStoresTheBottomRowFirst) {
  TempDir dir;
  TBitmap bitmap(3, 2, 24);
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 9; ++i) bitmap.ScanLine(y)[i] = static_cast<std::uint8_t>(16 * y + i + 1);
  SaveBitmapToFile(bitmap, dir.File("small.bmp"));
  const Bytes file = ReadFileBytes(dir.File("small.bmp"));
  // 78 = 54 + 2 rows × 12 bytes, each row being 9 bytes of pixels padded to a multiple of 4.
  ASSERT_EQ(file.size(), 78u);
  EXPECT_EQ(Le32(file, 2), 78u);
  // Offsets 2, 10, 18, 22, 28 and 34 are the file size, pixel offset, width, height, bit count and
  // image size.
  EXPECT_EQ(Le32(file, 10), 54u);
  EXPECT_EQ(Le32(file, 18), 3u);
  EXPECT_EQ(Le32(file, 22), 2u);
  EXPECT_EQ(file[28], 24);
  EXPECT_EQ(Le32(file, 34), 24u);
  const Bytes pixels(file.begin() + 54, file.end());
  // Rows are stored bottom-up, so row 1 (values 17 to 25) comes first, each row with 3 zero
  // padding bytes.
  const Bytes expected = {17, 18, 19, 20, 21, 22, 23, 24, 25, 0, 0, 0,  // bottom row
                          1,  2,  3,  4,  5,  6,  7,  8,  9,  0, 0, 0};
  EXPECT_EQ(pixels, expected);
}

TEST(BmpWriter, IndexedDepthsCarryTheirFullColourTable) {
  for (int depth : {1, 2, 4, 8}) {
    TempDir dir;
    TBitmap bitmap(5, 3, depth);
    bitmap.ColorTable = {{10, 20, 30, 99}, {40, 50, 60, 99}};
    SaveBitmapToFile(bitmap, dir.File("indexed.bmp"));
    const Bytes file = ReadFileBytes(dir.File("indexed.bmp"));
    // The table always holds 2^depth entries of 4 bytes, even though the bitmap supplies only two.
    const std::uint32_t colours = 1u << depth;
    const std::uint32_t stride = static_cast<std::uint32_t>(DibRowStride(5, depth));
    ASSERT_EQ(file.size(), 54 + 4 * colours + 3 * stride) << depth;
    EXPECT_EQ(Le32(file, 10), 54 + 4 * colours);
    // Offset 46 is the count of colours used.
    EXPECT_EQ(Le32(file, 46), colours);
    // Offset 58 is the first byte of the second entry, whose first member is 40.
    EXPECT_EQ(file[54 + 4], 40) << "entries are blue, green, red";
    // The table gives 99 for that byte, but the file must hold 0.
    EXPECT_EQ(file[54 + 3], 0) << "the fourth byte of an entry is written as 0";
    if (depth > 1) {
      // Entry 2 begins at 54 + 8; its third byte is 0. At depth 1 there is no entry 2.
      EXPECT_EQ(file[54 + 8 + 2], 0) << "entries the bitmap has no colour for are black";
    }
  }
}

// What ImageMagick reads back, as red, green, blue bytes from the top row.
Bytes DecodeWithImageMagick(const std::string& path) {
  // Writes the decoded pixels to standard output as raw 8-bit RGB. A failed `popen` gives an empty
  // result, which then fails the comparison.
  const std::string command = std::string(VORNESK_IMAGEMAGICK) + " '" + path + "' -depth 8 rgb:-";
  Bytes pixels;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return pixels;
  unsigned char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    pixels.insert(pixels.end(), buffer, buffer + n);
  pclose(pipe);
  return pixels;
}

// Fills the bitmap with a pattern and returns the colours it should decode to.
Bytes Paint(TBitmap& bitmap) {
  const int depth = bitmap.BitsPerPixel();
  Bytes rgb;
  if (depth <= 8) {
    // Indexed depths get a full table of distinct colours so that every index maps to a known
    // colour.
    const int colours = 1 << depth;
    for (int i = 0; i < colours; ++i)
      bitmap.ColorTable.push_back({static_cast<std::uint8_t>(i * 7),
                                   static_cast<std::uint8_t>(255 - i),
                                   static_cast<std::uint8_t>(i * 3 + 1), 0});
  }
  for (int y = 0; y < bitmap.Height(); ++y) {
    std::uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      // A pattern that varies across both x and y. For example, x = 2, y = 1 gives 74 + 101 + 2 =
      // 177.
      const unsigned v = static_cast<unsigned>(x * 37 + y * 101 + x * y);
      std::uint8_t r, g, b;
      switch (depth) {
        case 32:
        case 24: {
          // Bytes are blue, green, red; at 32 bits the fourth byte is left as the bitmap had it.
          std::uint8_t* p = row + x * (depth / 8);
          b = p[0] = static_cast<std::uint8_t>(v);
          g = p[1] = static_cast<std::uint8_t>(v >> 3);
          r = p[2] = static_cast<std::uint8_t>(x ^ y);
          break;
        }
        case 16: {
          // Five bits each for blue, green and red, stored low byte first. Expanding with (f << 3)
          // | (f >> 2) maps 31 to 255 and 1 to 8.
          const unsigned fb = v & 31, fg = (v >> 5) & 31, fr = (x + 3 * y) & 31;
          const unsigned word = fb | (fg << 5) | (fr << 10);
          row[2 * x] = static_cast<std::uint8_t>(word);
          row[2 * x + 1] = static_cast<std::uint8_t>(word >> 8);
          b = static_cast<std::uint8_t>((fb << 3) | (fb >> 2));
          g = static_cast<std::uint8_t>((fg << 3) | (fg >> 2));
          r = static_cast<std::uint8_t>((fr << 3) | (fr >> 2));
          break;
        }
        default: {
          const unsigned index = v % (1u << depth);
          const int perByte = 8 / depth;
          // Leftmost pixels sit in the high bits. At depth 4, x = 0 uses shift 4 and x = 1 uses
          // shift 0; at depth 1, x = 0 uses bit 7.
          const int shift = 8 - depth * (x % perByte + 1);
          std::uint8_t& byte = row[x / perByte];
          // Clears the pixel's bits before setting them, so earlier pixels in the same byte are
          // kept.
          byte =
              static_cast<std::uint8_t>((byte & ~(((1 << depth) - 1) << shift)) | (index << shift));
          const TRGBQuad& c = bitmap.ColorTable[index];
          r = c.rgbRed;
          g = c.rgbGreen;
          b = c.rgbBlue;
        }
      }
      rgb.insert(rgb.end(), {r, g, b});
    }
  }
  return rgb;
}

TEST(BmpWriter, ImageMagickReadsBackTheSourcePixelsAtEveryDepth) {
  if (std::string(VORNESK_IMAGEMAGICK).empty()) GTEST_SKIP() << "ImageMagick is not installed";
  for (int depth : {32, 24, 16, 8, 4, 1}) {
    // Widths 7 and 33 give rows that need padding at every depth.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{33, 4}}) {
      TempDir dir;
      TBitmap bitmap(w, h, depth);
      const Bytes expected = Paint(bitmap);
      const std::string path = dir.File("round.bmp");
      SaveBitmapToFile(bitmap, path);
      EXPECT_EQ(DecodeWithImageMagick(path), expected) << depth << " bits, " << w << " x " << h;
    }
  }
}

TEST(BmpWriter, ABitmapWithoutPixelsLeavesAnEmptyFile) {
  TempDir dir;
  const std::string path = dir.File("empty.bmp");
  WriteFileBytes(path, "an older image");
  // A zero width or height truncates the existing file to nothing rather than leaving the older
  // contents.
  for (auto [w, h] : {std::pair{0, 768}, std::pair{1024, 0}}) {
    SaveBitmapToFile(TBitmap(w, h), path);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
  }
}

TEST(BmpWriter, AShorterImageReplacesALongerFileInFull) {
  TempDir dir;
  const std::string path = dir.File("out.bmp");
  SaveBitmapToFile(TBitmap(64, 64), path);
  SaveBitmapToFile(TBitmap(1, 1), path);
  // 58 is the size of the one-pixel 32-bit file above, so nothing of the 64 × 64 image is left at
  // the end.
  EXPECT_EQ(std::filesystem::file_size(path), 58u);
}

TEST(BmpWriter, FailuresCarryTheirExactMessages) {
  TempDir dir;
  // The create error names the path in quotes, followed by the system's error text.
  EXPECT_TRUE(RaisesWithMessage<EFCreateError>(
      [&] { SaveBitmapToFile(TBitmap(2, 2), dir.File("missing/out.bmp")); },
      "Cannot create file \"" + dir.File("missing/out.bmp") + "\". No such file or directory"));
  // Writes to /dev/full fail, and that failure must surface as `EWriteError`.
  EXPECT_TRUE(RaisesWithMessage<EWriteError>(
      [] { SaveBitmapToFile(TBitmap(256, 256), "/dev/full"); }, "Stream write error"));
}

}  // namespace
}  // namespace vornesk
