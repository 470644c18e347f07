// The ".webp" writer: a 32-bit bitmap encoded by libwebp, lossless at
// quality 100 and lossy below, the bytes going to the stream as the encoder
// hands them over.
#pragma once

#include <string>

#include "imaging/Alpha.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace vornesk {

// WebP's largest width or height.
inline constexpr int kWebpMaxSide = 16383;

// An image WebP cannot hold, or the encoder's own failure, in words.
class EWebP : public Exception {
 public:
  using Exception::Exception;
};

// Encodes a 32-bit bitmap (blue, green, red and a fourth byte a pixel) to
// `stream`. `quality` 100 is lossless: every pixel decodes exactly as it is
// in the bitmap, but that with TAlpha::Keep a fully transparent pixel's
// colour may change. Quality 1 to 99 is lossy at that quality; values
// outside 1 to 100 are taken as the nearest. With TAlpha::Drop the image
// is opaque; with TAlpha::Keep the fourth byte is its alpha.
// Raises, before anything is written, EWebP for a bitmap without pixels, one
// wider or taller than kWebpMaxSide or not of 32 bits; then EOutOfMemory
// when the encoder runs out of memory, EWebP for its other failures, and
// whatever the stream raises (EWriteError) as it raises it.
void SaveWebpToStream(const TBitmap& bitmap, TStream& stream, int quality = 100,
                      TAlpha alpha = TAlpha::Drop);

// The same through SaveFile: a bitmap WebP cannot hold is refused before
// anything is created; otherwise a failure leaves the path as it was (but
// for the paths written in place).
void SaveWebpToFile(const TBitmap& bitmap, const std::string& path, int quality = 100,
                    TAlpha alpha = TAlpha::Drop);

}  // namespace vornesk
