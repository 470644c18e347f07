#include "imaging/PngWriter.h"

#include "imaging/PngObject.h"

namespace vornesk {

void SavePngToFile(const TBitmap& bitmap, const std::string& path) {
  TPNGObject png;
  png.ShareBitmap(bitmap);
  png.SaveToFile(path);
}

void SavePngToStream(const TBitmap& bitmap, TStream& stream) {
  TPNGObject png;
  png.ShareBitmap(bitmap);
  png.SaveToStream(stream);
}

}  // namespace vornesk
