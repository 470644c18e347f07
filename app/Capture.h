// What becomes of the browser's picture: the 2-pixel frame trimmed off, and
// the capture bitmap handed to the writer that the output's extension names.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "app/ImageFormat.h"
#include "browser/Page.h"
#include "platform/Bitmap.h"

namespace vornesk {

// The render raster is this much larger than the image on every side.
constexpr int kFrame = 2;

// The capture bitmap: (width - 4) x (height - 4) of the same depth, its pixel
// (x, y) the raster's pixel (x + 2, y + 2). Raises EOutOfResources when it
// cannot be made.
TBitmap TrimFrame(const TBitmap& raster);

// ".bmp", ".jpg" and ".png", compared exactly with the lower-cased extension.
TImageFormat FormatForExtension(const std::string& extension);

// "Unsupported image format: " + extension + CR LF + the supported ones.
std::string UnsupportedFormatMessage(const std::string& extension);

// Writes the capture with the writer of `format` (not Unsupported).
void SaveCapture(const TBitmap& capture, const std::string& path, TImageFormat format);

// Draws the page into the render raster, trims it and writes the capture to
// `path` in the format its extension names; then `done` with whether a file
// was written (not when there is no document or the format is unsupported,
// after the dialog), or `failed` with a raster, browser or writer error.
void WBScreenShot(TPage& WB, const std::string& path, std::function<void(bool written)> done,
                  std::function<void(std::exception_ptr)> failed);

}  // namespace vornesk
