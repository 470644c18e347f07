/*
 * Writes a bitmap as PNG through a temporary image object that shares it, so a 32-bit bitmap's
 * rows are read in place.
 */
#include "imaging/PngWriter.h"

#include "imaging/PngObject.h"

namespace vornesk {

void SavePngToFile(const TBitmap& bitmap, const std::string& path, TAlpha alpha) {
  TPNGObject png;
  png.ShareBitmap(bitmap, alpha);
  png.SaveToFile(path);
}

void SavePngToStream(const TBitmap& bitmap, TStream& stream, TAlpha alpha) {
  TPNGObject png;
  png.ShareBitmap(bitmap, alpha);
  png.SaveToStream(stream);
}

}  // namespace vornesk
