/*
 * Tests the bitmap class and the copies taken out of it: row stride, the white fill and bottom-up
 * row order of a new bitmap, empty and refused sizes, cropping, and depth conversions through
 * GetDIBits and the BGR-to-RGB row swap. The conversion tests prefill the destination so that
 * untouched bytes and padding show, and they read rows bottom-up. One test forks a child so that
 * its address-space cap stays out of the test process, and the child's exit status carries the
 * result.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/DibCopy.h"
#include "platform/Exceptions.h"
#include "tests/support/Sanitizers.h"

namespace vornesk {
namespace {

// Each row is width times bits, rounded up to a multiple of 32 bits. So 33 px at 1 bit is 33 bits,
// which rounds to 64, or 8 bytes. 3 px at 24 bits is 72 bits, which rounds to 96, or 12 bytes. A
// zero width gives 0.
TEST(Bitmap, RowStrideIsAWholeNumberOfWords) {
  struct Case {
    int width, bits;
    std::int64_t stride;
  };
  for (const Case& c : std::vector<Case>{{1, 32, 4},
                                         {3, 24, 12},
                                         {4, 24, 12},
                                         {1, 1, 4},
                                         {33, 1, 8},
                                         {9, 4, 8},
                                         {3, 2, 4},
                                         {17, 2, 8},
                                         {3, 16, 8},
                                         {0, 32, 0},
                                         {5, 8, 8},
                                         {1020, 32, 4080}})
    EXPECT_EQ(DibRowStride(c.width, c.bits), c.stride) << c.width << " px at " << c.bits;
}

TEST(Bitmap, IsCreatedWhiteWithTheTopRowStoredLast) {
  TBitmap bitmap(3, 2, 24);
  EXPECT_EQ(bitmap.RowStride(), 12u);
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 9; ++i) EXPECT_EQ(bitmap.ScanLine(y)[i], 0xFF);
  // Rows are stored bottom-up. The top row, 0, starts one stride (12 bytes) into the raster, and
  // the last row starts at the raster's beginning.
  EXPECT_EQ(bitmap.ScanLine(0), bitmap.Bits() + 12);
  EXPECT_EQ(bitmap.ScanLine(1), bitmap.Bits());
  EXPECT_EQ(bitmap.ClassName(), "TBitmap");
}

TEST(Bitmap, ZeroSizesGiveABitmapWithoutPixels) {
  for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
    TBitmap bitmap(w, h);
    EXPECT_TRUE(bitmap.Empty());
  }
  EXPECT_TRUE(TBitmap().Empty());
}

// A negative width and an INT_MAX square both throw EOutOfResources and leave the 2×2 size in
// place. A depth of 3 is refused already at construction.
TEST(Bitmap, SizesThatCannotBeHadAreRefusedAndLeaveTheBitmapAsItWas) {
  TBitmap bitmap(2, 2);
  EXPECT_THROW(bitmap.SetSize(-1, 10), EOutOfResources);
  EXPECT_THROW(bitmap.SetSize(INT_MAX, INT_MAX), EOutOfResources);
  EXPECT_EQ(bitmap.Width(), 2);
  EXPECT_EQ(bitmap.Height(), 2);
  EXPECT_THROW(TBitmap(10, 10, 3), EOutOfResources);
}

// A depth whose raster cannot be allocated must not leave the bitmap
// describing rows its raster does not hold. The child caps its address space
// just above what it uses, so that the 32-bit raster cannot be had.
TEST(Bitmap, ADepthThatCannotBeHadLeavesTheBitmapAsItWas) {
#ifdef VORNESK_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer needs more address space than the cap leaves";
#endif
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TBitmap bitmap(1024, 1024, 1);
    std::size_t pages = 0;
    // The first field of statm is the program's size in pages, and times the page size it gives
    // the bytes in use. The cap leaves 1 MiB beyond that, while the 32-bit raster needs 4 MiB
    // against the 128 KiB of the 1-bit one.
    std::ifstream("/proc/self/statm") >> pages;
    const auto used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    const rlimit limit{used + (1 << 20), used + (1 << 20)};
    // Status 3 keeps a setup that could not cap the child apart from either outcome of the test.
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    try {
      bitmap.SetBitsPerPixel(32);  // 4 MB
      _exit(2);
    } catch (const EOutOfResources&) {
    }
    // A stride of 128 is 1024 one-bit pixels in bytes, so all four values must still describe the
    // raster held before the refused change.
    const bool whole = bitmap.BitsPerPixel() == 1 && bitmap.RowStride() == 128 &&
                       bitmap.Width() == 1024 && bitmap.Height() == 1024;
    _exit(whole ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: the bitmap changed, 2: the raster was allocated, 3: no limit could be set";
}

// Crop's arguments act as left, top, width, height. Expected pixel (x, y) holds the value written
// at (x + 3, y + 2), because each byte 16*y + x + c names its source: channel 0 of (0, 0) is 16*2
// + 3 = 35.
TEST(Bitmap, CropKeepsTheRectangleAsAFreshBitmapOfItsSizeWouldStoreIt) {
  // 24 bits: rows padded, so the padding must come out zero as in a new
  // bitmap; the stored bytes are all a writer sees.
  TBitmap bitmap(11, 9, 24);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 11; ++x)
      for (int c = 0; c < 3; ++c)
        bitmap.ScanLine(y)[3 * x + c] = static_cast<std::uint8_t>(16 * y + x + c);
  bitmap.Crop(3, 2, 5, 4);
  TBitmap expected(5, 4, 24);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c)
        expected.ScanLine(y)[3 * x + c] = static_cast<std::uint8_t>(16 * (y + 2) + x + 3 + c);
  ASSERT_EQ(bitmap.Width(), 5);
  ASSERT_EQ(bitmap.Height(), 4);
  ASSERT_EQ(bitmap.RowStride(), expected.RowStride());
  // Comparing stride times four bytes takes in the padding, since 5 px at 24 bits is 15 bytes of a
  // 16-byte stride.
  EXPECT_EQ(0, std::memcmp(bitmap.Bits(), expected.Bits(), expected.RowStride() * 4));
  // On the 5×4 result, a 5-wide crop from column 1 would reach column 6, so it throws. A crop of
  // width 0 then leaves the bitmap empty.
  EXPECT_THROW(bitmap.Crop(1, 0, 5, 4), EOutOfResources);
  bitmap.Crop(0, 0, 0, 4);
  EXPECT_TRUE(bitmap.Empty());
}

// GetDIBits writes bottom-up rows at the asked depth and returns 0 here, where no table is asked
// for; the index tests below see 16 and 256. Three pixels are 9 bytes padded to a 12-byte stride,
// and the 0xAA prefill shows whether those three padding bytes were written.
TEST(DibCopy, ThirtyTwoBitsToTwentyFourDropTheFourthByteAndPadWithZeros) {
  TBitmap source(3, 2, 32);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      std::uint8_t* p = source.ScanLine(y) + 4 * x;
      p[0] = static_cast<std::uint8_t>(10 * x + y);  // blue
      p[1] = static_cast<std::uint8_t>(100 + x);     // green
      p[2] = static_cast<std::uint8_t>(200 + y);     // red
      p[3] = 0x77;
    }
  std::vector<std::uint8_t> copy(24, 0xAA);
  EXPECT_EQ(GetDIBits(source, 24, copy.data(), nullptr), 0);
  for (int y = 0; y < 2; ++y) {
    const std::uint8_t* row = copy.data() + 12 * (1 - y);  // bottom-up
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(row[3 * x], 10 * x + y);
      EXPECT_EQ(row[3 * x + 1], 100 + x);
      EXPECT_EQ(row[3 * x + 2], 200 + y);
    }
    EXPECT_EQ(row[9], 0);
    EXPECT_EQ(row[10], 0);
    EXPECT_EQ(row[11], 0);
  }
}

TEST(DibCopy, SixteenBitFieldsWidenToTheFullRange) {
  // Blue, green and red fields of 0, 16 and 31 in turn.
  TBitmap source(3, 1, 16);
  const std::uint16_t words[3] = {0 | (16 << 5) | (31 << 10), 16 | (31 << 5) | (0 << 10),
                                  31 | (0 << 5) | (16 << 10) | 0x8000};
  for (int x = 0; x < 3; ++x) {
    source.ScanLine(0)[2 * x] = static_cast<std::uint8_t>(words[x]);
    source.ScanLine(0)[2 * x + 1] = static_cast<std::uint8_t>(words[x] >> 8);
  }
  std::vector<std::uint8_t> copy(12);
  GetDIBits(source, 24, copy.data(), nullptr);
  // The fields widen as (v << 3) | (v >> 2) would give: 0 to 0, 16 to 132 and 31 to 255, in blue,
  // green, red order per pixel. Bit 15 of the third word is set and changes nothing, and the last
  // three zeros are row padding.
  const std::vector<std::uint8_t> expected = {0, 132, 255, 132, 255, 0, 255, 0, 132, 0, 0, 0};
  EXPECT_EQ(copy, expected);
}

// Indices pack from the high bits. Widened to 4 bits they sit two to a byte, high nibble first, so
// 0 1 2 3 2 give 0x01, 0x23 and 0x20. The fourth byte is padding, since 5 × 4 bits round to 32.
// The table comes back with 16 entries, and those past the source's four are zero in the checked
// channels.
TEST(DibCopy, TwoBitIndicesWidenToNibblesWithTheColourTable) {
  TBitmap source(5, 1, 2);
  source.ScanLine(0)[0] = 0b00011011;  // indices 0 1 2 3
  source.ScanLine(0)[1] = 0b10000000;  // index 2
  source.ColorTable = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {10, 11, 12, 0}};
  std::vector<std::uint8_t> copy(4, 0xEE);
  std::vector<TRGBQuad> table(16, TRGBQuad{9, 9, 9, 9});
  EXPECT_EQ(GetDIBits(source, 4, copy.data(), table.data()), 16);
  EXPECT_EQ(copy, (std::vector<std::uint8_t>{0x01, 0x23, 0x20, 0x00}));
  EXPECT_EQ(table[3].rgbRed, 12);
  EXPECT_EQ(table[4].rgbBlue, 0) << "entries past the source's table are black";
  EXPECT_EQ(table[15].rgbGreen, 0);
}

// At the same depth the raster is copied byte for byte, padding included (9 px in a 12-byte
// stride, 24 bytes for two rows), and the whole 256-entry table is filled.
TEST(DibCopy, SameDepthIsAnExactCopyWithTheFullColourTable) {
  TBitmap source(9, 2, 8);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x) source.ScanLine(y)[x] = static_cast<std::uint8_t>(y * 16 + x);
  source.ColorTable.assign(256, TRGBQuad{});
  source.ColorTable[255] = {1, 2, 3, 0};
  std::vector<std::uint8_t> copy(24);
  std::vector<TRGBQuad> table(256);
  EXPECT_EQ(GetDIBits(source, 8, copy.data(), table.data()), 256);
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), source.Bits()));
  EXPECT_EQ(table[255].rgbRed, 3);
}

// Pixels move as overlapping words: the last one, and the byte after the
// row, are where a slip would show.
TEST(DibCopy, RowsReorderToRedGreenBlueWithoutTouchingPastTheRow) {
  // Input bytes are numbered from 1 so that each output byte shows its source. Width 0 checks that
  // nothing is written, and the extra 0xEE byte must stay as it is.
  for (std::size_t width : {0u, 1u, 2u, 5u}) {
    std::vector<std::uint8_t> in(3 * width);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i + 1);
    std::vector<std::uint8_t> out(3 * width + 1, 0xEE);
    BgrToRgb(in.data(), out.data(), width);
    for (std::size_t x = 0; x < width; ++x) {
      EXPECT_EQ(out[3 * x], in[3 * x + 2]) << width << " pixels, red of " << x;
      EXPECT_EQ(out[3 * x + 1], in[3 * x + 1]) << width << " pixels, green of " << x;
      EXPECT_EQ(out[3 * x + 2], in[3 * x]) << width << " pixels, blue of " << x;
    }
    EXPECT_EQ(out.back(), 0xEE) << width << " pixels";
  }
}

TEST(DibCopy, IndicesBecomeTheirColoursAtTwentyFourBits) {
  for (int depth : {1, 2, 4, 8}) {
    SCOPED_TRACE(::testing::Message() << depth << " bits per pixel");
    const int width = 11;
    TBitmap source(width, 2, depth);
    // One entry short of a full table: the last index has no colour.
    const int entries = 1 << depth;
    // The table has entries - 1 colours, and the test expects black, a zero TRGBQuad, for the last
    // index. At depth 1 only index 0 has a colour.
    for (int i = 0; i + 1 < entries; ++i)
      source.ColorTable.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(100 + i),
                                   static_cast<std::uint8_t>(200 - i), 0});
    const int perByte = 8 / depth;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < width; ++x) {
        const int index = (x + 3 * y) % entries;
        // Pixels fill each byte from the high bits; at depth 2, x = 5 is second in its byte, so
        // the shift is 8 - 2*2 = 4. The mask clears the old bits first because a new bitmap's
        // bytes are 0xFF.
        const int shift = 8 - depth * (x % perByte + 1);
        std::uint8_t& byte = source.ScanLine(y)[x / perByte];
        byte = static_cast<std::uint8_t>((byte & ~((entries - 1) << shift)) | (index << shift));
      }
    const std::size_t stride = 36;  // 33 bytes of pixels, 3 of padding
    std::vector<std::uint8_t> copy(2 * stride, 0xAA);
    EXPECT_EQ(GetDIBits(source, 24, copy.data(), nullptr), 0);
    for (int y = 0; y < 2; ++y) {
      const std::uint8_t* row = copy.data() + stride * (1 - y);  // bottom-up
      for (int x = 0; x < width; ++x) {
        const int index = (x + 3 * y) % entries;
        const TRGBQuad colour = index + 1 < entries ? source.ColorTable[index] : TRGBQuad{};
        EXPECT_EQ(row[3 * x], colour.rgbBlue) << x << ", " << y;
        EXPECT_EQ(row[3 * x + 1], colour.rgbGreen) << x << ", " << y;
        EXPECT_EQ(row[3 * x + 2], colour.rgbRed) << x << ", " << y;
      }
      EXPECT_EQ(std::vector<std::uint8_t>(row + 33, row + 36), std::vector<std::uint8_t>(3, 0));
    }
  }
}

// A 32-bit source cannot go to 8 bits, nor a 24-bit one to 32, and both throw EOutOfResources.
TEST(DibCopy, ConversionsItCannotMakeAreRefused) {
  std::vector<std::uint8_t> copy(64);
  EXPECT_THROW(GetDIBits(TBitmap(2, 2, 32), 8, copy.data(), nullptr), EOutOfResources);
  EXPECT_THROW(GetDIBits(TBitmap(2, 2, 24), 32, copy.data(), nullptr), EOutOfResources);
}

}  // namespace
}  // namespace vornesk
