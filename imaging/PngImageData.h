// The image data chunk and its scanline encoder.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "imaging/PngChunks.h"

namespace vornesk {

// Receives the filtered image data, one block at a time.
using TByteSink = std::function<void(const std::uint8_t* block, std::int32_t length)>;

// The image data. It holds no pixels: saving it filters the header's stored
// rows and deflates them straight into IDAT records. The scanline state below
// exists only during one save.
class TChunkIDAT : public TChunk {
 public:
  static constexpr std::string_view kClassName = "TChunkIDAT";
  explicit TChunkIDAT(TPNGObject* owner) : TChunk(owner, kClassName) {}

  std::string_view ClassName() const override { return kClassName; }
  std::unique_ptr<TChunk> CreateSame(TPNGObject* owner) const override;
  bool WriteChunk(TStream& stream) override;

  // Raises, before anything is written, when the image cannot be encoded:
  // EInvalidCast without header, EPngEmptyImage for a width or height of 0,
  // EPngUnsupportedLayout for an interlaced image, a layout the encoder does
  // not write or storage that does not match the header.
  void CheckEncodable() const;

  // Sets up the scanline state as a save does: HeaderChunk and the pixel
  // size from the owner's header, ScanlineLength and FilterDistance from its
  // geometry, then the buffers. EndScanlines undoes it all.
  void BeginScanlines();
  void EndScanlines();

  // With HeaderChunk and ScanlineLength set: allocates the raw and previous
  // scanlines (zeroed) and a candidate for each filter type of the owner's
  // filter set, which rows are then filtered with. ReleaseScanlineBuffers
  // frees them all.
  void PrepareScanlineBuffers();
  void ReleaseScanlineBuffers();
  // The raw scanline of one stored row (or shared row) into buffer 5; an
  // RGBA image takes each pixel's alpha from `alphaRow`, the row's part of
  // the header's alpha plane.
  void PackScanline(const std::uint8_t* storedRow, const std::uint8_t* alphaRow = nullptr);
  // Filters the raw scanline, makes it the previous one and returns the
  // filter type whose buffer is to be written.
  std::uint8_t ChooseRowFilter();
  // Every row, top to bottom: its filter type byte, then its scanline.
  void WriteScanlines(const TByteSink& sink);

  TChunkIHDR* HeaderChunk = nullptr;
  std::int32_t PixelWidth = 0;
  std::int32_t PixelHeight = 0;
  std::int32_t ScanlineLength = 0;
  std::uint32_t FilterDistance = 0;
  // 0..4: the candidates of filter types 0..4 (0 doubles as the previous
  // raw scanline); 5: the raw scanline of the current row.
  std::array<std::vector<std::uint8_t>, 6> ScanlineBuffers;

 private:
  enum class TPackKind { CopyIndices, SwapRGB, ToneRGB, SwapRGBA, ToneRGBA };
  TPackKind packKind_ = TPackKind::CopyIndices;
  std::size_t pixelBytes_ = 3;  // of a stored RGB row: 4 in a shared 32-bit bitmap
  std::uint8_t filterSet_ = 0;
};

// The Paeth predictor of the PNG standard.
inline std::uint8_t PaethPredict(std::uint8_t left, std::uint8_t up, std::uint8_t upperLeft) {
  const int p = left + up - upperLeft;
  const int pa = p > left ? p - left : left - p;
  const int pb = p > up ? p - up : up - p;
  const int pc = p > upperLeft ? p - upperLeft : upperLeft - p;
  if (pa <= pb && pa <= pc) return left;
  if (pb <= pc) return up;
  return upperLeft;
}

}  // namespace vornesk
