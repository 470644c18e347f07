// Where a capture goes and how it is written: the one place that maps a
// format to its writer, for files and standard output alike, for the single
// capture and for every line of a batch.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "app/ImageFormat.h"
#include "platform/Bitmap.h"

namespace vornesk {

class TGuardian;

// The output path that stands for standard output.
constexpr const char* kStandardOutput = "-";

// "Unsupported image format: " + extension + CR LF + the supported ones.
std::string UnsupportedFormatMessage(const std::string& extension);

// What is written where.
struct TOutputTarget {
  std::string path;  // or kStandardOutput
  TImageFormat format = TImageFormat::Png;
  int quality = 100;  // JPEG; WebP, where 100 is lossless
  // The capture's fourth byte is its alpha, kept where the format has one
  // (PNG, WebP).
  bool alpha = false;
};

// Encodes `capture` as the target's format (not Unsupported) and writes it:
// a file through its temporary file, put at the path only once whole (and
// `guardian`, when given, removes a half-written one should the run be
// killed); standard output only once the whole image is encoded, so that a
// failure leaves nothing there. Once `stop` is set, the next block written
// raises EAbort, which leaves the path as it was. Returns the bytes written.
std::uint64_t WriteImage(const TBitmap& capture, const TOutputTarget& target,
                         TGuardian* guardian = nullptr, const std::atomic<bool>* stop = nullptr);

// WriteImage to a file path, opaque.
void SaveCapture(const TBitmap& capture, const std::string& path, TImageFormat format,
                 int quality = 100, TGuardian* guardian = nullptr,
                 const std::atomic<bool>* stop = nullptr);

}  // namespace vornesk
