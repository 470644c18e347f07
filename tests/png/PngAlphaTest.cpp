// A 32-bit bitmap written with its alpha: an RGBA file (colour type 6) read
// back by libpng and pngcheck, laid out as the opaque file is, and the opaque
// file unchanged by the choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PngTestSupport.h"
#include "imaging/PngWriter.h"
#include "platform/Stream.h"
#include "tests/support/ShortStream.h"
#include "tests/support/TempDir.h"

namespace vornesk {
namespace {

using testing::Bytes;
using testing::DecodeWithLibpng;
using testing::RandomBitmap;
using testing::SplitRecords;

Bytes SavePng(const TBitmap& bitmap, TAlpha alpha) {
  TMemoryStream stream;
  SavePngToStream(bitmap, stream, alpha);
  return stream.Bytes();
}

struct Size {
  int width, height;
};

const Size kSizes[] = {{1, 1}, {7, 3}, {33, 17}, {301, 40}, {2, 250}};

TEST(PngAlpha, EveryPixelDecodesToTheBitmapsColourAndFourthByte) {
  for (const Size& size : kSizes) {
    SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
    const TBitmap bitmap = RandomBitmap(size.width, size.height, 32, 21);
    const Bytes file = SavePng(bitmap, TAlpha::Keep);
    const auto records = SplitRecords(file);
    ASSERT_FALSE(records.empty());
    ASSERT_EQ(records[0].type, "IHDR");
    EXPECT_EQ(records[0].data[8], 8);  // bit depth
    EXPECT_EQ(records[0].data[9], 6);  // colour type: RGB with alpha

    const auto decoded = DecodeWithLibpng(file);
    ASSERT_EQ(decoded.width, static_cast<std::uint32_t>(size.width));
    ASSERT_EQ(decoded.height, static_cast<std::uint32_t>(size.height));
    int wrong = 0;
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x) {
        const std::uint8_t* source = bitmap.ScanLine(y) + 4 * x;
        const std::uint8_t* pixel =
            &decoded.rgba[4 * (static_cast<std::size_t>(y) * size.width + x)];
        const bool same = pixel[0] == source[2] && pixel[1] == source[1] && pixel[2] == source[0] &&
                          pixel[3] == source[3];
        if (!same && wrong++ < 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs";
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(PngAlpha, PngcheckAcceptsTheFileAndTransparencyRecordIsLeftOut) {
  // tRNS is forbidden beside an alpha channel: a bitmap marked transparent
  // still gets none.
  testing::TempDir dir;
  TBitmap bitmap = RandomBitmap(33, 17, 32, 22);
  bitmap.Transparent = true;
  bitmap.TransparentColor = RGB(1, 2, 3);
  const std::string path = dir.File("alpha.png");
  SavePngToFile(bitmap, path, TAlpha::Keep);
  const Bytes file = testing::ReadFileBytes(path);
  EXPECT_EQ(file, SavePng(bitmap, TAlpha::Keep));
  EXPECT_EQ(testing::RecordTypes(file), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  testing::ExpectPngcheckAccepts(path);
}

// Only the colour type and the pixel bytes differ: same records, same
// filter (Sub on every row), same deflate settings and IDAT record sizes.
TEST(PngAlpha, FileIsLaidOutAsTheOpaqueOne) {
  const TBitmap bitmap = RandomBitmap(300, 300, 32, 23);
  const Bytes opaque = SavePng(bitmap, TAlpha::Drop);
  const Bytes alpha = SavePng(bitmap, TAlpha::Keep);
  const auto opaqueRecords = SplitRecords(opaque);
  const auto alphaRecords = SplitRecords(alpha);
  // The same records, however many IDAT records each image's data needs.
  const auto kinds = [](const Bytes& file) {
    std::vector<std::string> types = testing::RecordTypes(file);
    types.erase(std::unique(types.begin(), types.end()), types.end());
    return types;
  };
  EXPECT_EQ(kinds(opaque), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(kinds(alpha), kinds(opaque));
  for (const auto& record : alphaRecords) EXPECT_TRUE(record.crcMatches) << record.type;

  Bytes header = opaqueRecords[0].data;
  header[9] = 6;
  EXPECT_EQ(alphaRecords[0].data, header);

  // Random pixels do not compress: several full IDAT records, then the rest.
  std::size_t idats = 0;
  for (std::size_t i = 1; i + 1 < alphaRecords.size(); ++i) {
    ASSERT_EQ(alphaRecords[i].type, "IDAT");
    ++idats;
    if (i + 2 < alphaRecords.size()) {
      EXPECT_EQ(alphaRecords[i].data.size(), 65535u);
    }
  }
  EXPECT_GT(idats, 1u);

  const Bytes data = testing::JoinedImageData(alpha);
  ASSERT_GE(data.size(), 2u);
  EXPECT_EQ(data[0], 0x78);
  EXPECT_EQ(data[1], 0xDA);  // deflate level 7, as the opaque file
  const Bytes rows = testing::Inflate(data);
  const std::size_t rowLength = 1 + 4 * 300;
  ASSERT_EQ(rows.size(), 300 * rowLength);
  for (std::size_t y = 0; y < 300; ++y) EXPECT_EQ(rows[y * rowLength], 1) << "row " << y;
  // Sub: the first pixel is written as it is, alpha included.
  EXPECT_EQ(rows[1], bitmap.ScanLine(0)[2]);
  EXPECT_EQ(rows[4], bitmap.ScanLine(0)[3]);
}

TEST(PngAlpha, OpaqueFilesAreUnchangedAndOtherDepthsHaveNoAlpha) {
  for (const int depth : {32, 24, 8}) {
    SCOPED_TRACE(::testing::Message() << depth << " bits");
    const TBitmap bitmap = RandomBitmap(33, 17, depth, 24);
    TPNGObject copied;
    copied.Assign(&bitmap);
    const Bytes file = testing::SaveToBytes(copied);
    TMemoryStream byDefault;
    SavePngToStream(bitmap, byDefault);
    EXPECT_EQ(byDefault.Bytes(), file);
    EXPECT_EQ(SavePng(bitmap, TAlpha::Drop), file);
    if (depth != 32) {
      EXPECT_EQ(SavePng(bitmap, TAlpha::Keep), file);
    }
  }
}

// The object's other ways to an RGBA image write the file of the shared
// bitmap: an import that copies the rows, a copy of the image, and a tone
// table, which reaches the colours and never the alpha.
TEST(PngAlpha, CopiesImportsAndToneTablesAgreeWithTheSharedBitmap) {
  TBitmap bitmap = RandomBitmap(9, 5, 32, 25);
  TPNGObject shared, imported;
  shared.ShareBitmap(bitmap, TAlpha::Keep);
  imported.ImportBitmap(bitmap, false, 0, TAlpha::Keep);
  EXPECT_FALSE(imported.RequireHeader().StoredRows.empty());
  const Bytes file = testing::SaveToBytes(shared);
  EXPECT_EQ(testing::SaveToBytes(imported), file);

  TPNGObject copy;
  copy.Assign(&shared);
  EXPECT_EQ(copy.RequireHeader().SharedRows, nullptr);
  const TBitmap original = bitmap;
  bitmap = TBitmap();
  EXPECT_EQ(testing::SaveToBytes(copy), file);

  for (std::size_t i = 0; i < 256; ++i)
    copy.OutputToneTable[i] = imported.OutputToneTable[i] = static_cast<std::uint8_t>(255 - i);
  EXPECT_EQ(testing::SaveToBytes(copy), testing::SaveToBytes(imported));
  const auto decoded = DecodeWithLibpng(testing::SaveToBytes(copy));
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 9; ++x) {
      const std::uint8_t* source = original.ScanLine(y) + 4 * x;
      const std::uint8_t* pixel = &decoded.rgba[4 * (static_cast<std::size_t>(y) * 9 + x)];
      EXPECT_EQ(pixel[0], 255 - source[2]);
      EXPECT_EQ(pixel[3], source[3]);
    }
  }
}

TEST(PngAlpha, EmptyBitmapsAndShortStreamsFailAsForOpaqueFiles) {
  TMemoryStream stream;
  EXPECT_THROW(SavePngToStream(TBitmap(0, 4, 32), stream, TAlpha::Keep), EPngEmptyImage);
  EXPECT_TRUE(stream.Bytes().empty());
  const TBitmap bitmap = RandomBitmap(40, 40, 32, 26);
  for (const std::size_t room : {0u, 20u, 100u}) {
    testing::TShortStream shortStream(room);
    EXPECT_THROW(SavePngToStream(bitmap, shortStream, TAlpha::Keep), EWriteError) << room;
  }
}

}  // namespace
}  // namespace vornesk
