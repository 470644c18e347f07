// Any bitmap the BMP writer takes reads back with the same colours, through
// a reader of the file's layout that knows nothing of the writer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/BmpWriter.h"
#include "platform/Stream.h"
#include "tests/fuzz/FuzzBitmap.h"

namespace {

// Builds the value from the highest byte down, so bytes 36 00 00 00 give 54. `at` throws when the
// field runs past the end, and the fuzzer treats that as a failure.
std::uint32_t Le(const std::vector<std::uint8_t>& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes.at(at + i);
  return value;
}

// Repeats the top bits in the low ones, so 31 becomes 255, 0 stays 0 and 16 becomes 132.
std::uint8_t Widen5(unsigned v) {
  return static_cast<std::uint8_t>((v << 3) | (v >> 2));
}

// Uncompressed bottom-up BMP of any depth to RGB, top row first.
std::vector<std::uint8_t> ReadBmp(const std::vector<std::uint8_t>& file, int& width, int& height) {
  using vornesk::fuzzing::Check;
  // 54 bytes are the 14-byte file header plus the 40-byte info header whose fields are read below.
  Check(file.size() >= 54 && file[0] == 'B' && file[1] == 'M', "no BMP signature");
  Check(Le(file, 2, 4) == file.size(), "the file size field is wrong");
  const std::uint32_t offset = Le(file, 10, 4);
  const std::uint32_t infoSize = Le(file, 14, 4);
  width = static_cast<int>(Le(file, 18, 4));
  height = static_cast<int>(Le(file, 22, 4));
  const int depth = static_cast<int>(Le(file, 28, 2));
  Check(Le(file, 30, 4) == 0, "compressed");
  std::uint32_t colours = Le(file, 46, 4);
  // An indexed file that gives a colour count of zero has the full table of 2^depth entries.
  if (depth <= 8 && colours == 0) colours = 1u << depth;
  // The colour table follows the info header, whatever size that header declares.
  const std::size_t table = 14 + infoSize;
  // Rows are padded to a multiple of 4 bytes, so a width of 3 at 24 bits gives (72 + 31) / 32 * 4
  // = 12.
  const std::size_t stride = (static_cast<std::size_t>(width) * depth + 31) / 32 * 4;
  Check(file.size() >= offset + stride * height, "the raster is cut short");
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    // The file is stored bottom-up, so the top row, y = 0, is the last row in the file.
    const std::size_t row = offset + stride * (height - 1 - y);
    for (int x = 0; x < width; ++x) {
      std::uint8_t* out = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      if (depth <= 8) {
        const std::size_t bit = static_cast<std::size_t>(x) * depth;
        // The leftmost pixel is in a byte's highest bits. At depth 4, x = 1 starts at bit 4 and is
        // shifted by 8 - 4 - 4 = 0.
        const unsigned index =
            (file.at(row + bit / 8) >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
        Check(index < colours, "an index beyond the colour table");
        const std::size_t entry = table + 4 * index;
        // Table entries are stored blue, green, red, so they are read back in reverse.
        out[0] = file.at(entry + 2);
        out[1] = file.at(entry + 1);
        out[2] = file.at(entry);
      } else if (depth == 16) {
        // The 16-bit word is read as three 5-bit fields, with red in bits 10 to 14.
        const unsigned word = Le(file, row + 2 * x, 2);
        out[0] = Widen5(word >> 10 & 31);
        out[1] = Widen5(word >> 5 & 31);
        out[2] = Widen5(word & 31);
      } else {
        // At 24 and 32 bits each pixel takes 3 or 4 bytes. The blue, green and red bytes come
        // first, and a fourth byte is ignored.
        const std::size_t at = row + static_cast<std::size_t>(x) * depth / 8;
        out[0] = file.at(at + 2);
        out[1] = file.at(at + 1);
        out[2] = file.at(at);
      }
    }
  }
  return rgb;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornesk;
  const TBitmap bitmap = fuzzing::BitmapFromBytes(data, size);
  TMemoryStream stream;
  SaveBitmapToStream(bitmap, stream);
  // An empty bitmap must give no bytes at all, and the reader would refuse such a file.
  if (bitmap.Empty()) {
    fuzzing::Check(stream.Bytes().empty(), "an empty bitmap gave a file");
    return 0;
  }
  int width = 0, height = 0;
  const std::vector<std::uint8_t> rgb = ReadBmp(stream.Bytes(), width, height);
  fuzzing::Check(width == bitmap.Width() && height == bitmap.Height(), "another size");
  fuzzing::ExpectExactColours(bitmap, rgb.data(), 3);
  return 0;
}
