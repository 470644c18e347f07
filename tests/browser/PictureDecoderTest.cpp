// The browser's pictures arrive as base64 PNG text; each is decoded into its
// place in the render raster.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <cstring>
#include <string>

#include "browser/PictureDecoder.h"
#include "platform/Exceptions.h"
#include "tests/support/Raises.h"

namespace vornesk {
namespace {

using testing::RaisesWithMessage;

// A colour that differs from pixel to pixel, so a shifted or flipped copy would not match: red
// from x, green from y, blue from their product, always opaque; (2, 3) gives red 74, green 159,
// blue 6.
QRgb ColourAt(int x, int y) {
  return qRgba((x * 37) & 0xff, (y * 53) & 0xff, (x * y) & 0xff, 0xff);
}

// A PNG as another encoder writes it, with `extra` bytes after its end (a
// decoder stops at the end record), so that its base64 text ends in each
// possible padding.
QByteArray PictureText(int width, int height, QImage::Format format, int extra) {
  QImage image(width, height, format);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, ColourAt(x, y));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  // The zero bytes follow the PNG's end record; each one shifts the length modulo 3, which decides
  // how many '=' the base64 text ends with.
  png.append(extra, '\0');
  return png.toBase64();
}

struct TPictureCase {
  const char* name;
  QImage::Format format;
  int extra;
};

// Each case listed in INSTANTIATE_TEST_SUITE_P below runs the same test.
class PictureDecoding : public ::testing::TestWithParam<TPictureCase> {};

TEST_P(PictureDecoding, FillsItsPlaceInTheRasterAndNothingElse) {
  const TPictureCase& c = GetParam();
  // The picture goes at (5, 3) in a 40 x 30 raster and reaches column 27 and row 19, so a margin
  // is left on every side.
  const int width = 23, height = 17, left = 5, top = 3;
  TBitmap raster(40, 30);
  for (int y = 0; y < raster.Height(); ++y)
    std::memset(raster.ScanLine(y), 0x11, static_cast<std::size_t>(raster.Width()) * 4);
  DecodePictureInto(PictureText(width, height, c.format, c.extra), raster, left, top, width,
                    height);
  for (int y = 0; y < raster.Height(); ++y)
    for (int x = 0; x < raster.Width(); ++x) {
      const std::uint8_t* pixel = raster.ScanLine(y) + static_cast<std::size_t>(x) * 4;
      const bool inside = x >= left && x < left + width && y >= top && y < top + height;
      // Inside, the expected colour is taken relative to the picture's top left corner.
      const QRgb expected = inside ? ColourAt(x - left, y - top) : 0x11111111;
      // The raster holds each pixel as blue, green, red, alpha.
      ASSERT_EQ(pixel[0], inside ? qBlue(expected) : 0x11) << x << "," << y;
      ASSERT_EQ(pixel[1], inside ? qGreen(expected) : 0x11) << x << "," << y;
      ASSERT_EQ(pixel[2], inside ? qRed(expected) : 0x11) << x << "," << y;
      // Alpha is 0xff inside for both formats, since every ColourAt pixel is opaque.
      ASSERT_EQ(pixel[3], inside ? 0xff : 0x11) << x << "," << y;
    }
}

// The last argument names each instance after its case, as in
// Pictures/PictureDecoding.FillsItsPlaceInTheRasterAndNothingElse/RgbOnePaddingByte.
INSTANTIATE_TEST_SUITE_P(
    Pictures, PictureDecoding,
    ::testing::Values(TPictureCase{"RgbNoPadding", QImage::Format_RGB888, 0},
                      TPictureCase{"RgbOnePaddingByte", QImage::Format_RGB888, 1},
                      TPictureCase{"RgbTwoPaddingBytes", QImage::Format_RGB888, 2},
                      TPictureCase{"RgbaNoPadding", QImage::Format_ARGB32, 0},
                      TPictureCase{"RgbaOnePaddingByte", QImage::Format_ARGB32, 1},
                      TPictureCase{"RgbaTwoPaddingBytes", QImage::Format_ARGB32, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A picture with alpha: straight from an RGBA file, or from a palette whose
// entries are translucent (a transparency record), and one without.
TEST(PictureDecoder, KeepsThePicturesAlphaWhenAskedAndIsOpaqueOtherwise) {
  const int width = 13, height = 9;
  // Alpha varies across the picture; at (1, 2) it is 40 + 50 = 90.
  const auto alphaAt = [](int x, int y) { return (x * 40 + y * 25) & 0xff; };
  QImage rgba(width, height, QImage::Format_ARGB32);
  QImage indexed(width, height, QImage::Format_Indexed8);
  QImage opaque(width, height, QImage::Format_RGB888);
  // Each of the 256 palette entries gets its own alpha, alphaAt(i, 0), which is i * 40 wrapped to
  // a byte.
  for (int i = 0; i < 256; ++i) indexed.setColor(i, qRgba(i, 255 - i, i / 2, alphaAt(i, 0)));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      rgba.setPixel(x, y, qRgba((x * 37) & 0xff, (y * 53) & 0xff, 90, alphaAt(x, y)));
      // A palette index per pixel, wrapping at 256.
      indexed.setPixel(x, y, static_cast<uint>((x * 19 + y * 7) & 0xff));
      opaque.setPixel(x, y, ColourAt(x, y));
    }
  struct TCase {
    const char* name;
    const QImage& image;
    bool hasAlpha;
  };
  for (const TCase& c :
       {TCase{"RGBA", rgba, true}, TCase{"palette with transparency", indexed, true},
        TCase{"RGB", opaque, false}}) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(c.image.save(&buffer, "PNG"));
    // Each picture is decoded twice: Keep takes the file's alpha, Opaque expects 0xff.
    for (const TPictureAlpha alpha : {TPictureAlpha::Keep, TPictureAlpha::Opaque}) {
      SCOPED_TRACE(::testing::Message()
                   << c.name << (alpha == TPictureAlpha::Keep ? ", alpha kept" : ", opaque"));
      // The raster is two columns wider and one row taller, and the picture sits at (2, 1), so it
      // reaches the right and bottom edges exactly.
      TBitmap raster(width + 2, height + 1);
      DecodePictureInto(png.toBase64(), raster, 2, 1, width, height, alpha);
      // Mismatches are counted rather than asserted, so a whole wrong picture gives one failure
      // line.
      int wrong = 0;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const QRgb expected = c.image.pixel(x, y);
          const std::uint8_t* pixel = raster.ScanLine(y + 1) + static_cast<std::size_t>(x + 2) * 4;
          const int expectedAlpha =
              alpha == TPictureAlpha::Keep && c.hasAlpha ? qAlpha(expected) : 0xff;
          wrong += pixel[0] != qBlue(expected) || pixel[1] != qGreen(expected) ||
                   pixel[2] != qRed(expected) || pixel[3] != expectedAlpha;
        }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// Each text must fail with the same message: empty, not base64, cut to half or one character
// short, with a space before or a newline after, and a short valid-looking base64 text.
TEST(PictureDecoder, RefusesTextThatIsNotAWholePicture) {
  const QByteArray good = PictureText(8, 8, QImage::Format_RGB888, 0);
  for (const QByteArray& text :
       {QByteArray(), QByteArray("not base64 at all"), QByteArray("@@@@"),
        good.left(good.size() / 2), good.left(good.size() - 1), QByteArray(" ") + good, good + "\n",
        QByteArray("aGVsbG8gd29ybGQ=")}) {
    TBitmap raster(8, 8);
    EXPECT_TRUE(
        RaisesWithMessage<EOutOfResources>([&] { DecodePictureInto(text, raster, 0, 0, 8, 8); },
                                           "The browser's picture of the page cannot be read"))
        << text.left(40).toStdString();
  }
}

// The picture is 8 x 8 but 9 x 8 is asked for; a size mismatch has its own message naming the size
// asked for.
TEST(PictureDecoder, APictureOfAnotherSizeIsTheBrowsersRefusal) {
  TBitmap raster(20, 20);
  EXPECT_TRUE(RaisesWithMessage<EOutOfResources>(
      [&] { DecodePictureInto(PictureText(8, 8, QImage::Format_RGB888, 0), raster, 0, 0, 9, 8); },
      "The browser cannot render the page at 9 x 8 pixels"));
}

}  // namespace
}  // namespace vornesk
