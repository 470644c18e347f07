/*
 * Encodes a capture with its target format's writer and delivers the bytes. Standard output gets
 * them only after the whole image is encoded into memory. A file gets them through SaveFile, whose
 * callback encodes into a counting stream that checks the stop flag before each block. WriteImage
 * returns the byte count either way, and SaveCapture is WriteImage with alpha left off.
 */
#include "app/Output.h"

#include <unistd.h>

#include <cerrno>

#include "imaging/BmpWriter.h"
#include "imaging/JpegImage.h"
#include "imaging/PngWriter.h"
#include "imaging/SaveFile.h"
#include "imaging/WebpWriter.h"
#include "platform/Exceptions.h"

namespace vornesk {

namespace {

// Counts what passes through, and stops at the next block once asked: a
// write that the run's end cut short stops rather than finishing a file
// nobody will get.
class TCountingStream : public TStream {
 public:
  TCountingStream(TStream& out, const std::atomic<bool>* stop) : out_(out), stop_(stop) {}
  void WriteBuffer(const void* data, std::size_t count) override {
    // Checked before each block is passed on, so an abort can cut a file off between blocks but
    // never in the middle of one.
    if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) throw EAbort();
    out_.WriteBuffer(data, count);
    written_ += count;
  }
  std::uint64_t Written() const { return written_; }

 private:
  TStream& out_;
  const std::atomic<bool>* stop_;
  std::uint64_t written_ = 0;
};

// The writer of the target's format, into `out`.
void Encode(const TBitmap& capture, const TOutputTarget& target, TStream& out) {
  // Only the PNG and WebP writers take this; BMP and JPEG write no alpha.
  const TAlpha alpha = target.alpha ? TAlpha::Keep : TAlpha::Drop;
  switch (target.format) {
    case TImageFormat::Bmp:
      return SaveBitmapToStream(capture, out);
    case TImageFormat::Jpeg: {
      TJPEGImage jpeg;
      jpeg.SetCompressionQuality(target.quality);
      jpeg.Assign(capture);
      return jpeg.CompressToStream(out);
    }
    case TImageFormat::Png:
      return SavePngToStream(capture, out, alpha);
    case TImageFormat::Webp:
      return SaveWebpToStream(capture, out, target.quality, alpha);
    case TImageFormat::Unsupported:
      break;
  }
  // Unsupported, and any value not listed in the switch, ends here with an empty extension in the
  // message.
  throw Exception(UnsupportedFormatMessage(""));
}

void WriteToStandardOutput(const std::vector<std::uint8_t>& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
    // A write cut short by a signal is retried. Zero bytes or any other error throws, and a
    // partial write moves on by what it managed.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) throw EWriteError();
    written += static_cast<std::size_t>(count);
  }
}

}  // namespace

std::string UnsupportedFormatMessage(const std::string& extension) {
  return "Unsupported image format: " + extension + "\r\nSupported formats: .bmp, .png, .jpg";
}

std::uint64_t WriteImage(const TBitmap& capture, const TOutputTarget& target, TGuardian* guardian,
                         const std::atomic<bool>* stop) {
  // Encoding into memory first means a failure in the writer leaves standard output untouched.
  if (target.path == kStandardOutput) {
    TMemoryStream image;
    Encode(capture, target, image);
    WriteToStandardOutput(image.Bytes());
    return image.Bytes().size();
  }
  std::uint64_t written = 0;
  SaveFile(
      target.path,
      [&](TStream& file) {
        TCountingStream counted(file, stop);
        Encode(capture, target, counted);
        // The count is read only once the encoder has returned.
        written = counted.Written();
      },
      guardian);
  return written;
}

void SaveCapture(const TBitmap& capture, const std::string& path, TImageFormat format, int quality,
                 TGuardian* guardian, const std::atomic<bool>* stop) {
  // alpha keeps its default of false, so the image is written opaque.
  WriteImage(capture, {path, format, quality}, guardian, stop);
}

}  // namespace vornesk
