// The image object: settings, the chunk list, copying, importing a bitmap
// and saving.
#include "imaging/PngObject.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "imaging/PngImageData.h"
#include "imaging/PngRecord.h"
#include "imaging/SaveFile.h"
#include "platform/DibCopy.h"

namespace vornesk {

namespace {

// Each entry maps to its own index, so a tone table set this way passes every byte value through
// unchanged.
void SetIdentity(std::array<std::uint8_t, 256>& table) {
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i);
}

}  // namespace

TPNGObject::TPNGObject() : ChunkItems(this) {
  SetIdentity(OutputToneTable);
  SetIdentity(InputToneTable);
}

TPNGObject::~TPNGObject() {
  ResetImage();
}

// Only the tone tables and the chunk list are reset; InterlaceMode, DeflateLevel, RowFilterSet and
// the IDAT chunk limit keep their values.
void TPNGObject::ResetImage() {
  SetIdentity(OutputToneTable);
  SetIdentity(InputToneTable);
  ChunkItems.Clear();
}

// Only the first chunk is looked at: a header anywhere else in the list does not count.
bool TPNGObject::HasHeader() const {
  return dynamic_cast<const TChunkIHDR*>(ChunkItems.ChunkAt(0)) != nullptr;
}

TChunkIHDR& TPNGObject::RequireHeader() const {
  auto* header = dynamic_cast<TChunkIHDR*>(ChunkItems.ChunkAt(0));
  if (header == nullptr) RaisePngError<EPNGHeaderNotPresent>(pnglang::EPNGHeaderNotPresentText);
  return *header;
}

// Unlike RequireHeader, this answers 0 for an image without a header instead of raising.
std::uint32_t TPNGObject::Width() const {
  return HasHeader() ? RequireHeader().HeaderValues.Width : 0;
}

std::uint32_t TPNGObject::Height() const {
  return HasHeader() ? RequireHeader().HeaderValues.Height : 0;
}

const TPalette* TPNGObject::Palette() const {
  return RequireHeader().PaletteHandle.get();
}

// The palette is moved from only on the last line, so for an image without a colour table the
// caller's pointer still owns it after the early return.
void TPNGObject::ApplyPalette(std::unique_ptr<TPalette>&& palette, bool loadColorTable) {
  TChunkIHDR& header = RequireHeader();
  if (!header.UsesColorTable) return;
  if (loadColorTable && palette) header.LoadColorTable(*palette);
  header.PaletteHandle = std::move(palette);
}

// Only a lower bound is enforced: 1000 stores 65535, while 200000 is kept as given.
void TPNGObject::SetIdatChunkLimit(std::int32_t limit) {
  idatChunkLimit_ = limit < kMinIdatChunkLimit ? kMinIdatChunkLimit : limit;
}

// The settings are copied before ResetImage, which leaves them alone; the tone tables end as
// identity rather than the source's. Copying onto itself is refused because ResetImage would empty
// the source's list before it is read. Each chunk is first created with this image as its owner,
// then filled from the source's chunk; null slots of the source are skipped.
void TPNGObject::CopyImageFrom(const TPNGObject& source) {
  if (&source == this) return;
  InterlaceMode = source.InterlaceMode;
  SetIdatChunkLimit(source.IdatChunkLimit());
  DeflateLevel = source.DeflateLevel;
  RowFilterSet = source.RowFilterSet;
  ResetImage();
  const std::int32_t count = source.ChunkItems.ItemCount();
  ChunkItems.SetCount(count);
  for (std::int32_t i = 0; i < count; ++i) {
    const TChunk* from = source.ChunkItems.ChunkAt(i);
    if (from == nullptr) continue;
    ChunkItems.SetItemAt(i, from->CreateSame(this));
    ChunkItems.ChunkAt(i)->CopyChunk(*from);
  }
}

// A TPNGObject is tested before a TBitmap; a bitmap is imported with its own transparency
// settings, the alpha dropped and its rows copied.
void TPNGObject::Assign(const TPersistent* source) {
  if (source == nullptr) {
    ResetImage();
  } else if (const auto* image = dynamic_cast<const TPNGObject*>(source)) {
    CopyImageFrom(*image);
  } else if (const auto* bitmap = dynamic_cast<const TBitmap*>(source)) {
    ImportBitmap(*bitmap, bitmap->Transparent, bitmap->TransparentColor);
  } else {
    throw EConvertError("Cannot assign a " + source->ClassName() + " to a " + ClassName());
  }
}

void TPNGObject::ImportBitmap(const TBitmap& bitmap, bool transparent, TColor transparentColor,
                              TAlpha alpha) {
  Import(bitmap, transparent, transparentColor, alpha, false);
}

void TPNGObject::ShareBitmap(const TBitmap& bitmap, TAlpha alpha) {
  Import(bitmap, bitmap.Transparent, bitmap.TransparentColor, alpha, true);
}

// The chunks are added in file order: header, PLTE only for a colour table, tRNS only when
// transparent, then IDAT and IEND. The depth is read before ResetImage. Below 16 bits the image is
// indexed at that depth; otherwise it is 8-bit RGB, or RGBA only for a 32-bit bitmap with
// TAlpha::Keep, so a 24-bit bitmap with Keep still becomes RGB. A negative height is made positive
// and a negative width becomes 0.
void TPNGObject::Import(const TBitmap& bitmap, bool transparent, TColor transparentColor,
                        TAlpha alpha, bool share) {
  const int bitsPerPixel = bitmap.BitsPerPixel();
  ResetImage();

  auto header = std::make_unique<TChunkIHDR>(this);
  THeaderValues& values = header->HeaderValues;
  values.Width = static_cast<std::uint32_t>(std::max(bitmap.Width(), 0));
  values.Height = static_cast<std::uint32_t>(std::abs(bitmap.Height()));
  const bool indexed = bitsPerPixel < 16;
  const bool keepAlpha = alpha == TAlpha::Keep && bitsPerPixel == 32;
  values.BitDepth = static_cast<std::uint8_t>(indexed ? bitsPerPixel : 8);
  values.ColorType = indexed ? kColorPalette : keepAlpha ? kColorRGBAlpha : kColorRGB;
  values.CompressionMethod = 0;
  values.InterlaceMethod = 0;
  if (share && bitsPerPixel == 32) {
    header->ShareStorage(bitmap);
  } else {
    header->PrepareStorage();
    // One conversion fills the storage; for indexed storage it also brings
    // the bitmap's colours into the colour table.
    if (!bitmap.Empty())
      GetDIBits(bitmap, header->BitsPerStoredPixel(), header->StoredRows.data(),
                header->DibInfo.bmiColors.data());
  }
  // The alpha plane is loaded whether the rows are shared or copied.
  if (keepAlpha) header->LoadAlphaPlane(bitmap);

  // Both are taken before the header's pointer is moved into the list; the reference stays valid
  // because the list keeps the same heap object.
  const bool usesColorTable = header->UsesColorTable;
  TChunkIHDR& headerChunk = *header;
  ChunkItems.AddItem(std::move(header));
  TChunkPLTE* palette = nullptr;
  if (usesColorTable) {
    auto chunk = std::make_unique<TChunkPLTE>(this);
    palette = chunk.get();
    ChunkItems.AddItem(std::move(chunk));
  }
  TChunktRNS* transparency = nullptr;
  if (transparent) {
    auto chunk = std::make_unique<TChunktRNS>(this);
    transparency = chunk.get();
    ChunkItems.AddItem(std::move(chunk));
  }
  ChunkItems.AddItem(std::make_unique<TChunkIDAT>(this));
  ChunkItems.AddItem(std::make_unique<TChunkIEND>(this));

  // Built only after the header is in the list, since ApplyPalette finds it there. A 4-bit bitmap
  // gives 1 << 4 = 16 entries, read from the colour table filled by GetDIBits, which is why that
  // table is not loaded again.
  if (palette != nullptr) {
    const int count = 1 << bitsPerPixel;
    palette->EntryCount = count;
    std::vector<TPaletteEntry> entries(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const TRGBQuad& color = headerChunk.DibInfo.bmiColors[i];
      entries[i] = {color.rgbRed, color.rgbGreen, color.rgbBlue, 0};
    }
    ApplyPalette(std::make_unique<TPalette>(std::move(entries)), false);
  }
  if (transparency != nullptr) transparency->MarkTransparentColor(transparentColor);
}

// All sizes are computed in 64 bits. For a width of 10: 1-bit palette gives (10 + 7) / 8 = 2
// bytes, 2- or 4-bit gives 5, RGB gives 30 with distance 3, RGBA 40 with distance 4; palette
// distances are always 1.
TScanlineGeometry TPNGObject::ScanlineGeometry() const {
  if (!HasHeader()) return {};
  const THeaderValues& header = RequireHeader().HeaderValues;
  const std::int64_t width = header.Width;
  std::int64_t length = 0;
  std::uint32_t distance = 0;
  if (header.ColorType == kColorPalette && (header.BitDepth == 1 || header.BitDepth == 2 ||
                                            header.BitDepth == 4 || header.BitDepth == 8)) {
    // A 2-bit image is stored, and written, with 4 bits per pixel.
    const int depth = header.BitDepth == 2 ? 4 : header.BitDepth;
    length = (width * depth + 7) / 8;
    distance = 1;
  } else if (header.ColorType == kColorRGB && header.BitDepth == 8) {
    length = width * header.BitDepth * 3 / 8;
    distance = header.BitDepth * 3 / 8;
  } else if (header.ColorType == kColorRGBAlpha && header.BitDepth == 8) {
    length = width * header.BitDepth * 4 / 8;
    distance = header.BitDepth * 4 / 8;
  } else {
    RaisePngError<EPngUnsupportedLayout>(pnglang::EPngUnsupportedLayoutText);
  }
  // One scanline and its filter byte must fit the compressor's counters.
  if (length >= std::numeric_limits<std::int32_t>::max()) throw EOutOfMemory();
  return {static_cast<std::int32_t>(length), distance};
}

// Without a header no size is checked here, but an IDAT chunk's own check still raises; a list
// with no chunks passes, and saving it writes only the signature.
void TPNGObject::CheckWritable() const {
  if (HasHeader() && (Width() == 0 || Height() == 0))
    RaisePngError<EPngEmptyImage>(pnglang::EPngEmptyImageText);
  for (std::int32_t i = 0; i < ChunkItems.ItemCount(); ++i)
    if (const auto* data = dynamic_cast<const TChunkIDAT*>(ChunkItems.ChunkAt(i)))
      data->CheckEncodable();
}

// The chunks are written in list order, null slots skipped; the results of WriteChunk are not
// used.
void TPNGObject::SaveToStream(TStream& stream) {
  CheckWritable();
  stream.WriteBuffer(kPngSignature.data(), kPngSignature.size());
  for (std::int32_t i = 0; i < ChunkItems.ItemCount(); ++i)
    if (TChunk* chunk = ChunkItems.ChunkAt(i)) chunk->WriteChunk(stream);
}

void TPNGObject::SaveToFile(const std::string& path) {
  // Refused images leave no file behind, not even an empty one.
  CheckWritable();
  // SaveToStream checks the image again inside the output file; the earlier check only keeps a
  // refused image from creating it.
  SaveFile(path, [this](TStream& stream) { SaveToStream(stream); });
}

}  // namespace vornesk
