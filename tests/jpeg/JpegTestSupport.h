// Helpers shared by the JPEG writer's tests: test bitmaps, the writer's bytes
// in memory, and how close a decoding comes to the bitmap.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "tests/support/Images.h"
#include "tests/support/TempDir.h"

namespace vornesk::testing {

// A bitmap of the given depth (16, 24 or 32) whose pixel (x, y), y = 0 being
// the top row, is colour(x, y). At 16 bits each channel keeps its top 5 bits.
TBitmap MakeBitmap(int width, int height, int bitsPerPixel,
                   const std::function<Rgb(int, int)>& colour);

// A 32-bit bitmap filled with one colour.
TBitmap SolidBitmap(int width, int height, Rgb colour);

// What the writer saves for the bitmap at the given quality.
std::vector<std::uint8_t> EncodeBitmap(const TBitmap& bitmap, int quality = 100);

// Peak signal-to-noise ratio in dB of the decoded image against the bitmap's
// colours, over all three channels.
double Psnr(const Decoded& decoded, const std::function<Rgb(int, int)>& colour);

}  // namespace vornesk::testing
