// Turns a fuzzer's bytes into a bitmap of any depth and size up to a few
// hundred pixels, and compares a decoder's pixels with the bitmap's colours.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/Bitmap.h"
#include "tests/png/PngTestSupport.h"

namespace vornesk::fuzzing {

constexpr int kDepths[] = {1, 2, 4, 8, 16, 24, 32};
constexpr int kLargestSide = 300;

// Byte 0 chooses the depth, bytes 1-4 the width and height; the rest fills
// the colour table (indexed depths) and then the raster, over and over.
inline TBitmap BitmapFromBytes(const std::uint8_t* data, std::size_t size) {
  std::uint8_t head[5] = {};
  std::copy_n(data, std::min<std::size_t>(size, 5), head);
  const int depth = kDepths[head[0] % std::size(kDepths)];
  const int width = (head[1] | head[2] << 8) % (kLargestSide + 1);
  const int height = (head[3] | head[4] << 8) % (kLargestSide + 1);
  data += std::min<std::size_t>(size, 5);
  size -= std::min<std::size_t>(size, 5);
  std::size_t at = 0;
  const auto next = [&]() -> std::uint8_t { return size == 0 ? 0 : data[at++ % size]; };

  TBitmap bitmap(width, height, depth);
  if (depth <= 8) {
    bitmap.ColorTable.resize(std::size_t{1} << depth);
    for (TRGBQuad& entry : bitmap.ColorTable) {
      entry.rgbBlue = next();
      entry.rgbGreen = next();
      entry.rgbRed = next();
    }
  }
  const std::size_t bytes = bitmap.RowStride() * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < bytes; ++i) bitmap.Bits()[i] = next();
  return bitmap;
}

[[noreturn]] inline void Mismatch(const char* what, int x, int y) {
  std::fprintf(stderr, "%s at pixel (%d, %d)\n", what, x, y);
  std::abort();
}

inline void Check(bool condition, const char* what) {
  if (!condition) Mismatch(what, -1, -1);
}

// `rgb` holds the decoded picture, top row first, `step` bytes a pixel with
// red, green and blue first.
inline void ExpectExactColours(const TBitmap& bitmap, const std::uint8_t* rgb, int step) {
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) {
      const auto expected = testing::ExpectedColor(bitmap, x, y);
      const std::uint8_t* pixel = rgb + (static_cast<std::size_t>(y) * bitmap.Width() + x) * step;
      if (pixel[0] != expected[0] || pixel[1] != expected[1] || pixel[2] != expected[2])
        Mismatch("decoded colour differs", x, y);
    }
}

}  // namespace vornesk::fuzzing
