/*
 * Writes a bitmap as an uncompressed BMP. The 14-byte file header and the 40-byte info header go
 * out in one buffer, then a colour table of 2^depth entries for depths of 8 bits or fewer, then
 * the raster rows as they are stored. SaveBitmapToFile runs the same writer through SaveFile.
 */
#include "imaging/BmpWriter.h"

#include <algorithm>
#include <array>

#include "imaging/SaveFile.h"
#include "platform/Exceptions.h"

namespace vornesk {

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;

// Values are stored little-endian, low byte first.
void Put16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

void SaveBitmapToStream(const TBitmap& bitmap, TStream& stream) {
  // A bitmap without pixels writes nothing at all.
  if (bitmap.Empty()) return;

  const int depth = bitmap.BitsPerPixel();
  const std::int64_t stride = DibRowStride(bitmap.Width(), depth);
  // Computed in 64 bits, so a large stride times the height cannot overflow before the check.
  const std::int64_t pixelBytes = stride * bitmap.Height();
  // Every size field of the format is 32 bits wide.
  if (pixelBytes > 0xFFFFFFFFll - kFileHeaderSize - kInfoHeaderSize - 4 * 256)
    throw EOutOfResources();

  // The stored raster already has the device-independent layout at the
  // bitmap's own depth, so it is written as it is, without a copy.
  int colors = 0;
  std::array<TRGBQuad, 256> colorTable{};
  if (depth <= 8) {
    // For example, depth 4 gives 16 entries. Entries the bitmap lacks stay zero, and entries past
    // 256 are ignored.
    colors = 1 << depth;
    for (std::size_t i = 0; i < bitmap.ColorTable.size() && i < colorTable.size(); ++i)
      colorTable[i] = bitmap.ColorTable[i];
  }

  const std::uint32_t headerSize = kInfoHeaderSize + 4 * static_cast<std::uint32_t>(colors);
  const std::uint32_t pixelOffset = kFileHeaderSize + headerSize;
  const auto imageSize = static_cast<std::uint32_t>(pixelBytes);

  std::array<std::uint8_t, kFileHeaderSize + kInfoHeaderSize> header{};
  std::uint8_t* file = header.data();
  file[0] = 'B';
  file[1] = 'M';
  // The file size is the offset plus the raster. For an 8-bit bitmap the offset is 14 + 40 + 1024
  // = 1078.
  Put32(file + 2, pixelOffset + imageSize);
  Put32(file + 10, pixelOffset);

  std::uint8_t* info = header.data() + kFileHeaderSize;
  Put32(info + 0, kInfoHeaderSize);
  Put32(info + 4, static_cast<std::uint32_t>(bitmap.Width()));
  // A positive height marks the rows as stored bottom row first.
  Put32(info + 8, static_cast<std::uint32_t>(bitmap.Height()));
  Put16(info + 12, 1);
  Put16(info + 14, static_cast<std::uint16_t>(depth));
  Put32(info + 16, 0);  // BI_RGB
  Put32(info + 20, imageSize);
  // The resolution fields at 24 to 31 and the important-colour count at 36 stay zero.
  Put32(info + 32, static_cast<std::uint32_t>(colors));

  stream.WriteBuffer(header.data(), header.size());
  if (colors > 0) {
    std::array<std::uint8_t, 4 * 256> table{};
    for (int i = 0; i < colors; ++i) {
      table[4 * i] = colorTable[i].rgbBlue;
      table[4 * i + 1] = colorTable[i].rgbGreen;
      table[4 * i + 2] = colorTable[i].rgbRed;
      // Entries are written blue, green, red, with a zero reserved byte.
      table[4 * i + 3] = 0;
    }
    stream.WriteBuffer(table.data(), 4 * static_cast<std::size_t>(colors));
  }
  const auto rowBytes = static_cast<std::size_t>(stride);
  // The bytes of a row that hold pixels. Width 3 at 24 bits gives (72 + 7) / 8 = 9, and width 5 at
  // 1 bit gives (5 + 7) / 8 = 1.
  const auto used = static_cast<std::size_t>((std::int64_t{bitmap.Width()} * depth + 7) / 8);
  // When rows have no padding, the whole raster goes out in one write.
  if (used == rowBytes) {
    stream.WriteBuffer(bitmap.Bits(), static_cast<std::size_t>(pixelBytes));
    return;
  }
  // Whatever the raster holds past the last pixel, the padding of a row is
  // written as zero bytes.
  std::vector<std::uint8_t> row(rowBytes, 0);
  for (int y = 0; y < bitmap.Height(); ++y) {
    const std::uint8_t* stored = bitmap.Bits() + rowBytes * static_cast<std::size_t>(y);
    // copy_n writes only the first `used` bytes, so the padding of the reused row stays zero on
    // every row.
    std::copy_n(stored, used, row.begin());
    stream.WriteBuffer(row.data(), rowBytes);
  }
}

void SaveBitmapToFile(const TBitmap& bitmap, const std::string& path) {
  SaveFile(path, [&bitmap](TStream& stream) { SaveBitmapToStream(bitmap, stream); });
}

}  // namespace vornesk
