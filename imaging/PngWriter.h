// The ".png" writer as the capture uses it: the bitmap given to a PNG image
// object, which then writes the file reading a 32-bit bitmap's rows in
// place.
#pragma once

#include <string>

#include "imaging/Alpha.h"
#include "platform/Bitmap.h"
#include "platform/Stream.h"

namespace vornesk {

// Nothing is created at the path when the image cannot be encoded (a width or
// height of 0 raises EPngEmptyImage); otherwise as every writer, through
// SaveFile (EFCreateError, EWriteError). A 32-bit bitmap is written as RGB
// (colour type 2); with TAlpha::Keep as RGBA (colour type 6), its fourth
// byte the alpha, with the same filters, compression and records.
void SavePngToFile(const TBitmap& bitmap, const std::string& path, TAlpha alpha = TAlpha::Drop);

// The same image written to `stream`.
void SavePngToStream(const TBitmap& bitmap, TStream& stream, TAlpha alpha = TAlpha::Drop);

}  // namespace vornesk
