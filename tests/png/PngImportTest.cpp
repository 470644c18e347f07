// Bitmaps into image objects, and out again through independent decoders.
#include <gtest/gtest.h>

#include <filesystem>

#include "PngTestSupport.h"
#include "imaging/PngImageData.h"
#include "imaging/PngObject.h"
#include "imaging/PngRecord.h"

namespace vornesk {
namespace {

using testing::Bytes;
using testing::RandomBitmap;
using testing::RecordTypes;
using testing::SaveToBytes;
using testing::SplitRecords;

// Chunk class names in the object's own order, to compare objects before anything is saved.
std::vector<std::string> ChunkClasses(const TPNGObject& image) {
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < image.ChunkItems.ItemCount(); ++i)
    names.emplace_back(image.ChunkItems.ChunkAt(i)->ClassName());
  return names;
}

TEST(PngImport, HeaderAndChunksFollowTheSourceDepth) {
  struct Case {
    int depth;
    std::uint8_t colorType, bitDepth, writtenDepth;
    int paletteEntries;
  };
  // Fields: source depth, header colour type and bit depth, the depth byte written to the file,
  // palette entries. Depths up to 8 use a palette of 2^depth entries, and 16, 24 and 32 become RGB
  // at 8 bits with none; depth 2 stays 2 in the header but is written as 4.
  const Case cases[] = {{1, 3, 1, 1, 2},  {2, 3, 2, 4, 4},  {4, 3, 4, 4, 16}, {8, 3, 8, 8, 256},
                        {16, 2, 8, 8, 0}, {24, 2, 8, 8, 0}, {32, 2, 8, 8, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.depth << " bits per pixel");
    TBitmap bitmap = RandomBitmap(10, 4, c.depth, 1);
    TPNGObject image;
    image.Assign(&bitmap);
    // The header takes the bitmap's size, while compression, filter and interlace stay 0.
    const THeaderValues& header = image.RequireHeader().HeaderValues;
    EXPECT_EQ(header.Width, 10u);
    EXPECT_EQ(header.Height, 4u);
    EXPECT_EQ(header.ColorType, c.colorType);
    EXPECT_EQ(header.BitDepth, c.bitDepth);
    EXPECT_EQ(header.CompressionMethod, 0);
    EXPECT_EQ(header.FilterMethod, 0);
    EXPECT_EQ(header.InterlaceMethod, 0);

    const Bytes file = SaveToBytes(image);
    const auto records = SplitRecords(file);
    ASSERT_GE(records.size(), 3u);
    // data[8] is the bit depth byte of the written header record.
    EXPECT_EQ(records[0].data[8], c.writtenDepth);
    if (c.paletteEntries > 0) {
      EXPECT_EQ(ChunkClasses(image),
                (std::vector<std::string>{"TChunkIHDR", "TChunkPLTE", "TChunkIDAT", "TChunkIEND"}));
      // Palette entries are 2^depth: 2, 4, 16 or 256.
      EXPECT_EQ(image.ChunkItems.FindByClass<TChunkPLTE>()->EntryCount, c.paletteEntries);
      ASSERT_EQ(records[1].type, "PLTE");
      ASSERT_EQ(records[1].data.size(), 3u * c.paletteEntries);
      for (int i = 0; i < c.paletteEntries; ++i) {
        const TRGBQuad& color = bitmap.ColorTable[i];
        // Written red, green, blue, taken from the table's named fields.
        EXPECT_EQ(records[1].data[3 * i], color.rgbRed);
        EXPECT_EQ(records[1].data[3 * i + 1], color.rgbGreen);
        EXPECT_EQ(records[1].data[3 * i + 2], color.rgbBlue);
      }
    } else {
      EXPECT_EQ(ChunkClasses(image),
                (std::vector<std::string>{"TChunkIHDR", "TChunkIDAT", "TChunkIEND"}));
      EXPECT_EQ(RecordTypes(file), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    }
  }
}

TEST(PngImport, DeepBitmapsAreStoredAsBlueGreenRed) {
  TBitmap bitmap = RandomBitmap(5, 3, 32, 8);
  TPNGObject image;
  image.Assign(&bitmap);
  const TChunkIHDR& header = image.RequireHeader();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      // Rows are held bottom to top: bitmap row y is stored row 2 - y of the three, and each
      // stored pixel takes 3 bytes, the source's fourth byte dropped.
      const std::uint8_t* stored = &header.StoredRows[header.RowStride * (2 - y) + 3 * x];
      const std::uint8_t* source = bitmap.ScanLine(y) + 4 * x;
      // The first three source bytes, blue, green, red, are kept in that order.
      EXPECT_EQ(Bytes(stored, stored + 3), Bytes(source, source + 3));
    }
}

TEST(PngImport, EveryDepthAndSizeDecodesToTheSourceColours) {
  const std::pair<int, int> sizes[] = {{1, 1}, {1, 6}, {7, 3}, {9, 5}, {33, 17}, {64, 2}};
  testing::TempDir folder;
  int fileNumber = 0;
  // Every palette and RGB depth against sizes from a single pixel to a single column (1 × 6) and
  // short wide rows (64 × 2).
  for (int depth : {1, 2, 4, 8, 16, 24, 32}) {
    for (const auto& [width, height] : sizes) {
      SCOPED_TRACE(::testing::Message()
                   << width << " x " << height << " at " << depth << " bits per pixel");
      TBitmap bitmap = RandomBitmap(width, height, depth, 100 + depth + width);
      TPNGObject image;
      image.Assign(&bitmap);
      // Each case writes its own numbered file in the folder.
      const std::string path = folder.File("") + std::to_string(++fileNumber) + ".png";
      image.SaveToFile(path);
      const Bytes file = testing::ReadFileBytes(path);

      // libpng decodes to RGBA, and every pixel must have the colour the bitmap shows and be fully
      // opaque.
      const auto decoded = testing::DecodeWithLibpng(file);
      ASSERT_EQ(decoded.width, static_cast<std::uint32_t>(width));
      ASSERT_EQ(decoded.height, static_cast<std::uint32_t>(height));
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const std::uint8_t* got = &decoded.rgba[4 * (y * width + x)];
          ASSERT_EQ((std::array<std::uint8_t, 3>{got[0], got[1], got[2]}),
                    testing::ExpectedColor(bitmap, x, y))
              << "pixel " << x << ", " << y;
          ASSERT_EQ(got[3], 255);
        }
      // pngcheck gives a second, separate check of each written file.
      testing::ExpectPngcheckAccepts(path);
    }
  }
}

TEST(PngImport, RealPageCaptureSurvivesTheRoundTrip) {
  const std::string fixture = std::string(VORNESK_FIXTURES_DIR) + "/page-1024x768.png";
  const auto page = testing::DecodeWithLibpng(testing::ReadFileBytes(fixture));
  ASSERT_EQ(page.width, 1024u);
  ASSERT_EQ(page.height, 768u);
  // As the capture hands it over: 32 bits per pixel, blue, green, red, x.
  TBitmap capture(1024, 768, 32);
  // Rebuilds the capture layout from the decoded page: blue, green, red, then 0 in the fourth
  // byte.
  for (int y = 0; y < 768; ++y)
    for (int x = 0; x < 1024; ++x) {
      const std::uint8_t* rgba = &page.rgba[4 * (y * 1024 + x)];
      std::uint8_t* bgrx = capture.ScanLine(y) + 4 * x;
      bgrx[0] = rgba[2];
      bgrx[1] = rgba[1];
      bgrx[2] = rgba[0];
      bgrx[3] = 0;
    }
  testing::TempDir folder;
  const std::string path = folder.File("page.png");
  TPNGObject png;
  png.Assign(&capture);
  png.SaveToFile(path);
  const auto decoded = testing::DecodeWithLibpng(testing::ReadFileBytes(path));
  // The round trip must give the page's decoded bytes exactly.
  EXPECT_EQ(decoded.rgba, page.rgba);
  testing::ExpectPngcheckAccepts(path);
}

TEST(PngImport, TransparentRgbColourBecomesTheTransparencyRecord) {
  TBitmap bitmap = RandomBitmap(6, 4, 24, 5);
  bitmap.ScanLine(1)[0] = 0x00;  // blue, green, red: pure red
  bitmap.ScanLine(1)[1] = 0x00;
  bitmap.ScanLine(1)[2] = 0xFF;
  bitmap.Transparent = true;
  // RGB takes red first; the pixel at (0, 1) set above has this colour.
  bitmap.TransparentColor = RGB(255, 0, 0);
  TPNGObject image;
  image.Assign(&bitmap);
  // A 24-bit bitmap with a transparent colour gets a tRNS record between the header and the image
  // data.
  EXPECT_EQ(ChunkClasses(image),
            (std::vector<std::string>{"TChunkIHDR", "TChunktRNS", "TChunkIDAT", "TChunkIEND"}));
  const Bytes file = SaveToBytes(image);
  const auto records = SplitRecords(file);
  ASSERT_EQ(records[1].type, "tRNS");
  // Three 16-bit samples in red, green, blue order: 0x00FF, 0, 0.
  EXPECT_EQ(records[1].data, (Bytes{0x00, 0xFF, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(records[1].crcMatches);
  EXPECT_EQ(records[2].type, "IDAT");

  const auto decoded = testing::DecodeWithLibpng(file);
  // Index 4 * 6 + 3 is the alpha of pixel (0, 1), with six pixels per row.
  EXPECT_EQ(decoded.rgba[4 * 6 + 3], 0) << "the red pixel is transparent";
}

TEST(PngImport, TransparentPaletteEntryListsTheEntriesUpToIt) {
  TBitmap bitmap = RandomBitmap(8, 8, 8, 6);
  for (std::size_t i = 0; i < 256; ++i)  // distinct colours: entry i is (i, 1, 2)
    bitmap.ColorTable[i] = {2, 1, static_cast<std::uint8_t>(i), 0};
  bitmap.Transparent = true;
  // RGB(5, 1, 2) matches entry 5 and no other.
  bitmap.TransparentColor = RGB(5, 1, 2);
  TPNGObject image;
  image.Assign(&bitmap);
  EXPECT_EQ(RecordTypes(SaveToBytes(image)),
            (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
  const auto records = SplitRecords(SaveToBytes(image));
  // One alpha per entry up to and including entry 5: five opaque, then 0 for the match; later
  // entries are left out.
  EXPECT_EQ(records[2].data, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
  EXPECT_TRUE(image.ChunkItems.FindByClass<TChunktRNS>()->SingleTransparent);
}

TEST(PngImport, TransparentColourOutsideThePaletteWritesNoTransparency) {
  testing::TempDir folder;
  // A 2-bit bitmap has 4 colours; its storage has room for 16, the rest
  // black. Black is not among the 4, so no entry may be listed.
  TBitmap bitmap = RandomBitmap(5, 5, 2, 7);
  // Every entry in the table becomes the same non-black colour, so black is nowhere in it.
  for (auto& entry : bitmap.ColorTable) entry = {9, 9, 9, 0};
  bitmap.Transparent = true;
  bitmap.TransparentColor = RGB(0, 0, 0);
  TPNGObject image;
  image.Assign(&bitmap);
  const std::string path = folder.File("out.png");
  image.SaveToFile(path);
  EXPECT_EQ(RecordTypes(testing::ReadFileBytes(path)),
            (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
  testing::ExpectPngcheckAccepts(path);

  // Entry 3, the last one in use, may be listed.
  bitmap.ColorTable[3] = {0, 0, 0, 0};
  // Assign again rebuilds every record from the changed table.
  image.Assign(&bitmap);
  const auto records = SplitRecords(SaveToBytes(image));
  ASSERT_EQ(records[2].type, "tRNS");
  // Four alphas for the four entries in use, entry 3 transparent.
  EXPECT_EQ(records[2].data, (Bytes{0xFF, 0xFF, 0xFF, 0x00}));
}

TEST(PngImport, OpaqueBitmapsGetNoTransparencyAndReimportReplacesAll) {
  TBitmap transparent = RandomBitmap(4, 4, 8, 2);
  transparent.Transparent = true;
  TBitmap opaque = RandomBitmap(3, 2, 24, 3);
  TPNGObject image;
  image.Assign(&transparent);
  // The transparent 8-bit bitmap gives a tRNS record.
  EXPECT_NE(image.ChunkItems.FindByClass<TChunktRNS>(), nullptr);
  image.Assign(&opaque);
  // A second Assign drops the tRNS and palette records and takes the new size.
  EXPECT_EQ(ChunkClasses(image),
            (std::vector<std::string>{"TChunkIHDR", "TChunkIDAT", "TChunkIEND"}));
  EXPECT_EQ(image.Width(), 3u);
  EXPECT_EQ(image.Height(), 2u);
}

// A shared 32-bit bitmap is read where it is when the image is saved; the
// file is the one a copy of it gives, whatever the tone, transparency or size.
TEST(PngImport, SharedBitmapWritesTheFileOfACopy) {
  struct Case {
    int width, height, depth;
    bool transparent, toned;
  };
  // The 32-bit cases are shared in place; the 24- and 8-bit ones show a share falling back to
  // copied rows. Some cases add a transparent colour or a tone table.
  const Case cases[] = {{1, 1, 32, false, false},   {2, 3, 32, false, false},
                        {33, 17, 32, false, false}, {7, 5, 32, true, false},
                        {9, 4, 32, false, true},    {6, 6, 24, false, false},
                        {5, 3, 8, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.width << " x " << c.height << " at " << c.depth
                 << (c.transparent ? ", transparent" : "") << (c.toned ? ", toned" : ""));
    TBitmap bitmap = RandomBitmap(c.width, c.height, c.depth, 11);
    bitmap.Transparent = c.transparent;
    // The first pixel's first three bytes, read as blue, green, red, become the transparent
    // colour.
    bitmap.TransparentColor =
        RGB(bitmap.ScanLine(0)[2], bitmap.ScanLine(0)[1], bitmap.ScanLine(0)[0]);
    TPNGObject copied, shared;
    copied.Assign(&bitmap);
    shared.ShareBitmap(bitmap);
    if (c.toned)
      for (std::size_t i = 0; i < 256; ++i)
        copied.OutputToneTable[i] = shared.OutputToneTable[i] = static_cast<std::uint8_t>(255 - i);
    EXPECT_EQ(ChunkClasses(shared), ChunkClasses(copied));
    // Only a 32-bit bitmap is read in place; other depths get stored rows of their own.
    EXPECT_EQ(shared.RequireHeader().StoredRows.empty(), c.depth == 32);
    const Bytes file = SaveToBytes(copied);
    EXPECT_EQ(SaveToBytes(shared), file);
    // A copy takes rows of its own (and no tone tables): the bitmap may
    // change or go.
    if (c.toned) continue;
    TPNGObject copyOfShared;
    copyOfShared.Assign(&shared);
    // Assign from a shared object copies the rows, so clearing the bitmap next does not change its
    // file.
    EXPECT_EQ(copyOfShared.RequireHeader().SharedRows, nullptr);
    bitmap = TBitmap();
    EXPECT_EQ(SaveToBytes(copyOfShared), file);
  }
}

TEST(PngImport, SharedBitmapIsReadWhenSavedAndRefusedOnceItsSizeChanged) {
  TBitmap bitmap = RandomBitmap(4, 3, 32, 12);
  TPNGObject shared;
  shared.ShareBitmap(bitmap);
  // Changed after sharing; the shared save matching a later copy shows the rows are read at save
  // time.
  bitmap.ScanLine(2)[0] ^= 0xFF;
  TPNGObject copied;
  copied.Assign(&bitmap);
  EXPECT_EQ(SaveToBytes(shared), SaveToBytes(copied));

  // The width goes from 4 to 5 while the shared object's header still says 4.
  bitmap.SetSize(5, 3);
  TMemoryStream stream;
  // The mismatch is refused before any byte reaches the stream.
  EXPECT_THROW(shared.SaveToStream(stream), EPngUnsupportedLayout);
  EXPECT_TRUE(stream.Bytes().empty());
}

}  // namespace
}  // namespace vornesk
