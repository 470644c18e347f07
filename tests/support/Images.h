// The decoders the tests read written images back with, all independent of
// the writers: libpng, libjpeg and our own reading of the BMP layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vornesk::testing {

// ---------------------------------------------------------------------------
// Files as the program writes them, read back as red, green, blue.

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // top-down rows, 3 bytes a pixel
  bool valid = false;

  const std::uint8_t* At(int x, int y) const {
    return rgb.data() + 3 * (static_cast<std::size_t>(y) * width + x);
  }
};

// A 24- or 32-bit uncompressed BMP.
RgbImage ReadBmp(const std::string& path);
RgbImage ReadPng(const std::string& path);
RgbImage ReadJpeg(const std::string& path);

// ---------------------------------------------------------------------------
// PNG in memory.

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // top row first, 4 bytes per pixel
};

// libpng's decoding as 8-bit RGBA; fails the test when libpng refuses it.
DecodedImage DecodeWithLibpng(const std::vector<std::uint8_t>& file);

// ---------------------------------------------------------------------------
// JPEG in memory.

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

struct Decoded {
  bool ok = false;
  std::string error;  // the library's message when !ok
  int width = 0;
  int height = 0;
  int components = 0;
  bool progressive = false;
  std::vector<std::uint8_t> pixels;  // top row first, `components` bytes a pixel

  Rgb At(int x, int y) const {
    const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * components];
    return components == 3 ? Rgb{p[0], p[1], p[2]} : Rgb{p[0], p[0], p[0]};
  }
};

enum class TChromaUpsampling {
  // The library's default, smoothing between chroma samples.
  Fancy,
  // Each chroma sample covers its 2 x 2 pixels exactly, so that a colour edge
  // on even pixels comes back sharp and the error seen is the encoder's alone.
  Box,
};

// libjpeg's decoding into RGB (or grey for a one-component file).
Decoded Decode(const std::vector<std::uint8_t>& file,
               TChromaUpsampling upsampling = TChromaUpsampling::Box);

}  // namespace vornesk::testing
