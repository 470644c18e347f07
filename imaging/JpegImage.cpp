/*
 * Saves a bitmap as JPEG by handing its rows to jpeg::CompressRows, then turning the returned
 * outcome into an exception once the library state is gone. Bytes go to one of two sinks.
 * AppendToBlock grows a memory block that SaveToStream keeps in data_ and reuses until the next
 * Assign. AppendToStream writes straight to a stream and stores any exception so it can be
 * rethrown after the library returns. A 32-bit bitmap is read in place; any other depth is copied
 * to 24 bits first.
 */
#include "imaging/JpegImage.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "imaging/JpegCompress.h"
#include "imaging/SaveFile.h"
#include "platform/DibCopy.h"

namespace vornesk {

namespace {

std::string JpegErrorMessage(int code) {
  char text[32];
  std::snprintf(text, sizeof text, "JPEG error #%d", code);
  return text;
}

bool AppendToBlock(void* context, const std::uint8_t* bytes, std::size_t count) noexcept {
  auto& block = *static_cast<std::vector<std::uint8_t>*>(context);
  try {
    // Any throw here, such as a failed allocation, becomes false, which the compressor reports as
    // kAppendFailed.
    block.insert(block.end(), bytes, bytes + count);
    return true;
  } catch (...) {
    return false;
  }
}

// The stream a compression writes into, and what it raised: nothing may be
// thrown through the library.
struct TStreamSink {
  TStream& stream;
  std::exception_ptr error;
};

bool AppendToStream(void* context, const std::uint8_t* bytes, std::size_t count) noexcept {
  auto& sink = *static_cast<TStreamSink*>(context);
  try {
    sink.stream.WriteBuffer(bytes, count);
    return true;
  } catch (...) {
    // The stream's own exception is kept so that CompressToStream can raise it instead of the
    // generic EStreamError.
    sink.error = std::current_exception();
    return false;
  }
}

}  // namespace

EJPEG::EJPEG(int code) : Exception(JpegErrorMessage(code)), code_(code) {}

void TJPEGImage::SetCompressionQuality(int quality) {
  // For example, 0 becomes 1 and 150 becomes 100.
  compressionQuality_ = std::clamp(quality, 1, 100);
}

void TJPEGImage::Assign(const TBitmap& source) {
  bitmap_ = &source;
  // Old compressed data is dropped, so the next save compresses the new bitmap.
  data_ = {};
  compressed_ = false;
  dataWidth_ = 0;
  dataHeight_ = 0;
}

int TJPEGImage::Width() const {
  // Once compressed, the size is the one recorded at compression.
  if (compressed_) return dataWidth_;
  return bitmap_ != nullptr ? bitmap_->Width() : 0;
}

int TJPEGImage::Height() const {
  if (compressed_) return dataHeight_;
  return bitmap_ != nullptr ? bitmap_->Height() : 0;
}

void TJPEGImage::Compress() {
  std::vector<std::uint8_t> block;
  CompressRows(AppendToBlock, &block);
  // data_ is replaced only after compression succeeded; a throw leaves data_ and compressed_ as
  // they were.
  data_ = std::move(block);
  // Read while compressed_ is still false, so Width() and Height() report the bitmap; setting
  // compressed_ first would return the old sizes.
  dataWidth_ = Width();
  dataHeight_ = Height();
  compressed_ = true;
}

void TJPEGImage::CompressToStream(TStream& stream) {
  TStreamSink sink{stream, nullptr};
  try {
    CompressRows(AppendToStream, &sink);
  } catch (const EStreamError&) {
    // A stored stream exception replaces the EStreamError raised for kAppendFailed; otherwise the
    // caught one goes on.
    if (sink.error) std::rethrow_exception(sink.error);
    throw;
  }
}

void TJPEGImage::CompressRows(bool (*append)(void*, const std::uint8_t*, std::size_t) noexcept,
                              void* context) {
  // Without a bitmap the size is 0 by 0, which the compressor turns into no output.
  const int width = bitmap_ != nullptr ? bitmap_->Width() : 0;
  const int height = bitmap_ != nullptr ? bitmap_->Height() : 0;

  // The library takes every pixel as three 8-bit samples, whatever the
  // bitmap's depth. The copy is not zeroed: every byte of it is written
  // before it is read.
  std::unique_ptr<std::uint8_t[]> copy;
  std::size_t stride = 0;
  const std::uint8_t* rows = nullptr;
  int pixelBytes = 3;
  if (width > 0 && height > 0 && bitmap_->BitsPerPixel() == 32) {
    // A 32-bit bitmap already holds blue, green, red in every pixel: the
    // library reads it where it is, and no copy of the image is made.
    rows = bitmap_->Bits();
    stride = bitmap_->RowStride();
    pixelBytes = 4;
  } else if (width > 0 && height > 0) {
    // The copy holds each row at the stride of a 24-bit device-independent row.
    stride = static_cast<std::size_t>(DibRowStride(width, 24));
    try {
      copy =
          std::make_unique_for_overwrite<std::uint8_t[]>(stride * static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
      // A failed allocation of the copy is reported as EOutOfResources.
      throw EOutOfResources();
    }
    GetDIBits(*bitmap_, 24, copy.get(), nullptr);
    rows = copy.get();
  }

  jpeg::CompressJob job;
  job.rows = rows;
  job.stride = stride;
  job.pixelBytes = pixelBytes;
  job.width = width;
  job.height = height;
  job.quality = compressionQuality_;
  job.grayscale = grayscale_;
  job.progressive = progressiveEncoding_;
  job.append = append;
  job.appendContext = context;

  const jpeg::CompressOutcome outcome = jpeg::CompressRows(job);
  switch (outcome.status) {
    case jpeg::CompressStatus::kDone:
      break;
    case jpeg::CompressStatus::kAppendFailed:
      throw EStreamError("Out of memory while expanding memory stream");
    case jpeg::CompressStatus::kLibraryError:
      // The library's own out-of-memory error is raised as EOutOfMemory; every other message code
      // becomes EJPEG carrying that code.
      if (outcome.messageCode == JERR_OUT_OF_MEMORY) throw EOutOfMemory();
      throw EJPEG(outcome.messageCode);
  }
}

void TJPEGImage::SaveToStream(TStream& stream) {
  if (!compressed_) Compress();
  // An image without pixels compresses to no bytes and writes nothing.
  if (!data_.empty()) stream.WriteBuffer(data_.data(), data_.size());
}

void TJPEGImage::SaveToFile(const std::string& path) {
  SaveFile(path, [this](TStream& stream) { SaveToStream(stream); });
}

}  // namespace vornesk
