// The chunks of the PNG image: a chunk is one record of the file, kept as a
// type code and a payload. The header chunk comes first and owns the pixel
// storage, which has the layout of a device-independent bitmap so that one
// conversion call fills it from a platform bitmap. The image data chunk has
// a header of its own (PngImageData.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/PngErrors.h"
#include "platform/Bitmap.h"
#include "platform/Palette.h"
#include "platform/Stream.h"

namespace vornesk {

inline constexpr std::uint8_t kColorGrey = 0;
inline constexpr std::uint8_t kColorRGB = 2;
inline constexpr std::uint8_t kColorPalette = 3;
inline constexpr std::uint8_t kColorGreyAlpha = 4;
inline constexpr std::uint8_t kColorRGBAlpha = 6;

// ---------------------------------------------------------------------------
// The storage description handed to the bitmap conversion.

struct TBitmapInfoHeader {
  std::uint32_t biSize = 0;
  std::int32_t biWidth = 0;
  std::int32_t biHeight = 0;
  std::uint16_t biPlanes = 0;
  std::uint16_t biBitCount = 0;
  std::uint32_t biCompression = 0;
  std::uint32_t biSizeImage = 0;
  std::int32_t biXPelsPerMeter = 0;
  std::int32_t biYPelsPerMeter = 0;
  std::uint32_t biClrUsed = 0;
  std::uint32_t biClrImportant = 0;
};

struct TDibInfo {
  TBitmapInfoHeader bmiHeader;
  std::array<TRGBQuad, 256> bmiColors{};
};

// The 13 bytes of the PNG header in their order.
struct THeaderValues {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint8_t BitDepth = 0;
  std::uint8_t ColorType = 0;
  std::uint8_t CompressionMethod = 0;
  std::uint8_t FilterMethod = 0;
  std::uint8_t InterlaceMethod = 0;
};

class TPNGObject;
class TChunkIHDR;

class TChunk {
 public:
  static constexpr std::string_view kClassName = "TChunk";

  // A chunk of no class of its own: its type code stays zero until set.
  explicit TChunk(TPNGObject* owner) : TChunk(owner, kClassName) {}
  virtual ~TChunk() = default;

  TChunk(const TChunk&) = delete;
  TChunk& operator=(const TChunk&) = delete;

  virtual std::string_view ClassName() const { return kClassName; }
  // The class name without "TChunk" when that leaves four letters, else "".
  static std::string_view ClassTypeCode(std::string_view className);

  // A new chunk of this object's class, owned by `owner`.
  virtual std::unique_ptr<TChunk> CreateSame(TPNGObject* owner) const;
  // Takes the state of `source`.
  virtual void CopyChunk(const TChunk& source);
  // Writes the chunk's record(s); true on success.
  virtual bool WriteChunk(TStream& stream);

  // One record from PayloadSize, TypeCode and Payload.
  bool WriteFramed(TStream& stream);
  // Resizes the payload, keeping its leading bytes.
  void SetPayloadSize(std::uint32_t size);
  // The owner's first chunk as a header; EInvalidCast when it is not one.
  TChunkIHDR& HeaderOf() const;

  std::uint8_t* Payload() { return payload_.data(); }
  const std::uint8_t* Payload() const { return payload_.data(); }
  std::uint32_t PayloadSize() const { return payloadSize_; }
  TPNGObject* OwnerImage() const { return owner_; }
  const std::array<std::uint8_t, 4>& TypeCode() const { return typeCode_; }
  std::string TypeName() const { return std::string(typeCode_.begin(), typeCode_.end()); }
  void SetTypeCode(std::string_view code);

 protected:
  TChunk(TPNGObject* owner, std::string_view className);

 private:
  // Always one byte longer than the payload.
  std::vector<std::uint8_t> payload_;
  std::uint32_t payloadSize_ = 0;
  TPNGObject* owner_ = nullptr;
  std::array<std::uint8_t, 4> typeCode_{};
};

class TChunkIHDR : public TChunk {
 public:
  static constexpr std::string_view kClassName = "TChunkIHDR";
  explicit TChunkIHDR(TPNGObject* owner) : TChunk(owner, kClassName) {}
  ~TChunkIHDR() override { ReleaseStorage(); }

  std::string_view ClassName() const override { return kClassName; }
  std::unique_ptr<TChunk> CreateSame(TPNGObject* owner) const override;
  void CopyChunk(const TChunk& source) override;
  bool WriteChunk(TStream& stream) override;

  // Allocates zeroed storage, colour table and palette for HeaderValues.
  // Raises EOutOfMemory when the storage cannot be had.
  void PrepareStorage();
  // For an 8-bit RGB or RGBA header: the rows are those of a 32-bit bitmap,
  // read where they are when the image is saved, instead of a copy in
  // StoredRows. The bitmap must outlive every save. An RGBA header gets its
  // alpha plane (zeroed), as PrepareStorage gives it; EOutOfMemory when it
  // cannot be had.
  void ShareStorage(const TBitmap& bitmap);
  // The fourth byte of every pixel of a 32-bit bitmap of the header's size
  // into the alpha plane, top row first. Any other bitmap leaves the plane
  // as it is.
  void LoadAlphaPlane(const TBitmap& bitmap);
  void ReleaseStorage();
  // Copies up to 256 palette entries into the colour table.
  void LoadColorTable(const TPalette& palette);
  // 2^bitDepth greys (256 for 16 bits) through the input tone table.
  std::unique_ptr<TPalette> MakeGrayPalette(int bitDepth) const;
  // 1, 4, 8 or 24 for a known layout, 0 otherwise.
  int BitsPerStoredPixel() const;

  std::unique_ptr<TPalette> PaletteHandle;
  bool UsesColorTable = false;
  TDibInfo DibInfo;
  std::vector<std::uint8_t> LowBytePlane;
  // Bottom-up rows of RowStride bytes.
  std::vector<std::uint8_t> StoredRows;
  // Set by ShareStorage: the rows are this bitmap's (blue, green, red and
  // a fourth byte a pixel, never read as alpha), not StoredRows. Not owned.
  const TBitmap* SharedRows = nullptr;
  // Colour types 4 and 6: width x height bytes, top row first, unpadded.
  std::vector<std::uint8_t> AlphaPlane;
  THeaderValues HeaderValues;
  std::int32_t RowStride = 0;
};

class TChunkPLTE : public TChunk {
 public:
  static constexpr std::string_view kClassName = "TChunkPLTE";
  explicit TChunkPLTE(TPNGObject* owner) : TChunk(owner, kClassName) {}

  std::string_view ClassName() const override { return kClassName; }
  std::unique_ptr<TChunk> CreateSame(TPNGObject* owner) const override;
  void CopyChunk(const TChunk& source) override;
  bool WriteChunk(TStream& stream) override;

  // Entries to write; 0 takes the count of the header's colour table.
  std::int32_t EntryCount = 0;
};

class TChunktRNS : public TChunk {
 public:
  static constexpr std::string_view kClassName = "TChunktRNS";
  explicit TChunktRNS(TPNGObject* owner) : TChunk(owner, kClassName) {}

  std::string_view ClassName() const override { return kClassName; }
  std::unique_ptr<TChunk> CreateSame(TPNGObject* owner) const override;
  void CopyChunk(const TChunk& source) override;
  bool WriteChunk(TStream& stream) override;

  // Makes `color` the one transparent colour of the image.
  void MarkTransparentColor(TColor color);

  bool SingleTransparent = false;
  std::array<std::uint8_t, 256> AlphaValues{};
};

class TChunkgAMA : public TChunk {
 public:
  static constexpr std::string_view kClassName = "TChunkgAMA";
  explicit TChunkgAMA(TPNGObject* owner);

  std::string_view ClassName() const override { return kClassName; }
  std::unique_ptr<TChunk> CreateSame(TPNGObject* owner) const override;
  void CopyChunk(const TChunk& source) override;

  // Kept in the 4-byte payload, big-endian.
  std::uint32_t GammaValue() const;
  void SetGammaValue(std::uint32_t value);
};

class TChunkpHYs : public TChunk {
 public:
  static constexpr std::string_view kClassName = "TChunkpHYs";
  explicit TChunkpHYs(TPNGObject* owner) : TChunk(owner, kClassName) {}

  std::string_view ClassName() const override { return kClassName; }
  std::unique_ptr<TChunk> CreateSame(TPNGObject* owner) const override;
  void CopyChunk(const TChunk& source) override;
  bool WriteChunk(TStream& stream) override;

  std::uint32_t PixelsPerUnitX = 0;
  std::uint32_t PixelsPerUnitY = 0;
  std::uint8_t UnitSpecifier = 0;
};

class TChunkIEND : public TChunk {
 public:
  static constexpr std::string_view kClassName = "TChunkIEND";
  explicit TChunkIEND(TPNGObject* owner) : TChunk(owner, kClassName) {}

  std::string_view ClassName() const override { return kClassName; }
  std::unique_ptr<TChunk> CreateSame(TPNGObject* owner) const override;
};

}  // namespace vornesk
