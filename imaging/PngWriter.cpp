#include "imaging/PngWriter.h"

#include "imaging/PngObject.h"

namespace vornesk {

void SavePngToFile(const TBitmap& bitmap, const std::string& path) {
  TPNGObject png;
  png.Assign(&bitmap);
  png.SaveToFile(path);
}

}  // namespace vornesk
