/*
 * Takes a PNG file written by the code under test apart and checks it with independent means.
 * SplitRecords walks the length, type, data and CRC layout after the 8-byte signature, RecordTypes
 * and JoinedImageData build on it, and Inflate runs zlib over the joined IDAT bytes. ExpectedColor
 * reads from a source bitmap the colour a decoder should produce, RandomBitmap makes seeded
 * inputs, and the pngcheck helpers run that program through a shell pipe. Malformed input fails
 * the current test through expectations, yet each function still returns what it could read.
 */
#include "PngTestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/Stream.h"

namespace vornesk::testing {

namespace {

// Reads four bytes most significant first, as PNG stores lengths and CRCs; 00 00 00 0D gives 13.
std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// Spreads a 5-bit channel over 8 bits by repeating its top bits in the low ones, so 0 stays 0 and
// 31 becomes 248 | 7 = 255.
std::uint8_t Widen5(unsigned v) {
  return static_cast<std::uint8_t>((v << 3) | (v >> 2));
}

}  // namespace

std::vector<Record> SplitRecords(const Bytes& file) {
  std::vector<Record> records;
  EXPECT_GE(file.size(), 8u);
  if (file.size() < 8) return records;
  EXPECT_TRUE(std::equal(kPngSignature.begin(), kPngSignature.end(), file.begin()));
  // Each record is a 4-byte length, a 4-byte type, `length` data bytes and a 4-byte CRC, hence the
  // 12 fixed bytes checked first; a cut-off record stops the walk and keeps the records read so
  // far.
  std::size_t at = 8;
  while (at < file.size()) {
    EXPECT_LE(at + 12, file.size()) << "truncated record at " << at;
    if (at + 12 > file.size()) break;
    const std::uint32_t length = BigEndian32(&file[at]);
    EXPECT_LE(at + 12 + length, file.size()) << "record overruns the file at " << at;
    if (at + 12 + length > file.size()) break;
    Record record;
    record.type.assign(file.begin() + at + 4, file.begin() + at + 8);
    record.data.assign(file.begin() + at + 8, file.begin() + at + 8 + length);
    // The CRC covers the type and the data but not the length, so it starts at at + 4 and spans 4
    // + length bytes; a mismatch only sets crcMatches to false and does not fail the test here.
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, &file[at + 4], 4 + length));
    record.crcMatches = crc == BigEndian32(&file[at + 8 + length]);
    records.push_back(std::move(record));
    at += 12 + length;
  }
  return records;
}

std::vector<std::string> RecordTypes(const Bytes& file) {
  std::vector<std::string> types;
  for (const auto& record : SplitRecords(file)) types.push_back(record.type);
  return types;
}

Bytes JoinedImageData(const Bytes& file) {
  Bytes data;
  for (const auto& record : SplitRecords(file))
    if (record.type == "IDAT") data.insert(data.end(), record.data.begin(), record.data.end());
  return data;
}

Bytes Inflate(const Bytes& stream) {
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  Bytes out;
  std::uint8_t buffer[1 << 16];
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  int status = Z_OK;
  // Inflates into a 64 KiB buffer round after round, appending what each produced; inflate returns
  // Z_OK while it makes progress and Z_STREAM_END once the stream ends.
  while (status == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  // A stream cut short leaves a status other than Z_STREAM_END and bytes after its end leave
  // avail_in above zero; both fail the test, but what was inflated is still returned.
  EXPECT_EQ(status, Z_STREAM_END) << "the image data is not one complete zlib stream";
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the zlib stream";
  inflateEnd(&z);
  return out;
}

Bytes SaveToBytes(TPNGObject& image) {
  TMemoryStream stream;
  image.SaveToStream(stream);
  return stream.Bytes();
}

std::array<std::uint8_t, 3> ExpectedColor(const TBitmap& bitmap, int x, int y) {
  const std::uint8_t* row = bitmap.ScanLine(y);
  const int depth = bitmap.BitsPerPixel();
  // Indexed pixels are packed from the most significant bits: at 2 bits, x = 5 lies in byte 1
  // shifted right by 6 - 2 = 4. An index past the colour table gives black.
  if (depth <= 8) {
    unsigned index = 0;
    switch (depth) {
      case 1:
        index = (row[x / 8] >> (7 - x % 8)) & 0x1;
        break;
      case 2:
        index = (row[x / 4] >> (6 - 2 * (x % 4))) & 0x3;
        break;
      case 4:
        index = (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xF;
        break;
      default:
        index = row[x];
    }
    if (index >= bitmap.ColorTable.size()) return {0, 0, 0};
    const TRGBQuad& c = bitmap.ColorTable[index];
    return {c.rgbRed, c.rgbGreen, c.rgbBlue};
  }
  if (depth == 16) {
    // 16-bit pixels are little-endian words with red in bits 10 to 14, green in 5 to 9 and blue in
    // 0 to 4; the top bit is ignored.
    const unsigned word = row[2 * x] | (row[2 * x + 1] << 8);
    return {Widen5((word >> 10) & 0x1F), Widen5((word >> 5) & 0x1F), Widen5(word & 0x1F)};
  }
  const int size = depth / 8;
  // 24- and 32-bit pixels store blue, green, red, so the bytes are read in reverse; at 32 bits the
  // fourth byte is skipped.
  return {row[size * x + 2], row[size * x + 1], row[size * x]};
}

TBitmap RandomBitmap(int width, int height, int bitsPerPixel, std::uint32_t seed) {
  TBitmap bitmap(width, height, bitsPerPixel);
  std::mt19937 random(seed);
  std::uint8_t* bits = bitmap.Bits();
  // Fills every byte of every row including row padding, so bits beyond the width are random too.
  for (std::size_t i = 0; i < bitmap.RowStride() * static_cast<std::size_t>(height); ++i)
    bits[i] = static_cast<std::uint8_t>(random());
  if (bitsPerPixel <= 8) {
    // Indexed depths get a full table of 2^depth entries, so every stored index is in range; 4
    // bits gives 16 entries.
    bitmap.ColorTable.resize(std::size_t{1} << bitsPerPixel);
    for (auto& entry : bitmap.ColorTable) {
      entry.rgbBlue = static_cast<std::uint8_t>(random());
      entry.rgbGreen = static_cast<std::uint8_t>(random());
      entry.rgbRed = static_cast<std::uint8_t>(random());
    }
  }
  return bitmap;
}

bool PngcheckAvailable() {
  // pngcheck counts as available whenever VORNESK_PNGCHECK is a non-empty string.
  return std::string(VORNESK_PNGCHECK).size() > 0;
}

std::string PngcheckComplaint(const std::string& path) {
  // Runs pngcheck quietly through the shell with its error output in the same pipe; an exit status
  // of 0 gives an empty string, otherwise its output, or a fixed text when it printed nothing.
  const std::string command = std::string(VORNESK_PNGCHECK) + " -q '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run pngcheck";
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return output.empty() ? "pngcheck failed" : output;
}

void ExpectPngcheckAccepts(const std::string& path) {
  // Marks the test skipped, yet lets its other checks run.
  if (!PngcheckAvailable()) GTEST_SKIP() << "pngcheck is not installed";
  EXPECT_EQ(PngcheckComplaint(path), "") << path;
}

}  // namespace vornesk::testing
