// What a writer does with the fourth byte of a 32-bit bitmap's pixels.
#pragma once

namespace vornesk {

enum class TAlpha {
  // The image is opaque: the fourth byte is ignored.
  Drop,
  // The fourth byte is each pixel's alpha (0 transparent, 255 opaque), not
  // premultiplied.
  Keep,
};

}  // namespace vornesk
