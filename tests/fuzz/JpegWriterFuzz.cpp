// Any bitmap the JPEG writer takes, libjpeg-turbo reads back at its size with
// the brightness of every pixel kept: at quality 100 the luminance is stored
// at full resolution with the finest quantisation, so only rounding is lost.

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/JpegImage.h"
#include "platform/Stream.h"
#include "tests/fuzz/FuzzBitmap.h"

namespace {

void OnError(j_common_ptr info) {
  char message[JMSG_LENGTH_MAX];
  info->err->format_message(info, message);
  std::fprintf(stderr, "libjpeg-turbo refuses the file: %s\n", message);
  std::abort();
}

// The luminance plane, top row first.
std::vector<std::uint8_t> DecodeLuminance(const std::vector<std::uint8_t>& file, int& width,
                                          int& height) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  error.error_exit = OnError;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), file.size());
  jpeg_read_header(&info, TRUE);
  info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
  jpeg_start_decompress(&info);
  width = static_cast<int>(info.output_width);
  height = static_cast<int>(info.output_height);
  const int components = info.output_components;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * components);
  std::vector<std::uint8_t> luminance;
  luminance.reserve(static_cast<std::size_t>(width) * height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    for (int x = 0; x < width; ++x)
      luminance.push_back(row[static_cast<std::size_t>(x) * components]);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return luminance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornesk;
  const TBitmap bitmap = fuzzing::BitmapFromBytes(data, size);
  TJPEGImage jpeg;
  jpeg.SetCompressionQuality(100);
  jpeg.Assign(bitmap);
  TMemoryStream stream;
  jpeg.SaveToStream(stream);
  if (bitmap.Empty()) {
    fuzzing::Check(stream.Bytes().empty(), "an empty bitmap gave a file");
    return 0;
  }
  int width = 0, height = 0;
  const std::vector<std::uint8_t> luminance = DecodeLuminance(stream.Bytes(), width, height);
  fuzzing::Check(width == bitmap.Width() && height == bitmap.Height(), "another size");
  constexpr int kRounding = 3;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto rgb = testing::ExpectedColor(bitmap, x, y);
      const int expected = static_cast<int>(0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2] + 0.5);
      const int got = luminance[static_cast<std::size_t>(y) * width + x];
      if (std::abs(got - expected) > kRounding) fuzzing::Mismatch("luminance differs", x, y);
    }
  return 0;
}
