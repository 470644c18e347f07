#include "browser/PictureDecoder.h"

#include <openssl/evp.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <limits>
#include <string>

#include "platform/Exceptions.h"

namespace vornesk {

namespace {

struct TSource {
  const unsigned char* data;
  std::size_t size;
  std::size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<TSource*>(png_get_io_ptr(png));
  if (source->size - source->at < length) png_error(png, "truncated");
  std::memcpy(out, source->data + source->at, length);
  source->at += length;
}

void OnWarning(png_structp, png_const_charp) {}

// The caller says what went wrong, in the program's own words.
[[noreturn]] void OnError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

enum class TDecodeFailure {
  None,
  // The picture is not of the size asked for: the browser could not draw it.
  Size,
  Unreadable,
  NoMemory,
};

// Everything libpng does happens here: nothing with a destructor may live
// between its setjmp and a longjmp out of it.
TDecodeFailure Decode(const QByteArray& png, TBitmap& raster, int left, int top, int width,
                      int height, TPictureAlpha alpha) {
  TSource source{reinterpret_cast<const unsigned char*>(png.constData()),
                 static_cast<std::size_t>(png.size()), 0};
  png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (reader == nullptr) return TDecodeFailure::NoMemory;
  png_infop info = png_create_info_struct(reader);
  if (info == nullptr) {
    png_destroy_read_struct(&reader, nullptr, nullptr);
    return TDecodeFailure::NoMemory;
  }
  TDecodeFailure result = TDecodeFailure::None;
  if (setjmp(png_jmpbuf(reader)) != 0) {
    png_destroy_read_struct(&reader, &info, nullptr);
    return TDecodeFailure::Unreadable;
  }
  png_set_read_fn(reader, &source, ReadFromMemory);
  png_set_user_limits(reader, 0x7fffffff, 0x7fffffff);
  png_read_info(reader, info);
  if (static_cast<int>(png_get_image_width(reader, info)) != width ||
      static_cast<int>(png_get_image_height(reader, info)) != height ||
      png_get_interlace_type(reader, info) != PNG_INTERLACE_NONE) {
    result = TDecodeFailure::Size;
  } else {
    // Whatever the browser chose, rows become B, G, R and the alpha (or
    // 0xFF): the layout of a 32-bit raster row. Expanding turns a
    // transparency record into an alpha channel, which the filler leaves
    // alone.
    png_set_expand(reader);
    png_set_strip_16(reader);
    png_set_gray_to_rgb(reader);
    if (alpha == TPictureAlpha::Opaque) png_set_strip_alpha(reader);
    png_set_bgr(reader);
    png_set_filler(reader, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(reader, info);
    for (int y = 0; y < height; ++y)
      png_read_row(reader, raster.ScanLine(top + y) + static_cast<std::size_t>(left) * 4, nullptr);
  }
  png_destroy_read_struct(&reader, &info, nullptr);
  return result;
}

// Empty when the text is not base64 as the browser writes it: whole groups
// of four, padded, nothing else.
QByteArray FromBase64(const QByteArray& text) {
  const qsizetype length = text.size();
  if (length % 4 != 0 || length > std::numeric_limits<int>::max()) return {};
  QByteArray bytes(length / 4 * 3, Qt::Uninitialized);
  const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                      reinterpret_cast<const unsigned char*>(text.constData()),
                                      static_cast<int>(length));
  if (decoded != bytes.size()) return {};
  // The padding decodes to zero bytes that are not part of the data.
  qsizetype padding = 0;
  while (padding < 2 && padding < length && text[length - 1 - padding] == '=') ++padding;
  bytes.truncate(bytes.size() - padding);
  return bytes;
}

}  // namespace

void DecodePictureInto(const QByteArray& base64Png, TBitmap& raster, int left, int top, int width,
                       int height, TPictureAlpha alpha) {
  const QByteArray png = FromBase64(base64Png);
  switch (Decode(png, raster, left, top, width, height, alpha)) {
    case TDecodeFailure::None:
      return;
    case TDecodeFailure::Size:
      throw EOutOfResources("The browser cannot render the page at " + std::to_string(width) +
                            " x " + std::to_string(height) + " pixels");
    case TDecodeFailure::Unreadable:
    case TDecodeFailure::NoMemory:
      break;
  }
  throw EOutOfResources("The browser's picture of the page cannot be read");
}

}  // namespace vornesk
