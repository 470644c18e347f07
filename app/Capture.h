// What becomes of the browser's picture: the frame trimmed off, and the
// capture bitmap handed to the writer that the output's extension names.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <string>

#include "app/ImageFormat.h"
#include "browser/CaptureGeometry.h"
#include "browser/Page.h"
#include "platform/Bitmap.h"

namespace vornesk {

class TBackgroundWriter;

// ".bmp", ".jpg" and ".png", compared exactly with the lower-cased extension.
TImageFormat FormatForExtension(const std::string& extension);

// "Unsupported image format: " + extension + CR LF + the supported ones.
std::string UnsupportedFormatMessage(const std::string& extension);

// The output path that stands for standard output.
constexpr const char* kStandardOutput = "-";

// What the writers are told beyond the path.
struct TOutputSettings {
  TImageFormat standardOutputFormat = TImageFormat::Png;  // for kStandardOutput
  int quality = 100;                                      // JPEG
  // Removes a half-written file should the run be killed; none when null.
  TGuardian* guardian = nullptr;
  // Encodes and writes the file off the event loop; on it when null.
  TBackgroundWriter* background = nullptr;
};

// Writes the capture with the writer of `format` (not Unsupported), JPEG at
// `quality`; `guardian` as in TOutputSettings. Once `stop` is set, the next
// block written raises EAbort, which leaves the path as it was.
void SaveCapture(const TBitmap& capture, const std::string& path, TImageFormat format,
                 int quality = 100, TGuardian* guardian = nullptr,
                 const std::atomic<bool>* stop = nullptr);

// Encodes the whole image first and then writes it to standard output, so
// that a failure leaves nothing there. A short write raises EWriteError.
void WriteCaptureToStandardOutput(const TBitmap& capture, TImageFormat format, int quality);

// Sets the body's overflow in both directions to "hidden", then runs `then`;
// never fails.
void HideScrollbars(TPage& WB, std::function<void()> then);

// Draws `area` of the page into the render raster, trims the frame and
// writes the capture to `path` in the format its extension names (standard
// output for kStandardOutput, in the settings' format); then `done` with
// whether an image was written (not when there is no document or the format
// is unsupported, after the dialog), or `failed` with a raster, browser or
// writer error. `drawn`, when given, runs as soon as the browser has sent the
// picture, before it is decoded and written.
void WBScreenShot(TPage& WB, const TDrawArea& area, const std::string& path,
                  const TOutputSettings& settings, std::function<void(bool written)> done,
                  std::function<void(std::exception_ptr)> failed, std::function<void()> drawn = {});

}  // namespace vornesk
