// The image data chunk's save. The stored rows, top to bottom, are packed
// into PNG's byte order and filtered one at a time (only one row and the one
// before it are ever held), and go straight into the compressor.
#include "imaging/PngImageData.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "imaging/PngDeflate.h"
#include "imaging/PngObject.h"
#include "platform/DibCopy.h"

namespace vornesk {

namespace {

constexpr std::uint8_t kFilterNone = 0;
constexpr std::uint8_t kFilterSub = 1;
constexpr std::uint8_t kFilterUp = 2;
constexpr std::uint8_t kFilterAverage = 3;
constexpr std::uint8_t kFilterPaeth = 4;
constexpr std::uint8_t kAllFilters = 0x1F;
constexpr int kRawBuffer = 5;

bool InSet(std::uint8_t set, std::uint8_t type) {
  return (set >> type) & 1;
}

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void Store64(std::uint8_t* p, std::uint64_t v) {
  std::memcpy(p, &v, sizeof v);
}

// Eight byte-wise differences a - b (mod 256) at once: the top bit of every
// byte is set in the minuend and cleared in the subtrahend so that no borrow
// crosses a byte, then put right.
std::uint64_t SubtractBytes(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  return ((a | kHigh) - (b & ~kHigh)) ^ ((a ^ ~b) & kHigh);
}

// out[i] = raw[i] - base[i] for i below count.
void SubtractRows(const std::uint8_t* raw, const std::uint8_t* base, std::uint8_t* __restrict out,
                  std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) Store64(out + i, SubtractBytes(Load64(raw + i), Load64(base + i)));
  for (; i < count; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - base[i]);
}

void SubFilter(const std::uint8_t* raw, std::uint8_t* __restrict out, std::size_t length,
               std::size_t distance) {
  if (length <= distance) {
    for (std::size_t i = 0; i < length; ++i) out[i] = raw[i];
    return;
  }
  std::memcpy(out, raw, distance);
  // Byte i's left neighbour is byte i - distance of the same row.
  SubtractRows(raw + distance, raw, out + distance, length - distance);
}

void UpFilter(const std::uint8_t* raw, const std::uint8_t* prev, std::uint8_t* __restrict out,
              std::size_t length) {
  SubtractRows(raw, prev, out, length);
}

void AverageFilter(const std::uint8_t* __restrict raw, const std::uint8_t* __restrict prev,
                   std::uint8_t* __restrict out, std::size_t length, std::size_t distance) {
  const std::size_t head = distance < length ? distance : length;
  for (std::size_t i = 0; i < head; ++i)
    out[i] = static_cast<std::uint8_t>(raw[i] - (prev[i] >> 1));
  for (std::size_t i = head; i < length; ++i) {
    const unsigned sum = unsigned{raw[i - distance]} + prev[i];
    out[i] = static_cast<std::uint8_t>(raw[i] - (sum >> 1));
  }
}

void PaethFilter(const std::uint8_t* __restrict raw, const std::uint8_t* __restrict prev,
                 std::uint8_t* __restrict out, std::size_t length, std::size_t distance) {
  const std::size_t head = distance < length ? distance : length;
  for (std::size_t i = 0; i < head; ++i)
    out[i] = static_cast<std::uint8_t>(raw[i] - PaethPredict(0, prev[i], 0));
  for (std::size_t i = head; i < length; ++i)
    out[i] = static_cast<std::uint8_t>(
        raw[i] - PaethPredict(raw[i - distance], prev[i], prev[i - distance]));
}

// Positions 2..length-1 whose byte repeats one of the two before it.
std::int32_t RepeatCount(const std::uint8_t* bytes, std::size_t length) {
  std::int32_t count = 0;
  for (std::size_t j = 2; j < length; ++j)
    count += (bytes[j] == bytes[j - 1] || bytes[j] == bytes[j - 2]) ? 1 : 0;
  return count;
}

// Stored blue, green, red (and a fourth byte, not read, when kPixelBytes is
// 4) with the alpha from its own plane, written red, green, blue, alpha. On
// little-endian machines a 32-bit pixel is moved as one word: blue and red
// swap places and the alpha takes the fourth byte's.
template <std::size_t kPixelBytes>
void BgrWithAlphaToRgba(const std::uint8_t* __restrict in, const std::uint8_t* __restrict alpha,
                        std::uint8_t* __restrict out, std::size_t width) {
  static_assert(kPixelBytes == 3 || kPixelBytes == 4);
  if constexpr (kPixelBytes == 4 && std::endian::native == std::endian::little) {
    for (std::size_t x = 0; x < width; ++x) {
      std::uint32_t word;
      std::memcpy(&word, in + 4 * x, 4);
      word = (word & 0x0000FF00u) | ((word >> 16) & 0xFFu) | ((word & 0xFFu) << 16) |
             (std::uint32_t{alpha[x]} << 24);
      std::memcpy(out + 4 * x, &word, 4);
    }
  } else {
    for (std::size_t x = 0; x < width; ++x) {
      out[4 * x] = in[kPixelBytes * x + 2];
      out[4 * x + 1] = in[kPixelBytes * x + 1];
      out[4 * x + 2] = in[kPixelBytes * x];
      out[4 * x + 3] = alpha[x];
    }
  }
}

// Ends the scanline state however the save ends.
struct TScanlinesGuard {
  TChunkIDAT& chunk;
  ~TScanlinesGuard() { chunk.EndScanlines(); }
};

}  // namespace

void TChunkIDAT::BeginScanlines() {
  HeaderChunk = &HeaderOf();
  PixelWidth = static_cast<std::int32_t>(HeaderChunk->HeaderValues.Width);
  PixelHeight = static_cast<std::int32_t>(HeaderChunk->HeaderValues.Height);
  const TScanlineGeometry geometry = OwnerImage()->ScanlineGeometry();
  ScanlineLength = geometry.ScanlineLength;
  FilterDistance = geometry.FilterDistance;
  PrepareScanlineBuffers();
}

void TChunkIDAT::EndScanlines() {
  ReleaseScanlineBuffers();
  HeaderChunk = nullptr;
}

void TChunkIDAT::PrepareScanlineBuffers() {
  const auto length = static_cast<std::size_t>(ScanlineLength);
  ReleaseScanlineBuffers();
  // Rows are filtered with the set the buffers were made for, so a set
  // changed in the middle of a save cannot reach a candidate never allocated.
  filterSet_ = OwnerImage()->RowFilterSet & kAllFilters;
  const std::uint8_t set = filterSet_;
  try {
    ScanlineBuffers[kRawBuffer].assign(length, 0);
    ScanlineBuffers[kFilterNone].assign(length, 0);
    for (std::uint8_t type = kFilterSub; type <= kFilterPaeth; ++type)
      if (InSet(set, type)) ScanlineBuffers[type].assign(length, 0);
  } catch (const std::bad_alloc&) {
    ReleaseScanlineBuffers();
    throw EOutOfMemory();
  }

  const TChunkIHDR& header = *HeaderChunk;
  pixelBytes_ = header.SharedRows != nullptr ? 4 : 3;
  const std::uint8_t colorType = header.HeaderValues.ColorType;
  if (colorType != kColorRGB && colorType != kColorRGBAlpha) {
    packKind_ = TPackKind::CopyIndices;
  } else {
    const auto& tone = OwnerImage()->OutputToneTable;
    bool identity = true;
    for (std::size_t i = 0; i < tone.size(); ++i) identity = identity && tone[i] == i;
    if (colorType == kColorRGB)
      packKind_ = identity ? TPackKind::SwapRGB : TPackKind::ToneRGB;
    else
      packKind_ = identity ? TPackKind::SwapRGBA : TPackKind::ToneRGBA;
  }
}

void TChunkIDAT::ReleaseScanlineBuffers() {
  for (auto& buffer : ScanlineBuffers) std::vector<std::uint8_t>().swap(buffer);
}

void TChunkIDAT::PackScanline(const std::uint8_t* __restrict storedRow,
                              const std::uint8_t* __restrict alphaRow) {
  std::uint8_t* __restrict raw = ScanlineBuffers[kRawBuffer].data();
  const auto width = static_cast<std::size_t>(PixelWidth);
  switch (packKind_) {
    case TPackKind::CopyIndices:
      std::memcpy(raw, storedRow, static_cast<std::size_t>(ScanlineLength));
      break;
    case TPackKind::SwapRGB:
      // Stored blue, green, red; written red, green, blue.
      if (pixelBytes_ == 3)
        BgrToRgb(storedRow, raw, width);
      else
        BgrToRgb<4>(storedRow, raw, width);
      break;
    case TPackKind::ToneRGB: {
      const std::uint8_t* tone = OwnerImage()->OutputToneTable.data();
      const std::size_t step = pixelBytes_;
      for (std::size_t x = 0; x < width; ++x) {
        raw[3 * x] = tone[storedRow[step * x + 2]];
        raw[3 * x + 1] = tone[storedRow[step * x + 1]];
        raw[3 * x + 2] = tone[storedRow[step * x]];
      }
      break;
    }
    case TPackKind::SwapRGBA:
      if (pixelBytes_ == 3)
        BgrWithAlphaToRgba<3>(storedRow, alphaRow, raw, width);
      else
        BgrWithAlphaToRgba<4>(storedRow, alphaRow, raw, width);
      break;
    case TPackKind::ToneRGBA: {
      // Alpha is no colour sample: the tone table leaves it alone.
      const std::uint8_t* tone = OwnerImage()->OutputToneTable.data();
      const std::size_t step = pixelBytes_;
      for (std::size_t x = 0; x < width; ++x) {
        raw[4 * x] = tone[storedRow[step * x + 2]];
        raw[4 * x + 1] = tone[storedRow[step * x + 1]];
        raw[4 * x + 2] = tone[storedRow[step * x]];
        raw[4 * x + 3] = alphaRow[x];
      }
      break;
    }
  }
}

std::uint8_t TChunkIDAT::ChooseRowFilter() {
  const std::uint8_t set = filterSet_;
  const auto length = static_cast<std::size_t>(ScanlineLength);
  const std::size_t distance = FilterDistance;
  const std::uint8_t* raw = ScanlineBuffers[kRawBuffer].data();
  std::uint8_t* prev = ScanlineBuffers[kFilterNone].data();

  if (InSet(set, kFilterSub)) SubFilter(raw, ScanlineBuffers[kFilterSub].data(), length, distance);
  if (InSet(set, kFilterUp)) UpFilter(raw, prev, ScanlineBuffers[kFilterUp].data(), length);
  if (InSet(set, kFilterAverage))
    AverageFilter(raw, prev, ScanlineBuffers[kFilterAverage].data(), length, distance);
  if (InSet(set, kFilterPaeth))
    PaethFilter(raw, prev, ScanlineBuffers[kFilterPaeth].data(), length, distance);
  // The raw row becomes the None candidate and the next row's previous row.
  if (length > 0) std::memcpy(prev, raw, length);

  if (set == 0 || set == (1u << kFilterNone)) return kFilterNone;
  std::int32_t best = 0;
  std::uint8_t result = kFilterNone;
  for (std::uint8_t type = kFilterNone; type <= kFilterPaeth; ++type) {
    if (!InSet(set, type)) continue;
    if (set == (1u << type)) return type;
    const std::int32_t count = RepeatCount(ScanlineBuffers[type].data(), length);
    if (count > best) {
      best = count;
      result = type;
    }
  }
  return result;
}

void TChunkIDAT::WriteScanlines(const TByteSink& sink) {
  const TBitmap* shared = HeaderChunk->SharedRows;
  const std::uint8_t* rows = shared != nullptr ? shared->Bits() : HeaderChunk->StoredRows.data();
  const auto stride = static_cast<std::size_t>(HeaderChunk->RowStride);
  // The alpha plane, unlike the rows, runs top-down.
  const bool withAlpha = packKind_ == TPackKind::SwapRGBA || packKind_ == TPackKind::ToneRGBA;
  const std::uint8_t* alpha = withAlpha ? HeaderChunk->AlphaPlane.data() : nullptr;
  const auto width = static_cast<std::size_t>(PixelWidth);
  for (std::int32_t y = 0; y < PixelHeight; ++y) {
    // Storage is bottom-up: the top row is the last one stored.
    PackScanline(rows + stride * static_cast<std::size_t>(PixelHeight - 1 - y),
                 withAlpha ? alpha + width * static_cast<std::size_t>(y) : nullptr);
    // Compressing this row evicts most of the cache; ask for the next one
    // now so that it is there when packing starts.
    if (y + 1 < PixelHeight) {
      const std::uint8_t* next = rows + stride * static_cast<std::size_t>(PixelHeight - 2 - y);
      for (std::size_t at = 0; at < stride; at += 64) __builtin_prefetch(next + at);
    }
    const std::uint8_t type = ChooseRowFilter();
    sink(&type, 1);
    sink(ScanlineBuffers[type].data(), ScanlineLength);
  }
}

std::unique_ptr<TChunk> TChunkIDAT::CreateSame(TPNGObject* owner) const {
  return std::make_unique<TChunkIDAT>(owner);
}

void TChunkIDAT::CheckEncodable() const {
  const TChunkIHDR& header = HeaderOf();
  const TPNGObject& image = *OwnerImage();
  const THeaderValues& values = header.HeaderValues;
  if (values.Width == 0 || values.Height == 0)
    RaisePngError<EPngEmptyImage>(pnglang::EPngEmptyImageText);
  if (image.InterlaceMode != 0)
    RaisePngError<EPngUnsupportedLayout>(pnglang::EPngUnsupportedLayoutText);
  const TScanlineGeometry geometry = image.ScanlineGeometry();
  // The rows are read straight from the storage: it must hold every row the
  // header announces, each at least one scanline long. Shared rows must be
  // those of a 32-bit bitmap of the header's size, whose own stride holds
  // its pixels.
  const auto rows = static_cast<std::uint64_t>(values.Height);
  const auto stride = static_cast<std::uint64_t>(std::max(header.RowStride, 0));
  if (values.Height > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
    RaisePngError<EPngUnsupportedLayout>(pnglang::EPngUnsupportedLayoutText);
  // An RGBA image keeps its colours as an RGB one does and its alpha apart,
  // a byte a pixel.
  const bool rgba = values.ColorType == kColorRGBAlpha;
  if (rgba && header.AlphaPlane.size() < std::uint64_t{values.Width} * rows)
    RaisePngError<EPngUnsupportedLayout>(pnglang::EPngUnsupportedLayoutText);
  if (const TBitmap* shared = header.SharedRows) {
    if ((values.ColorType != kColorRGB && !rgba) || values.BitDepth != 8 ||
        shared->BitsPerPixel() != 32 ||
        static_cast<std::uint64_t>(shared->Width()) != values.Width ||
        static_cast<std::uint64_t>(std::abs(shared->Height())) != rows ||
        shared->RowStride() != stride)
      RaisePngError<EPngUnsupportedLayout>(pnglang::EPngUnsupportedLayoutText);
    return;
  }
  const std::uint64_t storedRowBytes =
      rgba ? std::uint64_t{values.Width} * 3 : static_cast<std::uint64_t>(geometry.ScanlineLength);
  if (stride < storedRowBytes || stride * rows > header.StoredRows.size())
    RaisePngError<EPngUnsupportedLayout>(pnglang::EPngUnsupportedLayoutText);
}

bool TChunkIDAT::WriteChunk(TStream& stream) {
  CheckEncodable();
  const TPNGObject& image = *OwnerImage();
  TScanlinesGuard guard{*this};
  BeginScanlines();

  TDeflateContext context;
  BeginDeflate(context, stream, image.DeflateLevel, image.IdatChunkLimit());
  WriteScanlines([&context](const std::uint8_t* block, std::int32_t length) {
    DeflateBytes(context, block, length);
  });
  FinishDeflate(context);
  EndDeflate(context);
  return true;
}

}  // namespace vornesk
