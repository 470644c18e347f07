// The PNG image of the writer: an ordered list of chunk objects, one per chunk
// of the file. Saving turns the list into the file: the signature, then one
// checksummed record per chunk, the image data chunk filtering and deflating
// the stored rows as it goes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "imaging/Alpha.h"
#include "imaging/PngChunkList.h"
#include "imaging/PngChunks.h"
#include "platform/Bitmap.h"
#include "platform/Palette.h"
#include "platform/Persistent.h"
#include "platform/Stream.h"

namespace vornesk {

inline constexpr std::int32_t kMinIdatChunkLimit = 65535;

struct TScanlineGeometry {
  std::int32_t ScanlineLength = 0;
  std::uint32_t FilterDistance = 0;
};

class TPNGObject : public TPersistent {
 public:
  TPNGObject();
  ~TPNGObject() override;

  TPNGObject(const TPNGObject&) = delete;
  TPNGObject& operator=(const TPNGObject&) = delete;

  std::string ClassName() const override { return "TPNGObject"; }

  // nullptr empties the image; a TPNGObject is copied; a TBitmap imported.
  // Anything else raises EConvertError.
  void Assign(const TPersistent* source);
  // With TAlpha::Keep a 32-bit bitmap becomes an RGBA image (colour type 6)
  // whose alpha plane holds the fourth byte of each pixel; other depths have
  // no alpha and import as without it.
  void ImportBitmap(const TBitmap& bitmap, bool transparent, TColor transparentColor,
                    TAlpha alpha = TAlpha::Drop);
  // As Assign of the bitmap, except that a 32-bit bitmap's rows are read
  // where they are when the image is saved, not copied: the bitmap must
  // outlive every save (a copy of the image takes its own rows). This is how
  // a capture is written without a second image in memory; the file is the
  // same. Keeping the alpha costs one byte a pixel, for the alpha plane.
  void ShareBitmap(const TBitmap& bitmap, TAlpha alpha = TAlpha::Drop);
  void CopyImageFrom(const TPNGObject& source);
  // Identity tone tables, no chunks.
  void ResetImage();

  bool HasHeader() const;
  // EPNGHeaderNotPresent when there is no header.
  TChunkIHDR& RequireHeader() const;
  std::uint32_t Width() const;
  std::uint32_t Height() const;
  bool Empty() const { return ChunkItems.ItemCount() == 0; }
  // The header's palette (nullptr when it has none); needs the header.
  const TPalette* Palette() const;
  // For an indexed image the palette becomes the header's (and, when
  // `loadColorTable`, its colour table); otherwise `palette` is left alone.
  void ApplyPalette(std::unique_ptr<TPalette>&& palette, bool loadColorTable);

  std::int32_t IdatChunkLimit() const { return idatChunkLimit_; }
  // Values below 65535 store 65535.
  void SetIdatChunkLimit(std::int32_t limit);

  // Scanline length and filter distance of the header's layout; zero without
  // a header. EPngUnsupportedLayout for a layout the encoder cannot write.
  TScanlineGeometry ScanlineGeometry() const;

  // The whole file. EPngEmptyImage / EPngUnsupportedLayout before anything is
  // written when the image cannot be encoded.
  void SaveToStream(TStream& stream);
  // An image that cannot be encoded is refused before anything is created;
  // otherwise the file is written through SaveFile, so that a failure leaves
  // the path as it was (but for the paths written in place).
  void SaveToFile(const std::string& path);

  std::array<std::uint8_t, 256> OutputToneTable{};
  std::array<std::uint8_t, 256> InputToneTable{};
  // Bit n set: filter type n may be chosen for a row.
  std::uint8_t RowFilterSet = 0x02;
  std::uint8_t DeflateLevel = 7;
  std::uint8_t InterlaceMode = 0;
  TPNGList ChunkItems;

 private:
  void CheckWritable() const;
  void Import(const TBitmap& bitmap, bool transparent, TColor transparentColor, TAlpha alpha,
              bool share);

  std::int32_t idatChunkLimit_ = kMinIdatChunkLimit;
};

}  // namespace vornesk
