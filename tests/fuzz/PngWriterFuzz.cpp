// Any bitmap the PNG writer takes, libpng reads back with the same colours.
#include <cstddef>
#include <cstdint>

#include "imaging/PngErrors.h"
#include "imaging/PngObject.h"
#include "platform/Stream.h"
#include "tests/fuzz/FuzzBitmap.h"

// Assign and save share one try block, so an empty-image refusal from either step lands in the
// same place. That refusal must only ever come for a bitmap without pixels, and any other
// exception escapes the fuzzer as a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornesk;
  const TBitmap bitmap = fuzzing::BitmapFromBytes(data, size);
  TPNGObject image;
  TMemoryStream stream;
  try {
    image.Assign(&bitmap);
    image.SaveToStream(stream);
  } catch (const EPngEmptyImage&) {
    fuzzing::Check(bitmap.Empty(), "a bitmap with pixels was refused as empty");
    return 0;
  }
  fuzzing::Check(!bitmap.Empty(), "an empty bitmap was written");
  // libpng's decoded pixels are four bytes each, red, green, blue and alpha, hence the step of 4
  // in the colour comparison.
  const testing::DecodedImage decoded = testing::DecodeWithLibpng(stream.Bytes());
  fuzzing::Check(decoded.width == static_cast<std::uint32_t>(bitmap.Width()) &&
                     decoded.height == static_cast<std::uint32_t>(bitmap.Height()),
                 "libpng reads another size");
  fuzzing::ExpectExactColours(bitmap, decoded.rgba.data(), 4);
  return 0;
}
