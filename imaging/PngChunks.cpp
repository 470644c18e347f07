// The chunk classes as data: construction, copying, the header's pixel
// storage, and the records of every chunk but the image data.
#include "imaging/PngChunks.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "imaging/PngObject.h"
#include "imaging/PngRecord.h"
#include "platform/DibCopy.h"

namespace vornesk {

namespace {

// Every CopyChunk override goes through this, so copying from a chunk that is not a K (or derived
// from K) raises EPngError with the invalid-copy text instead of reading fields that are not
// there.
template <class K>
const K& SameClass(const TChunk& source) {
  const auto* typed = dynamic_cast<const K*>(&source);
  if (typed == nullptr) RaisePngError<EPngError>(pnglang::EPngInvalidCopyText);
  return *typed;
}

// Zero-filled; a size the process cannot hold is the platform's out-of-memory
// error rather than a crash or a short buffer.
void AllocateZeroed(std::vector<std::uint8_t>& buffer, std::int64_t size) {
  // Negative sizes and sizes above half the size_t range are refused before any allocation is
  // tried; a smaller size that still cannot be had turns bad_alloc or length_error into the same
  // EOutOfMemory.
  if (size < 0 || static_cast<std::uint64_t>(size) > std::numeric_limits<std::size_t>::max() / 2)
    throw EOutOfMemory();
  try {
    buffer.assign(static_cast<std::size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  } catch (const std::length_error&) {
    throw EOutOfMemory();
  }
}

void ReleaseBuffer(std::vector<std::uint8_t>& buffer) {
  // Swapping with an empty vector frees the capacity as well, which clear() would keep.
  std::vector<std::uint8_t>().swap(buffer);
}

}  // namespace

// ---------------------------------------------------------------------------
// TChunk

TChunk::TChunk(TPNGObject* owner, std::string_view className) : payload_(1, 0), owner_(owner) {
  // payload_ starts one byte long for an empty payload, keeping the rule that it is one byte
  // longer than payloadSize_.
  SetTypeCode(ClassTypeCode(className));
}

std::string_view TChunk::ClassTypeCode(std::string_view className) {
  constexpr std::string_view kPrefix = "TChunk";
  // Only a prefix of "TChunk" plus exactly four letters gives a code: "TChunkIHDR" (10 = 6 + 4)
  // gives "IHDR", while "TChunk" itself gives "", so a plain chunk's type code stays all zero.
  if (className.size() != kPrefix.size() + 4 || className.substr(0, kPrefix.size()) != kPrefix)
    return {};
  return className.substr(kPrefix.size());
}

void TChunk::SetTypeCode(std::string_view code) {
  // Cleared first, so a code that is not exactly four bytes leaves the type code zero rather than
  // partly overwritten.
  typeCode_ = {};
  if (code.size() == typeCode_.size()) std::copy(code.begin(), code.end(), typeCode_.begin());
}

std::unique_ptr<TChunk> TChunk::CreateSame(TPNGObject* owner) const {
  return std::make_unique<TChunk>(owner);
}

void TChunk::CopyChunk(const TChunk& source) {
  typeCode_ = source.typeCode_;
  // The payload is resized before the copy so that payload_ holds payloadSize_ bytes plus the
  // extra one.
  SetPayloadSize(source.payloadSize_);
  std::copy_n(source.payload_.begin(), source.payloadSize_, payload_.begin());
}

bool TChunk::WriteChunk(TStream& stream) {
  return WriteFramed(stream);
}

bool TChunk::WriteFramed(TStream& stream) {
  // True is returned unconditionally.
  WriteRecord(stream, typeCode_.data(), payload_.data(), payloadSize_);
  return true;
}

void TChunk::SetPayloadSize(std::uint32_t size) {
  try {
    // Cast to size_t before adding one so a size of 0xFFFFFFFF does not wrap; payloadSize_ changes
    // only after the resize succeeds, so a failure leaves both members as they were.
    payload_.resize(static_cast<std::size_t>(size) + 1);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  payloadSize_ = size;
}

TChunkIHDR& TChunk::HeaderOf() const {
  // A null owner and a first chunk that is no header both end in EInvalidCast, so callers get a
  // usable header or an exception.
  auto* header = owner_ ? dynamic_cast<TChunkIHDR*>(owner_->ChunkItems.ChunkAt(0)) : nullptr;
  if (header == nullptr) throw EInvalidCast();
  return *header;
}

// ---------------------------------------------------------------------------
// TChunkIHDR

std::unique_ptr<TChunk> TChunkIHDR::CreateSame(TPNGObject* owner) const {
  return std::make_unique<TChunkIHDR>(owner);
}

// Sub-byte and 16-bit depths are widened or narrowed to a stored layout: grey at 2 bits is stored
// at 4, grey at 16 bits at 8, RGB at 16 bits at 24; any other combination gives 0.
int TChunkIHDR::BitsPerStoredPixel() const {
  switch (HeaderValues.ColorType) {
    case kColorGrey:
    case kColorPalette:
    case kColorGreyAlpha:
      switch (HeaderValues.BitDepth) {
        case 1:
          return 1;
        case 2:
        case 4:
          return 4;
        case 8:
        case 16:
          return 8;
      }
      return 0;
    case kColorRGB:
    case kColorRGBAlpha:
      return HeaderValues.BitDepth == 8 || HeaderValues.BitDepth == 16 ? 24 : 0;
  }
  return 0;
}

void TChunkIHDR::PrepareStorage() {
  // Old storage is freed first, so a repeated call never holds two sets of buffers.
  DibInfo = TDibInfo{};
  ReleaseStorage();

  const int bits = BitsPerStoredPixel();
  // 64-bit so the stride and size products below cannot overflow: 24 bits times a width of up to
  // 2^31 and stride times height both fit.
  const std::int64_t width = HeaderValues.Width;
  const std::int64_t height = HeaderValues.Height;
  // The description holds both as signed 32-bit numbers.
  if (width > std::numeric_limits<std::int32_t>::max() ||
      height > std::numeric_limits<std::int32_t>::max())
    throw EOutOfMemory();
  TBitmapInfoHeader& info = DibInfo.bmiHeader;
  info.biSize = 40;
  info.biWidth = static_cast<std::int32_t>(width);
  info.biHeight = static_cast<std::int32_t>(height);
  info.biPlanes = 1;
  info.biBitCount = static_cast<std::uint16_t>(bits);
  // Only 1, 4 and 8 bits use a colour table; 24 and the unknown layout 0 have none.
  UsesColorTable = bits != 0 && bits <= 8;

  // Each row is rounded up to a multiple of 32 bits: 5 pixels at 24 bits are 120 bits, (120 + 31)
  // / 32 = 4 words, 16 bytes; 5 pixels at 1 bit take one word, 4 bytes.
  const std::int64_t stride = ((bits * width + 31) / 32) * 4;
  if (stride > std::numeric_limits<std::int32_t>::max()) throw EOutOfMemory();
  RowStride = static_cast<std::int32_t>(stride);

  if (HeaderValues.ColorType == kColorGreyAlpha || HeaderValues.ColorType == kColorRGBAlpha)
    AllocateZeroed(AlphaPlane, width * height);
  // The plane of 16-bit images has exactly the size of StoredRows.
  if (HeaderValues.BitDepth == 16) AllocateZeroed(LowBytePlane, stride * height);

  if (UsesColorTable) {
    // A palette image starts from the halftone palette, a grey image from a grey ramp; either is
    // then resized to 2^bits entries, 16 for 4 bits.
    PaletteHandle = HeaderValues.ColorType == kColorPalette
                        ? CreateHalftonePalette()
                        : MakeGrayPalette(HeaderValues.BitDepth);
    const int entries = 1 << bits;
    ResizePalette(*PaletteHandle, entries);
    DibInfo.bmiHeader.biClrUsed = static_cast<std::uint32_t>(entries);
    // LoadColorTable sets biClrUsed again, to the count it actually fetched from the palette.
    LoadColorTable(*PaletteHandle);
  }

  // With an unknown layout the stride is 0 and StoredRows ends up empty.
  AllocateZeroed(StoredRows, stride * height);
}

// Describes the bitmap as 32-bit rows at the bitmap's own stride; no pixels are copied.
void TChunkIHDR::ShareStorage(const TBitmap& bitmap) {
  DibInfo = TDibInfo{};
  ReleaseStorage();
  TBitmapInfoHeader& info = DibInfo.bmiHeader;
  info.biSize = 40;
  info.biWidth = bitmap.Width();
  info.biHeight = bitmap.Height();
  info.biPlanes = 1;
  info.biBitCount = 32;
  UsesColorTable = false;
  RowStride = static_cast<std::int32_t>(bitmap.RowStride());
  if (HeaderValues.ColorType == kColorRGBAlpha)
    AllocateZeroed(AlphaPlane, std::int64_t{bitmap.Width()} * bitmap.Height());
  // Only the pointer is kept; the bitmap is not owned.
  SharedRows = &bitmap;
}

void TChunkIHDR::LoadAlphaPlane(const TBitmap& bitmap) {
  const auto width = static_cast<std::size_t>(bitmap.Width());
  const auto height = static_cast<std::size_t>(bitmap.Height());
  // An empty bitmap has no rows to read, and no alpha to keep.
  if (bitmap.BitsPerPixel() != 32 || width == 0 || height == 0 ||
      width * height > AlphaPlane.size())
    return;
  std::uint8_t* __restrict alpha = AlphaPlane.data();
  for (std::size_t y = 0; y < height; ++y) {
    // Offset 3 is the fourth byte of the first pixel; ScanLine(y) runs from the top row, which
    // keeps the plane top row first.
    const std::uint8_t* __restrict pixel = bitmap.ScanLine(static_cast<int>(y)) + 3;
    for (std::size_t x = 0; x < width; ++x) alpha[x] = pixel[4 * x];
    alpha += width;
  }
}

void TChunkIHDR::ReleaseStorage() {
  // The shared bitmap is only forgotten, never touched.
  SharedRows = nullptr;
  ReleaseBuffer(AlphaPlane);
  PaletteHandle.reset();
  ReleaseBuffer(LowBytePlane);
  ReleaseBuffer(StoredRows);
}

void TChunkIHDR::LoadColorTable(const TPalette& palette) {
  TPaletteEntry entries[TPalette::kMaxEntries];
  // The fetch is capped at kMaxEntries, so the loop never passes the end of entries or bmiColors.
  const int count = GetPaletteEntries(palette, 0, TPalette::kMaxEntries, entries);
  DibInfo.bmiHeader.biClrUsed = static_cast<std::uint32_t>(count);
  for (int i = 0; i < count; ++i) {
    TRGBQuad& color = DibInfo.bmiColors[static_cast<std::size_t>(i)];
    color.rgbBlue = entries[i].peBlue;
    color.rgbGreen = entries[i].peGreen;
    color.rgbRed = entries[i].peRed;
  }
}

std::unique_ptr<TPalette> TChunkIHDR::MakeGrayPalette(int bitDepth) const {
  // Depths of 8 and 16 both give 256 greys; depth 0 gives a single entry, which the count > 1 test
  // keeps from dividing by zero.
  const int count = bitDepth >= 8 ? 256 : 1 << bitDepth;
  std::vector<TPaletteEntry> entries(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // Levels are spread evenly over 0..255: at 2 bits the four entries take k = 0, 85, 170, 255.
    const int k = count > 1 ? MulDiv(i, 255, count - 1) : 0;
    const auto level = OwnerImage() ? OwnerImage()->InputToneTable[static_cast<std::size_t>(k)]
                                    : static_cast<std::uint8_t>(k);
    entries[static_cast<std::size_t>(i)] = {level, level, level, 0};
  }
  return std::make_unique<TPalette>(std::move(entries));
}

void TChunkIHDR::CopyChunk(const TChunk& chunk) {
  const auto& source = SameClass<TChunkIHDR>(chunk);
  HeaderValues = source.HeaderValues;
  // The copy gets fresh storage of its own, sized from the copied header values.
  PrepareStorage();
  // A copy owns its rows: it must not depend on the bitmap the source shares.
  if (source.SharedRows != nullptr)
    GetDIBits(*source.SharedRows, BitsPerStoredPixel(), StoredRows.data(), nullptr);
  else
    StoredRows = source.StoredRows;
  AlphaPlane = source.AlphaPlane;
  LowBytePlane = source.LowBytePlane;
  // Overwrites the table that PrepareStorage loaded from the new palette with the source's
  // colours.
  DibInfo.bmiColors = source.DibInfo.bmiColors;
  // Only when both have a palette are the source's entries copied into the copy's palette, which
  // is resized to match first.
  if (PaletteHandle && source.PaletteHandle) {
    const TPalette& from = *source.PaletteHandle;
    ResizePalette(*PaletteHandle, from.EntryCount());
    SetPaletteEntries(*PaletteHandle, 0, from.EntryCount(), from.Entries().data());
  }
}

bool TChunkIHDR::WriteChunk(TStream& stream) {
  // A 2-bit image is stored with 4 bits per pixel and written so.
  if (HeaderValues.BitDepth == 2) HeaderValues.BitDepth = 4;
  // The IHDR payload is always 13 bytes, big-endian width and height first.
  SetPayloadSize(13);
  std::uint8_t* payload = Payload();
  PutBigEndian32(payload, HeaderValues.Width);
  PutBigEndian32(payload + 4, HeaderValues.Height);
  payload[8] = HeaderValues.BitDepth;
  payload[9] = HeaderValues.ColorType;
  payload[10] = HeaderValues.CompressionMethod;
  payload[11] = HeaderValues.FilterMethod;
  // The owner's InterlaceMode, when there is an owner, takes the place of the header's own value.
  payload[12] = OwnerImage() ? OwnerImage()->InterlaceMode : HeaderValues.InterlaceMethod;
  return WriteFramed(stream);
}

// ---------------------------------------------------------------------------
// TChunkPLTE

std::unique_ptr<TChunk> TChunkPLTE::CreateSame(TPNGObject* owner) const {
  return std::make_unique<TChunkPLTE>(owner);
}

void TChunkPLTE::CopyChunk(const TChunk& source) {
  // Only the count is copied; the payload is rebuilt from the header's palette on every write.
  EntryCount = SameClass<TChunkPLTE>(source).EntryCount;
}

bool TChunkPLTE::WriteChunk(TStream& stream) {
  TChunkIHDR& header = HeaderOf();
  // The count taken from the header's colour table stays in EntryCount for later writes.
  if (EntryCount == 0) EntryCount = static_cast<std::int32_t>(header.DibInfo.bmiHeader.biClrUsed);
  // A palette holds at most 256 entries; more would read past the fetch.
  const int count = std::clamp(EntryCount, 0, TPalette::kMaxEntries);
  SetPayloadSize(static_cast<std::uint32_t>(3 * count));

  // Zero-filled, so entries past the palette's count are written from the tone table's first
  // entry.
  TPaletteEntry entries[TPalette::kMaxEntries] = {};
  if (header.PaletteHandle)
    GetPaletteEntries(*header.PaletteHandle, 0, TPalette::kMaxEntries, entries);
  // HeaderOf has already thrown when there is no owner, so OwnerImage() is not null here.
  const auto& tone = OwnerImage()->OutputToneTable;
  std::uint8_t* payload = Payload();
  for (int i = 0; i < count; ++i) {
    payload[3 * i] = tone[entries[i].peRed];
    payload[3 * i + 1] = tone[entries[i].peGreen];
    payload[3 * i + 2] = tone[entries[i].peBlue];
  }
  return WriteFramed(stream);
}

// ---------------------------------------------------------------------------
// TChunktRNS

std::unique_ptr<TChunk> TChunktRNS::CreateSame(TPNGObject* owner) const {
  return std::make_unique<TChunktRNS>(owner);
}

void TChunktRNS::CopyChunk(const TChunk& chunk) {
  const auto& source = SameClass<TChunktRNS>(chunk);
  AlphaValues = source.AlphaValues;
  SingleTransparent = source.SingleTransparent;
  // The base copy brings the type code and payload along with the fields above.
  TChunk::CopyChunk(source);
}

void TChunktRNS::MarkTransparentColor(TColor color) {
  AlphaValues.fill(0);
  SingleTransparent = true;
  // TColor holds red in its low byte, then green, then blue: 0x00FF8040 is red 0x40, green 0x80,
  // blue 0xFF.
  const auto red = static_cast<std::uint8_t>(color);
  const auto green = static_cast<std::uint8_t>(color >> 8);
  const auto blue = static_cast<std::uint8_t>(color >> 16);
  const TChunkIHDR& header = HeaderOf();
  switch (header.HeaderValues.ColorType) {
    case kColorGrey:
      SetPayloadSize(2);
      // A grey sample is two big-endian bytes: high byte zero, low byte the red value.
      AlphaValues[1] = red;
      break;
    case kColorRGB:
      SetPayloadSize(6);
      // Three 16-bit big-endian samples, each with a zero high byte.
      AlphaValues[1] = red;
      AlphaValues[3] = green;
      AlphaValues[5] = blue;
      break;
    case kColorPalette: {
      // Only entries the palette chunk writes may be listed: a longer
      // transparency chunk makes decoders reject it.
      std::uint32_t inUse = std::min<std::uint32_t>(header.DibInfo.bmiHeader.biClrUsed, 256);
      if (header.PaletteHandle)
        inUse = std::min(inUse, static_cast<std::uint32_t>(header.PaletteHandle->EntryCount()));
      // The count is bounded by the colour table, the palette object and, when present with a
      // count, the palette chunk, whichever is smallest.
      if (const auto* palette = OwnerImage()->ChunkItems.FindByClass<TChunkPLTE>();
          palette != nullptr && palette->EntryCount > 0)
        inUse = std::min(inUse, static_cast<std::uint32_t>(palette->EntryCount));
      // No entry has the colour, so no pixel is transparent: the chunk stays
      // empty and is not written.
      SetPayloadSize(0);
      for (std::uint32_t i = 0; i < inUse; ++i) {
        const TRGBQuad& entry = header.DibInfo.bmiColors[i];
        if (entry.rgbBlue != blue || entry.rgbGreen != green || entry.rgbRed != red) continue;
        // Entries before the match are opaque and the match stays 0 from the fill: a match at
        // index 2 gives the payload FF FF 00.
        std::fill_n(AlphaValues.begin(), i, 0xFF);
        SetPayloadSize(i + 1);
        break;
      }
      break;
    }
    default:
      break;
  }
}

bool TChunktRNS::WriteChunk(TStream& stream) {
  // An empty transparency chunk is invalid in every colour type; it stands
  // for "nothing is transparent", which is said by leaving it out.
  if (PayloadSize() == 0) return true;
  // Guards the copy against a payload longer than the 256 alpha values.
  if (PayloadSize() <= AlphaValues.size())
    std::copy_n(AlphaValues.begin(), PayloadSize(), Payload());
  return WriteFramed(stream);
}

// ---------------------------------------------------------------------------
// TChunkgAMA

TChunkgAMA::TChunkgAMA(TPNGObject* owner) : TChunk(owner, kClassName) {
  // A new gamma chunk carries a 4-byte payload holding 1.
  SetPayloadSize(4);
  SetGammaValue(1);
}

std::unique_ptr<TChunk> TChunkgAMA::CreateSame(TPNGObject* owner) const {
  return std::make_unique<TChunkgAMA>(owner);
}

void TChunkgAMA::CopyChunk(const TChunk& source) {
  // Goes through the setter so the target's payload is grown if it is shorter than 4 bytes.
  SetGammaValue(SameClass<TChunkgAMA>(source).GammaValue());
}

std::uint32_t TChunkgAMA::GammaValue() const {
  return GetBigEndian32(Payload());
}

void TChunkgAMA::SetGammaValue(std::uint32_t value) {
  if (PayloadSize() < 4) SetPayloadSize(4);
  PutBigEndian32(Payload(), value);
}

// ---------------------------------------------------------------------------
// TChunkpHYs

std::unique_ptr<TChunk> TChunkpHYs::CreateSame(TPNGObject* owner) const {
  return std::make_unique<TChunkpHYs>(owner);
}

void TChunkpHYs::CopyChunk(const TChunk& chunk) {
  const auto& source = SameClass<TChunkpHYs>(chunk);
  PixelsPerUnitX = source.PixelsPerUnitX;
  PixelsPerUnitY = source.PixelsPerUnitY;
  UnitSpecifier = source.UnitSpecifier;
}

bool TChunkpHYs::WriteChunk(TStream& stream) {
  // Two 32-bit big-endian pixel counts, then the unit byte.
  SetPayloadSize(9);
  PutBigEndian32(Payload(), PixelsPerUnitX);
  PutBigEndian32(Payload() + 4, PixelsPerUnitY);
  Payload()[8] = UnitSpecifier;
  return WriteFramed(stream);
}

// ---------------------------------------------------------------------------
// TChunkIEND

std::unique_ptr<TChunk> TChunkIEND::CreateSame(TPNGObject* owner) const {
  // The end chunk keeps the base copy and write, with an empty payload.
  return std::make_unique<TChunkIEND>(owner);
}

}  // namespace vornesk
