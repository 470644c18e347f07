// The browser's pictures arrive as PNG files in base64. They are decoded
// straight into their place in the render raster, without a whole decoded
// copy in between.
#pragma once

#include <QByteArray>

#include "platform/Bitmap.h"

namespace vornesk {

// What becomes of the picture's alpha in the fourth byte of the raster.
enum class TPictureAlpha {
  // 0xFF: the colours as they are, opaque.
  Opaque,
  // The picture's own alpha (0xFF for a picture without one), not
  // premultiplied: a page drawn on a transparent background stays so.
  Keep,
};

// Decodes `base64Png` into the 32-bit `raster` with its top-left corner at
// (left, top); the picture must be exactly `width` x `height` pixels and fit
// the raster. Raises EOutOfResources when it cannot be read or has another
// size.
void DecodePictureInto(const QByteArray& base64Png, TBitmap& raster, int left, int top, int width,
                       int height, TPictureAlpha alpha = TPictureAlpha::Opaque);

}  // namespace vornesk
