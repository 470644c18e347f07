// The ".png" writer as the capture uses it: the bitmap imported into a PNG
// image object, which then writes the file.
#pragma once

#include <string>

#include "platform/Bitmap.h"

namespace vornesk {

// Nothing is created at the path when the image cannot be encoded (a width or
// height of 0 raises EPngEmptyImage); otherwise as every writer, through
// SaveFile (EFCreateError, EWriteError).
void SavePngToFile(const TBitmap& bitmap, const std::string& path);

}  // namespace vornesk
