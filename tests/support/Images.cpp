/*
 * Decodes image files with libraries separate from the writers. ReadBmp parses the BMP header and
 * bottom-up rows itself; ReadPng and DecodeWithLibpng go through DecodePng, libpng's simplified
 * API reading from memory; ReadJpeg goes through Decode, where libjpeg's fatal errors longjmp back
 * into ReadHeader or ReadRows. RGB results are top-down rows of 3 bytes a pixel, and a failure
 * leaves valid or ok false rather than throwing.
 */
#include "tests/support/Images.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "tests/support/TempDir.h"

namespace vornesk::testing {

namespace {

std::uint32_t Le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  // Little-endian 32-bit read, as BMP stores its header fields; bytes 01 02 00 00 give 513. The
  // top byte is widened before its shift so bit 31 lands in an unsigned value.
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// libpng's simplified reading of a file in memory into `format`; false (with
// libpng's message) when it refuses or cannot decode it.
bool DecodePng(const std::vector<std::uint8_t>& file, png_uint_32 format, std::uint32_t& width,
               std::uint32_t& height, std::vector<std::uint8_t>& pixels, std::string& message) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Only after the header is parsed are width and height known; format must be set before
  // PNG_IMAGE_SIZE, which then gives width x height x channels bytes, e.g. 24 for a 4 x 2 RGB
  // image.
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    message = std::string("libpng refuses the file: ") + image.message;
    return false;
  }
  image.format = format;
  width = image.width;
  height = image.height;
  pixels.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for packed top-down rows; no background colour or colour map is passed.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    message = std::string("libpng cannot decode the file: ") + image.message;
    pixels.clear();
    png_image_free(&image);
    return false;
  }
  png_image_free(&image);
  return true;
}

// The decoder's state lives outside the functions that run under setjmp, and
// those functions own nothing with a destructor, so the library's error exit
// may jump straight back.
struct DecodeState {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr error;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Called by libjpeg on a fatal error in place of its default exit: formats the message into the
// state, then jumps back to the setjmp of whichever of ReadHeader or ReadRows is running.
void DecodeErrorExit(j_common_ptr cinfo) {
  auto* state = reinterpret_cast<DecodeState*>(cinfo->client_data);
  (*cinfo->err->format_message)(cinfo, state->message);
  std::longjmp(state->jump, 1);
}

bool ReadHeader(DecodeState& state, const std::uint8_t* data, std::size_t size,
                TChromaUpsampling upsampling) {
  // setjmp returns nonzero when DecodeErrorExit jumps back, and the function then reports false.
  if (setjmp(state.jump) != 0) return false;
  jpeg_create_decompress(&state.cinfo);
  jpeg_mem_src(&state.cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&state.cinfo, TRUE);
  // Three-component files are asked for RGB output; others keep the library's default colour
  // space, grey for one component.
  if (state.cinfo.num_components == 3) state.cinfo.out_color_space = JCS_RGB;
  if (upsampling == TChromaUpsampling::Box) state.cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&state.cinfo);
  return true;
}

bool ReadRows(DecodeState& state, std::uint8_t* pixels, std::size_t stride) {
  if (setjmp(state.jump) != 0) return false;
  // Reads one row a call straight into its place; output_scanline advances with each call, so the
  // row pointer follows it.
  while (state.cinfo.output_scanline < state.cinfo.output_height) {
    JSAMPROW row = pixels + stride * state.cinfo.output_scanline;
    jpeg_read_scanlines(&state.cinfo, &row, 1);
  }
  jpeg_finish_decompress(&state.cinfo);
  return true;
}

}  // namespace

RgbImage ReadBmp(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
  RgbImage image;
  // Needs at least the 54 bytes of the file and info headers and the 'BM' mark; otherwise valid
  // stays false.
  if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return image;
  // Pixel offset at byte 10, width at 18, height at 22, bits per pixel at 28; a height of zero or
  // below and depths other than 24 and 32 are rejected.
  const std::uint32_t offset = Le32(bytes, 10);
  image.width = static_cast<int>(Le32(bytes, 18));
  const auto height = static_cast<std::int32_t>(Le32(bytes, 22));
  const int depth = bytes[28] | bytes[29] << 8;
  if ((depth != 24 && depth != 32) || height <= 0) return image;
  image.height = height;
  // Rows are padded to a multiple of 4 bytes: width 5 at 24 bits is 15 bytes, rounded up to 16.
  const std::size_t stride =
      (static_cast<std::size_t>(image.width) * depth / 8 + 3) & ~std::size_t{3};
  if (bytes.size() < offset + stride * image.height) return image;
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  for (int y = 0; y < image.height; ++y) {
    // The first row in the file is the bottom of the image, so output row y reads file row height
    // - 1 - y.
    const std::uint8_t* row = bytes.data() + offset + stride * (image.height - 1 - y);
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* pixel = row + x * depth / 8;
      std::uint8_t* out = image.rgb.data() + 3 * (static_cast<std::size_t>(y) * image.width + x);
      out[0] = pixel[2];
      out[1] = pixel[1];
      out[2] = pixel[0];
    }
  }
  image.valid = true;
  return image;
}

RgbImage ReadPng(const std::string& path) {
  RgbImage image;
  std::uint32_t width = 0, height = 0;
  std::string message;
  image.valid = DecodePng(ReadFileBytes(path), PNG_FORMAT_RGB, width, height, image.rgb, message);
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  return image;
}

RgbImage ReadJpeg(const std::string& path) {
  // Uses fancy upsampling, and Decoded::At turns a grey pixel into three equal bytes.
  const Decoded decoded = Decode(ReadFileBytes(path), TChromaUpsampling::Fancy);
  RgbImage image;
  image.width = decoded.width;
  image.height = decoded.height;
  if (!decoded.ok) return image;
  image.rgb.reserve(static_cast<std::size_t>(image.width) * image.height * 3);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const Rgb c = decoded.At(x, y);
      image.rgb.insert(image.rgb.end(), {c.r, c.g, c.b});
    }
  }
  image.valid = true;
  return image;
}

DecodedImage DecodeWithLibpng(const std::vector<std::uint8_t>& file) {
  DecodedImage decoded;
  std::string message;
  if (!DecodePng(file, PNG_FORMAT_RGBA, decoded.width, decoded.height, decoded.rgba, message))
    ADD_FAILURE() << message;
  return decoded;
}

Decoded Decode(const std::vector<std::uint8_t>& file, TChromaUpsampling upsampling) {
  Decoded result;
  DecodeState state{};
  // The error manager and client_data are set before jpeg_create_decompress, so every libjpeg
  // error reaches DecodeErrorExit with this state.
  state.cinfo.err = jpeg_std_error(&state.error);
  state.error.error_exit = DecodeErrorExit;
  state.cinfo.client_data = &state;

  if (ReadHeader(state, file.data(), file.size(), upsampling)) {
    result.width = static_cast<int>(state.cinfo.output_width);
    result.height = static_cast<int>(state.cinfo.output_height);
    result.components = state.cinfo.output_components;
    result.progressive = state.cinfo.progressive_mode != 0;
    // Each row holds width x components bytes; 100 RGB pixels make 300.
    const std::size_t stride = static_cast<std::size_t>(result.width) * result.components;
    result.pixels.resize(stride * static_cast<std::size_t>(result.height));
    result.ok = ReadRows(state, result.pixels.data(), stride);
  }
  if (!result.ok) result.error = state.message;
  // Runs on success and on failure alike, releasing what libjpeg allocated.
  jpeg_destroy_decompress(&state.cinfo);
  return result;
}

}  // namespace vornesk::testing
