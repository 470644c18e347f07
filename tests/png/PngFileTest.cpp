// The file: signature, records and their checksums, the save entry points
// and how a save fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <random>

#include "PngTestSupport.h"
#include "imaging/PngImageData.h"
#include "imaging/PngObject.h"
#include "imaging/PngRecord.h"
#include "platform/Exceptions.h"
#include "tests/support/Raises.h"
#include "tests/support/ShortStream.h"

namespace vornesk {
namespace {

using testing::Bytes;
using testing::RandomBitmap;
using testing::RecordTypes;
using testing::SaveToBytes;
using testing::SplitRecords;
using testing::TShortStream;

// The eight signature bytes as a vector, to compare against file prefixes.
const Bytes kSignature(kPngSignature.begin(), kPngSignature.end());

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  return joined;
}

TEST(PngCrc, MatchesTheStandardCrc32) {
  const std::string check = "123456789";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(check.data());
  // 0xCBF43926 is the standard CRC-32 of "123456789": start at all ones, complement at the end.
  EXPECT_EQ(~UpdateCrc(0xFFFFFFFFu, bytes, check.size()), 0xCBF43926u);
  // With no bytes the running value comes back unchanged, whatever it is.
  EXPECT_EQ(UpdateCrc(0x12345678u, bytes, 0), 0x12345678u);

  std::mt19937 random(5);
  Bytes data(4099);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  const std::uint8_t type[4] = {'I', 'D', 'A', 'T'};
  // Lengths 0 to 9 in small steps, then 16, 255 and all 4099 bytes, each compared with zlib's
  // crc32 started from 0.
  for (std::size_t length : {0u, 1u, 3u, 7u, 8u, 9u, 16u, 255u, 4099u}) {
    EXPECT_EQ(~UpdateCrc(0xFFFFFFFFu, data.data(), length),
              static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(length))));
    // A record's checksum, however it is computed, is the plain one.
    EXPECT_EQ(RecordCrc(type, data.data(), length),
              ~UpdateCrc(UpdateCrc(0xFFFFFFFFu, type, 4), data.data(), length))
        << length << " bytes";
  }
}

TEST(PngFile, EndRecordIsTheTwelveStandardBytes) {
  TPNGObject image;
  // An object holding only an end record writes the signature and that record.
  image.ChunkItems.AddItem(std::make_unique<TChunkIEND>(&image));
  const Bytes iend = {0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(SaveToBytes(image), Concat(kSignature, iend));
}

TEST(PngFile, EmptyObjectWritesTheSignatureAlone) {
  TPNGObject image;
  // With no records at all, only the eight signature bytes are written.
  EXPECT_EQ(SaveToBytes(image), kSignature);
}

TEST(PngFile, CaptureFilesBeginWithTheirHeaderRecord) {
  const std::pair<std::pair<int, int>, Bytes> cases[] = {
      {{1020, 764}, {0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x03, 0xFC, 0x00,
                     0x00, 0x02, 0xFC, 0x08, 0x02, 0x00, 0x00, 0x00, 0xD2, 0xB4, 0x29, 0x18}},
      {{1, 1}, {0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00,
                0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE}},
  };
  const Bytes iend = {0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  for (const auto& [size, ihdr] : cases) {
    // A 32-bit bitmap of the capture's size; its pixels do not affect the header record.
    TBitmap capture(size.first, size.second, 32);
    TPNGObject png;
    png.Assign(&capture);
    const Bytes file = SaveToBytes(png);
    // Signature 8 + header record 25 + end record 12 is the least the file can hold.
    ASSERT_GE(file.size(), 8 + ihdr.size() + iend.size());
    // The first 33 bytes are the 8-byte signature and the 25-byte header record: 4 length, 4 type,
    // 13 data, 4 CRC.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 33), Concat(kSignature, ihdr));
    // The file ends with the 12-byte end record.
    EXPECT_EQ(Bytes(file.end() - 12, file.end()), iend);
    for (const auto& type : RecordTypes(file))
      EXPECT_TRUE(type == "IHDR" || type == "IDAT" || type == "IEND") << type;
  }
}

TEST(PngFile, SavingTwiceGivesTheSameBytes) {
  // Palette depths 2 and 8 and 24-bit RGB, each saved twice from one object; a save must leave
  // nothing behind that changes the next one.
  for (int depth : {2, 8, 24}) {
    TBitmap bitmap = RandomBitmap(37, 21, depth, 3);
    TPNGObject image;
    image.Assign(&bitmap);
    const Bytes first = SaveToBytes(image);
    EXPECT_EQ(SaveToBytes(image), first) << depth << " bits per pixel";
  }
}

TEST(PngFile, HeaderWritesTheObjectsInterlaceModeAndDepthFourForTwo) {
  TPNGObject image;
  auto owned = std::make_unique<TChunkIHDR>(&image);
  TChunkIHDR& header = *owned;
  image.ChunkItems.AddItem(std::move(owned));
  // Width 3, height 2, bit depth 2, palette colour type, then compression, filter and interlace
  // methods all 0.
  header.HeaderValues = {3, 2, 2, kColorPalette, 0, 0, 0};
  // The written interlace method comes from the object, not from the header values.
  image.InterlaceMode = 1;
  const auto records = SplitRecords(SaveToBytes(image));
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].data.size(), 13u);
  EXPECT_TRUE(records[0].crcMatches);
  // Byte 8, the bit depth, is written as 4 though the header holds 2; byte 12 is the interlace
  // method taken from the object.
  EXPECT_EQ(records[0].data[8], 4);
  EXPECT_EQ(records[0].data[12], 1);
  // The save writes its values without changing the ones held in the object.
  EXPECT_EQ(header.HeaderValues.BitDepth, 4);
  EXPECT_EQ(header.HeaderValues.InterlaceMethod, 0);
}

TEST(PngFile, PaletteRecordTakesTheColourTableCountAndTheToneTable) {
  // 4 bits per pixel: a 16-entry colour table.
  TBitmap bitmap = RandomBitmap(5, 5, 4, 9);
  TPNGObject image;
  image.Assign(&bitmap);
  auto* palette = image.ChunkItems.FindByClass<TChunkPLTE>();
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->EntryCount, 16);

  palette->EntryCount = 0;  // taken from the colour table's count
  // A tone table that inverts every value.
  for (std::size_t i = 0; i < 256; ++i)
    image.OutputToneTable[i] = static_cast<std::uint8_t>(255 - i);
  const auto records = SplitRecords(SaveToBytes(image));
  ASSERT_EQ(records[1].type, "PLTE");
  // 16 entries × 3 bytes; the count taken from the colour table is also written back into the
  // record.
  ASSERT_EQ(records[1].data.size(), 48u);
  EXPECT_EQ(palette->EntryCount, 16);
  for (std::size_t i = 0; i < 16; ++i) {
    // Each entry passes through the tone table, giving 255 minus the table colour, in red, green,
    // blue order.
    EXPECT_EQ(records[1].data[3 * i], 255 - bitmap.ColorTable[i].rgbRed);
    EXPECT_EQ(records[1].data[3 * i + 1], 255 - bitmap.ColorTable[i].rgbGreen);
    EXPECT_EQ(records[1].data[3 * i + 2], 255 - bitmap.ColorTable[i].rgbBlue);
  }
}

TEST(PngFile, AncillaryRecordsCarryTheirValues) {
  TPNGObject image;
  auto gamma = std::make_unique<TChunkgAMA>(&image);
  // 45455 is 0xB18F, written as four big-endian bytes.
  gamma->SetGammaValue(45455);
  auto physical = std::make_unique<TChunkpHYs>(&image);
  physical->PixelsPerUnitX = 2835;
  // Every byte different, so a wrong byte order would show.
  physical->PixelsPerUnitY = 0x01020304;
  physical->UnitSpecifier = 1;
  image.ChunkItems.AddItem(std::move(gamma));
  image.ChunkItems.AddItem(std::move(physical));
  const auto records = SplitRecords(SaveToBytes(image));
  // Only the two records added are written; the object adds no end record of its own.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].type, "gAMA");
  EXPECT_EQ(records[0].data, (Bytes{0x00, 0x00, 0xB1, 0x8F}));
  EXPECT_EQ(records[1].type, "pHYs");
  // 2835 is 0x0B13; X and Y take four big-endian bytes each, then the one-byte unit.
  EXPECT_EQ(records[1].data, (Bytes{0x00, 0x00, 0x0B, 0x13, 0x01, 0x02, 0x03, 0x04, 0x01}));
  for (const auto& record : records) EXPECT_TRUE(record.crcMatches) << record.type;
}

TEST(PngSaveToFile, WritesTheStreamBytesAndPngcheckAcceptsThem) {
  testing::TempDir folder;
  const std::string path = folder.File("out.png");
  TBitmap bitmap = RandomBitmap(40, 30, 32, 4);
  TPNGObject image;
  image.Assign(&bitmap);
  image.SaveToFile(path);
  // A file save writes exactly the bytes a stream save gives.
  EXPECT_EQ(testing::ReadFileBytes(path), SaveToBytes(image));
  testing::ExpectPngcheckAccepts(path);
}

TEST(PngSaveToFile, MissingFolderFailsWithTheExpandedPath) {
  testing::TempDir folder;
  const std::string path = folder.File("missing/out.png");
  TBitmap bitmap(2, 2, 32);
  TPNGObject image;
  image.Assign(&bitmap);
  // The message quotes the path as given, followed by the system's text for the missing folder.
  EXPECT_TRUE(testing::RaisesWithMessage<EFCreateError>(
      [&] { image.SaveToFile(path); },
      "Cannot create file \"" + path + "\". No such file or directory"));
  // The missing folder is not created on the way.
  EXPECT_FALSE(std::filesystem::exists(folder.File("missing")));
}

TEST(PngSaveToFile, ImagesWithoutPixelsAreRefusedBeforeAnyFileExists) {
  testing::TempDir folder;
  const std::string fresh = folder.File("fresh.png");
  const std::string older = folder.File("older.png");
  const Bytes olderBytes = {1, 2, 3};
  testing::WriteFileBytes(older, olderBytes);
  // Zero width, zero height, or both.
  for (const auto& [width, height] : {std::pair{0, 0}, {0, 5}, {5, 0}}) {
    TBitmap capture(width, height, 32);
    TPNGObject png;
    png.Assign(&capture);
    // A fresh path and one holding older bytes; the refusal comes before any file is opened, so
    // the older file keeps its three bytes and the fresh one never appears.
    for (const auto& path : {fresh, older}) {
      EXPECT_TRUE(testing::RaisesWithMessage<EPngEmptyImage>([&] { png.SaveToFile(path); },
                                                             pnglang::EPngEmptyImageText))
          << width << " x " << height;
    }
    TMemoryStream stream;
    EXPECT_THROW(png.SaveToStream(stream), EPngEmptyImage);
    // A stream save is refused the same way, before any byte, signature included.
    EXPECT_TRUE(stream.Bytes().empty());
  }
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_EQ(testing::ReadFileBytes(older), olderBytes);
  // Nothing else was created in the folder.
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"older.png"});
}

TEST(PngSaveToFile, InterlacedImageDataIsRefusedBeforeAnyFileExists) {
  testing::TempDir folder;
  const std::string path = folder.File("out.png");
  TBitmap bitmap(3, 3, 24);
  TPNGObject image;
  image.Assign(&bitmap);
  // Interlaced image data cannot be written, and this is found before the file is created.
  image.InterlaceMode = 1;
  EXPECT_THROW(image.SaveToFile(path), EPngUnsupportedLayout);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(PngSaveToFile, StorageSmallerThanTheHeaderIsRefused) {
  TBitmap bitmap(3, 3, 24);
  TPNGObject image;
  image.Assign(&bitmap);
  image.RequireHeader().HeaderValues.Height = 4;  // one row more than stored
  TMemoryStream stream;
  // The header asks for 4 rows where 3 are stored.
  EXPECT_THROW(image.SaveToStream(stream), EPngUnsupportedLayout);
  // 16 bits per sample over rows stored at 8 bits: each row needs twice the bytes held.
  image.RequireHeader().HeaderValues = {3, 3, 16, kColorRGB, 0, 0, 0};
  EXPECT_THROW(image.SaveToStream(stream), EPngUnsupportedLayout);
  // Both refusals came before anything reached the stream.
  EXPECT_TRUE(stream.Bytes().empty());
}

TEST(PngSaveToFile, FullDeviceRaisesWriteError) {
  // Writes to /dev/full always fail for lack of space; the test is skipped where the device is
  // absent or not writable.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TBitmap bitmap = RandomBitmap(300, 300, 24, 8);
  TPNGObject image;
  image.Assign(&bitmap);
  // The message is the general stream write error, not the system's text.
  EXPECT_TRUE(testing::RaisesWithMessage<EWriteError>([&] { image.SaveToFile("/dev/full"); },
                                                      "Stream write error"));
}

TEST(PngSaveToStream, ShortWritesEndTheSaveWithWriteError) {
  TBitmap bitmap = RandomBitmap(200, 200, 24, 2);
  TPNGObject image;
  image.Assign(&bitmap);
  // The full file size from a memory save, to place the room limits below.
  const std::size_t size = SaveToBytes(image).size();
  // Room from nothing, through the 8 signature bytes and into the first records, up to one byte
  // short of the file: each must end in EWriteError.
  for (std::size_t room : {std::size_t{0}, std::size_t{8}, std::size_t{20}, std::size_t{40},
                           std::size_t{70000}, size - 1}) {
    TShortStream stream(room);
    EXPECT_THROW(image.SaveToStream(stream), EWriteError) << "room " << room;
  }
  // Room for exactly the file is enough.
  TShortStream enough(size);
  EXPECT_NO_THROW(image.SaveToStream(enough));
}

}  // namespace
}  // namespace vornesk
