// The image data: one zlib stream of the filtered rows, cut into IDAT records
// of exactly the chunk limit but the last.
#include <gtest/gtest.h>

#include <random>

#include "PngTestSupport.h"
#include "imaging/PngDeflate.h"
#include "imaging/PngImageData.h"
#include "imaging/PngObject.h"
#include "imaging/PngRecord.h"

namespace vornesk {
namespace {

using testing::Bytes;
using testing::RandomBitmap;
using testing::SaveToBytes;
using testing::SplitRecords;

// Collects the data length of each IDAT record in file order, checking every record's checksum
// along the way.
std::vector<std::size_t> ImageDataLengths(const Bytes& file) {
  std::vector<std::size_t> lengths;
  for (const auto& record : SplitRecords(file)) {
    EXPECT_TRUE(record.crcMatches) << record.type;
    if (record.type == "IDAT") lengths.push_back(record.data.size());
  }
  return lengths;
}

TEST(PngImageData, IsOneZlibStreamOfTheFilteredRows) {
  struct Case {
    int width, height, depth;
    std::size_t scanline;
  };
  // The last field is the stored bytes per row: 1 × 3 = 3 for 32 bits, since only three bytes per
  // pixel are kept; 31 × 3 = 93; nine 1-bit pixels round up to 2 bytes; nine 2-bit pixels are
  // written at 4 bits, 36 bits, so 5 bytes; nine 8-bit indices take 9.
  const Case cases[] = {{1, 1, 32, 3}, {31, 17, 24, 93}, {9, 5, 1, 2}, {9, 5, 2, 5}, {9, 5, 8, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " at " << c.depth);
    TBitmap bitmap = RandomBitmap(c.width, c.height, c.depth, 21);
    TPNGObject image;
    image.Assign(&bitmap);
    const Bytes file = SaveToBytes(image);
    // A small image fits in a single IDAT record.
    EXPECT_EQ(ImageDataLengths(file).size(), 1u);
    const Bytes stream = testing::JoinedImageData(file);
    ASSERT_GE(stream.size(), 2u);
    // The two zlib header bytes; 0x78 means deflate with a 32 KiB window, and the alpha file is
    // checked for the same pair.
    EXPECT_EQ(stream[0], 0x78);
    EXPECT_EQ(stream[1], 0xDA);
    const Bytes rows = testing::Inflate(stream);
    // Each row is one filter byte followed by its scanline.
    ASSERT_EQ(rows.size(), c.height * (1 + c.scanline));
    // Filter type 1, Sub, starts every row.
    for (int y = 0; y < c.height; ++y) EXPECT_EQ(rows[y * (1 + c.scanline)], 1) << "row " << y;
  }
}

TEST(PngImageData, LongStreamsFillEveryRecordButTheLast) {
  // Noise hardly compresses: about 190 KB of zlib stream.
  TBitmap bitmap = RandomBitmap(256, 250, 24, 77);
  // One limit at 65535 and one above it; about 190 KB of stream gives at least two records under
  // either.
  for (std::int32_t limit : {65535, 100000}) {
    // A fresh object on each pass, so only the limit differs between the two files.
    TPNGObject image;
    image.Assign(&bitmap);
    image.SetIdatChunkLimit(limit);
    const Bytes file = SaveToBytes(image);
    const auto lengths = ImageDataLengths(file);
    ASSERT_GE(lengths.size(), 2u);
    for (std::size_t i = 0; i + 1 < lengths.size(); ++i)
      EXPECT_EQ(lengths[i], static_cast<std::size_t>(limit));
    // The last record holds the remainder: at least one byte and never more than the limit.
    EXPECT_GE(lengths.back(), 1u);
    EXPECT_LE(lengths.back(), static_cast<std::size_t>(limit));
    // 256 pixels × 3 bytes = 768 per row, plus the filter byte, times 250 rows: 192250 bytes.
    EXPECT_EQ(testing::Inflate(testing::JoinedImageData(file)).size(), 250u * (1 + 768));
    // The records stand together between the header and the end.
    const auto types = testing::RecordTypes(file);
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");
    // Two more than the IDAT count means nothing but IDAT records lies between IHDR and IEND.
    EXPECT_EQ(types.size(), lengths.size() + 2);
  }
}

// The records that a deflate save of `input` at `level` writes.
std::vector<testing::Record> DeflateRecords(const Bytes& input, std::uint8_t level) {
  TMemoryStream stream;
  {
    TDeflateContext context;
    // The level comes from the caller; 65535 is the record limit every case below is measured
    // against.
    BeginDeflate(context, stream, level, 65535);
    // In pieces, as rows arrive.
    for (std::size_t at = 0; at < input.size(); at += 1000)
      DeflateBytes(context, input.data() + at,
                   static_cast<std::int32_t>(std::min<std::size_t>(1000, input.size() - at)));
    FinishDeflate(context);
    EndDeflate(context);
  }
  const Bytes& records = stream.Bytes();
  // The deflate calls write bare records, so the signature is put in front for SplitRecords to
  // parse them as a file.
  Bytes file(kPngSignature.size() + records.size());
  std::copy(kPngSignature.begin(), kPngSignature.end(), file.begin());
  std::copy(records.begin(), records.end(), file.begin() + kPngSignature.size());
  return SplitRecords(file);
}

// The sum of the record data lengths, which is the length of the zlib stream they carry.
std::size_t StreamLength(const std::vector<testing::Record>& records) {
  std::size_t total = 0;
  for (const auto& record : records) total += record.data.size();
  return total;
}

TEST(PngImageData, StreamsOfExactRecordMultiplesEndWithAFullRecord) {
  std::mt19937 random(13);
  Bytes noise(140000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  // Targets on either side of 65535 and of twice it: a stream of an exact multiple ends with a
  // full record and no empty one after it, and one byte more opens a record holding that 1 byte.
  const std::pair<std::size_t, std::vector<std::size_t>> cases[] = {
      {65534, {65534}},
      {65535, {65535}},
      {65536, {65535, 1}},
      {2 * 65535, {65535, 65535}},
      {2 * 65535 + 1, {65535, 65535, 1}},
  };
  for (const auto& [target, expected] : cases) {
    SCOPED_TRACE(::testing::Message() << "stream of " << target << " bytes");
    // Stored blocks (level 0) grow by one byte per input byte; find the
    // input length that gives exactly the target.
    std::size_t length = target - 20;
    // The search starts 20 bytes of input below the target and moves one byte per attempt; the
    // assertion after the loop stops the case if 20 attempts do not land on it.
    std::vector<testing::Record> records;
    for (int attempt = 0; attempt < 20; ++attempt) {
      records = DeflateRecords(Bytes(noise.begin(), noise.begin() + length), 0);
      const std::size_t got = StreamLength(records);
      if (got == target) break;
      // Too short adds a byte of input, too long takes one away.
      length = got < target ? length + 1 : length - 1;
    }
    ASSERT_EQ(StreamLength(records), target);
    std::vector<std::size_t> lengths;
    for (const auto& record : records) {
      EXPECT_EQ(record.type, "IDAT");
      EXPECT_TRUE(record.crcMatches);
      lengths.push_back(record.data.size());
    }
    EXPECT_EQ(lengths, expected);
    Bytes joined;
    for (const auto& record : records)
      joined.insert(joined.end(), record.data.begin(), record.data.end());
    // The joined records inflate back to exactly the input fed in, so nothing is lost or doubled
    // at record boundaries.
    EXPECT_EQ(testing::Inflate(joined), Bytes(noise.begin(), noise.begin() + length));
  }
}

TEST(PngImageData, RecordChecksumCoversTypeAndDataOnly) {
  TMemoryStream stream;
  const Bytes data = {1, 2, 3};
  // A record is the data length as four big-endian bytes, the type, the data, then a big-endian
  // CRC over type and data but not the length.
  WriteIdatChunk(stream, data.data(), 3);
  const std::uint8_t type[4] = {'I', 'D', 'A', 'T'};
  // The CRC starts at all ones, takes the type first and then the data, and is complemented at the
  // end.
  const std::uint32_t crc = ~UpdateCrc(UpdateCrc(0xFFFFFFFFu, type, 4), data.data(), 3);
  const Bytes expected = {0,
                          0,
                          0,
                          3,
                          'I',
                          'D',
                          'A',
                          'T',
                          1,
                          2,
                          3,
                          static_cast<std::uint8_t>(crc >> 24),
                          static_cast<std::uint8_t>(crc >> 16),
                          static_cast<std::uint8_t>(crc >> 8),
                          static_cast<std::uint8_t>(crc)};
  EXPECT_EQ(stream.Bytes(), expected);
}

TEST(PngImageData, EveryFilterSetDecodesToTheSourceWithLibpng) {
  TBitmap bitmap = RandomBitmap(23, 19, 24, 4);
  // Smooth areas make the choice between filters matter.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 23 * 3; ++x) bitmap.ScanLine(y)[x] = static_cast<std::uint8_t>(x * y);
  // Each of the 32 values of RowFilterSet must decode to the same pixels; only the filtered bytes
  // may differ between them.
  for (int set = 0; set < 32; ++set) {
    TPNGObject image;
    image.Assign(&bitmap);
    image.RowFilterSet = static_cast<std::uint8_t>(set);
    const auto decoded = testing::DecodeWithLibpng(SaveToBytes(image));
    ASSERT_EQ(decoded.rgba.size(), 23u * 19 * 4);
    for (int y = 0; y < 19; ++y)
      for (int x = 0; x < 23; ++x) {
        const auto expected = testing::ExpectedColor(bitmap, x, y);
        const std::uint8_t* got = &decoded.rgba[4 * (y * 23 + x)];
        // Only colour is compared; the alpha libpng gives this opaque file is not checked here.
        ASSERT_EQ((std::array<std::uint8_t, 3>{got[0], got[1], got[2]}), expected)
            << "filter set " << set << " at " << x << ", " << y;
      }
  }
}

}  // namespace
}  // namespace vornesk
