/*
 * Builds test bitmaps from a colour function, encodes them through TJPEGImage into a byte vector,
 * and scores a decoding against a colour function. MakeBitmap and Psnr each take such a function,
 * so a test can pass the same one to both and compare what it drew with what came back.
 */
#include "JpegTestSupport.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "imaging/JpegImage.h"

namespace vornesk::testing {

TBitmap MakeBitmap(int width, int height, int bitsPerPixel,
                   const std::function<Rgb(int, int)>& colour) {
  TBitmap bitmap(width, height, bitsPerPixel);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      const Rgb c = colour(x, y);
      switch (bitsPerPixel) {
        case 32:
          row[4 * x] = c.b;
          row[4 * x + 1] = c.g;
          row[4 * x + 2] = c.r;
          row[4 * x + 3] = 0;
          break;
        case 24:
          row[3 * x] = c.b;
          row[3 * x + 1] = c.g;
          row[3 * x + 2] = c.r;
          break;
        case 16: {
          // Each channel keeps its top five bits: blue in bits 0 to 4, green 5 to 9, red 10 to 14,
          // and bit 15 clear. For example r=255, g=128, b=8 gives 31<<10 | 16<<5 | 1 = 0x7E01,
          // stored low byte first.
          const unsigned word = (c.b >> 3) | ((c.g >> 3) << 5) | ((c.r >> 3) << 10);
          row[2 * x] = static_cast<std::uint8_t>(word);
          row[2 * x + 1] = static_cast<std::uint8_t>(word >> 8);
          break;
        }
        default:
          throw std::invalid_argument("unsupported test depth");
      }
    }
  }
  return bitmap;
}

TBitmap SolidBitmap(int width, int height, Rgb colour) {
  return MakeBitmap(width, height, 32, [colour](int, int) { return colour; });
}

std::vector<std::uint8_t> EncodeBitmap(const TBitmap& bitmap, int quality) {
  TJPEGImage jpeg;
  jpeg.SetCompressionQuality(quality);
  jpeg.Assign(bitmap);
  TMemoryStream stream;
  jpeg.SaveToStream(stream);
  return stream.Bytes();
}

double Psnr(const Decoded& decoded, const std::function<Rgb(int, int)>& colour) {
  double sum = 0;
  for (int y = 0; y < decoded.height; ++y) {
    for (int x = 0; x < decoded.width; ++x) {
      const Rgb want = colour(x, y);
      const Rgb got = decoded.At(x, y);
      const double dr = want.r - got.r, dg = want.g - got.g, db = want.b - got.b;
      sum += dr * dr + dg * dg + db * db;
    }
  }
  // The mean is over three channels per pixel. An exact match returns infinity before log10 meets
  // a zero divisor, and an mse of 1 gives 10·log10(65025) ≈ 48.13 dB.
  const double mse = sum / (3.0 * decoded.width * decoded.height);
  if (mse == 0) return INFINITY;
  return 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace vornesk::testing
