#include "imaging/WebpWriter.h"

#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "imaging/SaveFile.h"

namespace vornesk {

namespace {

// libwebp's lossless effort (0 fastest .. 9 smallest), which sets its method
// and quality. Level 3 (method 3, quality 30) is the cheapest with the colour
// cache, which text needs: on a page capture its file is a fifth smaller than
// level 1's for 1.6 to 1.8 times the time (some 5 s for 4000 x 4000 pixels
// on two cores). Levels 4 to 8 gained 2 to 6 % for up to twice the time,
// level 9 a quarter for seven times.
constexpr int kLosslessLevel = 3;

constexpr const char* kLibraryMismatch =
    "Cannot encode the WebP image: the WebP library does not match the version Vornesk was "
    "built with";

static_assert(kWebpMaxSide == WEBP_MAX_DIMENSION);

// Lossy WebP describes every 16 x 16 block in its first partition, which may
// take 512 KB. When a large image's description does not fit, libwebp starts
// the whole encode again with fewer bits for the blocks' finer modes, halving
// them each time: on a page of 8000 x 8000 pixels the restarts took 3.5 times
// as long as one encode with a budget set from the start (for a file 4 %
// smaller), and at 16383 x 16383 six minutes before failing all the same.
// So the budget is set beforehand from the bits a block may have: nothing is
// given up down to 20 (some 7300 x 7300 pixels), since pages of that size
// fitted without it, and all the finer modes below 8. Returns libwebp's
// partition_limit, 0 to 100.
int PartitionLimit(int width, int height) {
  const double blocks = std::ceil(width / 16.0) * std::ceil(height / 16.0);
  const double bitsPerBlock = 512.0 * 1024 * 8 / blocks;
  if (bitsPerBlock >= 20) return 0;
  if (bitsPerBlock < 8) return 100;
  return static_cast<int>(std::lround(100 - 100 * std::sqrt(bitsPerBlock / 200)));
}

// The picture libwebp encodes from, freed on every path.
class TWebpPicture {
 public:
  TWebpPicture() {
    if (!WebPPictureInit(&picture_)) throw EWebP(kLibraryMismatch);
  }
  ~TWebpPicture() { WebPPictureFree(&picture_); }
  TWebpPicture(const TWebpPicture&) = delete;
  TWebpPicture& operator=(const TWebpPicture&) = delete;

  WebPPicture& Get() { return picture_; }

 private:
  WebPPicture picture_;
};

// Where the encoder's bytes go. No exception may cross libwebp's C frames:
// the stream's failure is kept here and raised once the encoder returns.
struct TWebpOutput {
  TStream& stream;
  std::exception_ptr failure;
};

int WriteToStream(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
  auto* output = static_cast<TWebpOutput*>(picture->custom_ptr);
  try {
    output->stream.WriteBuffer(data, size);
    return 1;
  } catch (...) {
    output->failure = std::current_exception();
    return 0;
  }
}

const char* EncoderReason(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_NULL_PARAMETER:
      return "a required parameter is missing";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION:
      return "its settings are invalid";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "the image size is invalid";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
      return "the image is too large for lossy WebP, whose description of the image's blocks may "
             "take 512 KB at most; lossless WebP (quality 100) has no such limit";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
      return "the image is too large for lossy WebP, whose partitions may take 16 MB at most; "
             "lossless WebP (quality 100) has no such limit";
    case VP8_ENC_ERROR_BAD_WRITE:
      return "its output could not be written";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "the file would exceed WebP's 4 GB";
    case VP8_ENC_ERROR_USER_ABORT:
      return "it was stopped";
    default:
      return "the encoder failed";
  }
}

[[noreturn]] void RaiseEncoderError(WebPEncodingError error) {
  if (error == VP8_ENC_ERROR_OUT_OF_MEMORY || error == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY)
    throw EOutOfMemory("Out of memory while encoding the WebP image");
  throw EWebP(std::string("Cannot encode the WebP image: ") + EncoderReason(error) +
              " (libwebp error " + std::to_string(static_cast<int>(error)) + ")");
}

void CheckEncodable(const TBitmap& bitmap) {
  const std::string size = std::to_string(bitmap.Width()) + " x " + std::to_string(bitmap.Height());
  if (bitmap.Empty())
    throw EWebP("Cannot write a WebP image without pixels: its size is " + size + ".");
  if (bitmap.Width() > kWebpMaxSide || bitmap.Height() > kWebpMaxSide)
    throw EWebP("Cannot write a WebP image of " + size + " pixels: WebP allows at most " +
                std::to_string(kWebpMaxSide) + " pixels in either direction.");
  if (bitmap.BitsPerPixel() != 32)
    throw EWebP("Cannot write a WebP image from a bitmap of " +
                std::to_string(bitmap.BitsPerPixel()) + " bits per pixel: 32 are needed.");
}

}  // namespace

void SaveWebpToStream(const TBitmap& bitmap, TStream& stream, int quality, TAlpha alpha) {
  CheckEncodable(bitmap);
  quality = std::clamp(quality, 1, 100);
  const bool lossless = quality == 100;

  WebPConfig config;
  if (!WebPConfigInit(&config)) throw EWebP(kLibraryMismatch);
  if (lossless) {
    WebPConfigLosslessPreset(&config, kLosslessLevel);
    // Only fully transparent pixels may change colour; every other one
    // decodes exactly.
    config.exact = 0;
  } else {
    config.quality = static_cast<float>(quality);
    config.partition_limit = PartitionLimit(bitmap.Width(), bitmap.Height());
  }

  TWebpPicture holder;
  WebPPicture& picture = holder.Get();
  picture.width = bitmap.Width();
  picture.height = bitmap.Height();
  // Lossless encodes from ARGB, lossy from YUV: each import converts the rows
  // straight into the one the encoder needs. The rows are stored bottom-up,
  // so the top one is read first and the stride is negative.
  picture.use_argb = lossless ? 1 : 0;
  const std::uint8_t* top = bitmap.ScanLine(0);
  const int stride = -static_cast<int>(bitmap.RowStride());
  const int imported = alpha == TAlpha::Keep ? WebPPictureImportBGRA(&picture, top, stride)
                                             : WebPPictureImportBGRX(&picture, top, stride);
  if (!imported)
    RaiseEncoderError(picture.error_code != VP8_ENC_OK ? picture.error_code
                                                       : VP8_ENC_ERROR_OUT_OF_MEMORY);

  TWebpOutput output{stream, nullptr};
  picture.writer = WriteToStream;
  picture.custom_ptr = &output;
  const bool encoded = WebPEncode(&config, &picture) != 0;
  if (output.failure) std::rethrow_exception(output.failure);
  if (!encoded) RaiseEncoderError(picture.error_code);
}

void SaveWebpToFile(const TBitmap& bitmap, const std::string& path, int quality, TAlpha alpha) {
  // Refused images leave no file behind, not even an empty one.
  CheckEncodable(bitmap);
  SaveFile(path, [&](TStream& stream) { SaveWebpToStream(bitmap, stream, quality, alpha); });
}

}  // namespace vornesk
