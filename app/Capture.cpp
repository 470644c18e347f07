/*
 * Encodes a drawn capture and writes it. FormatForExtension picks the writer. SaveCapture writes
 * through SaveFile with the guardian, optionally through a stream that gives up once a stop flag
 * is set. WriteCaptureToStandardOutput encodes into memory before any byte is written.
 * WBScreenShot ties these to the page: in the raster callback it trims the frame, then either
 * writes on the event loop or hands the image to the background writer, and reports through done
 * or failed.
 */
#include "app/Capture.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "app/BackgroundWriter.h"
#include "app/CommandLine.h"
#include "app/Dialogs.h"
#include "imaging/BmpWriter.h"
#include "imaging/JpegImage.h"
#include "imaging/PngWriter.h"
#include "imaging/SaveFile.h"
#include "platform/Exceptions.h"

namespace vornesk {

namespace {

// A page that does not answer in this time keeps its scroll bars.
constexpr std::chrono::milliseconds kNoScrollbarsLimit{5000};

// Each statement has its own try, so a missing body or a refused overflowX does not keep overflowY
// from being tried.
constexpr const char* kNoScrollbars =
    "try { document.body.style.overflowX = 'hidden'; } catch (e) {}\n"
    "try { document.body.style.overflowY = 'hidden'; } catch (e) {}\n";

// A write that the run's end cut short stops at its next block rather than
// finishing a file nobody will get.
class TStoppableStream : public TStream {
 public:
  TStoppableStream(TStream& out, const std::atomic<bool>& stop) : out_(out), stop_(stop) {}
  void WriteBuffer(const void* data, std::size_t count) override {
    // The flag is read before each block, so a stop set mid-write takes effect at the next block
    // and that block's bytes are never written.
    if (stop_.load(std::memory_order_relaxed)) throw EAbort();
    out_.WriteBuffer(data, count);
  }

 private:
  TStream& out_;
  const std::atomic<bool>& stop_;
};

}  // namespace

// Only ".jpg" names JPEG; ".jpeg" is Unsupported.
TImageFormat FormatForExtension(const std::string& extension) {
  if (extension == ".bmp") return TImageFormat::Bmp;
  if (extension == ".jpg") return TImageFormat::Jpeg;
  if (extension == ".png") return TImageFormat::Png;
  return TImageFormat::Unsupported;
}

std::string UnsupportedFormatMessage(const std::string& extension) {
  return "Unsupported image format: " + extension + "\r\nSupported formats: .bmp, .png, .jpg";
}

void SaveCapture(const TBitmap& capture, const std::string& path, TImageFormat format, int quality,
                 TGuardian* guardian, const std::atomic<bool>* stop) {
  // Only a write that may be stopped pays for the check on each block.
  const auto save = [&path, guardian, stop](auto&& write) {
    SaveFile(
        path,
        [&write, stop](TStream& file) {
          if (stop == nullptr) return write(file);
          TStoppableStream stoppable(file, *stop);
          write(stoppable);
        },
        guardian);
  };
  switch (format) {
    case TImageFormat::Bmp:
      // Each case returns from the function, so only Unsupported falls through to the throw.
      return save([&capture](TStream& out) { SaveBitmapToStream(capture, out); });
    case TImageFormat::Jpeg: {
      TJPEGImage jpeg;
      jpeg.SetCompressionQuality(quality);
      jpeg.Assign(capture);
      return save([&jpeg](TStream& out) { jpeg.CompressToStream(out); });
    }
    case TImageFormat::Png:
      return save([&capture](TStream& out) { SavePngToStream(capture, out); });
    case TImageFormat::Unsupported:
      break;
  }
  // The message carries no extension because none is known at this point.
  throw Exception(UnsupportedFormatMessage(""));
}

void WriteCaptureToStandardOutput(const TBitmap& capture, TImageFormat format, int quality) {
  TMemoryStream image;
  switch (format) {
    case TImageFormat::Bmp:
      SaveBitmapToStream(capture, image);
      break;
    case TImageFormat::Jpeg: {
      TJPEGImage jpeg;
      jpeg.SetCompressionQuality(quality);
      jpeg.Assign(capture);
      jpeg.CompressToStream(image);
      break;
    }
    case TImageFormat::Png:
      SavePngToStream(capture, image);
      break;
    case TImageFormat::Unsupported:
      throw Exception(UnsupportedFormatMessage(""));
  }
  const std::vector<std::uint8_t>& bytes = image.Bytes();
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
    // An interrupted write is retried; a write of zero bytes counts as a failure, so the loop
    // cannot spin without progress.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) throw EWriteError();
    written += static_cast<std::size_t>(count);
  }
}

void HideScrollbars(TPage& WB, std::function<void()> then) {
  // A page without a body keeps its scroll bars, and one that does not
  // answer is captured as it is: the capture goes on either way.
  WB.Evaluate(kNoScrollbars, kNoScrollbarsLimit, [then](const TEvaluation&) { then(); });
}

void WBScreenShot(TPage& WB, const TDrawArea& area, const std::string& path,
                  const TOutputSettings& settings, std::function<void(bool)> done,
                  std::function<void(std::exception_ptr)> failed, std::function<void()> drawn) {
  const std::string extension = OutputExtension(path);
  // With no document, done(false) runs at once, inside this call, and no drawing is requested.
  if (!WB.HasDocument()) return done(false);
  WB.DrawArea(
      area,
      [extension, path, settings, done, failed](TBitmap raster) {
        try {
          TBitmap capture = TrimFrame(std::move(raster));
          // Standard output ignores the extension and uses the settings' format.
          if (path == kStandardOutput) {
            WriteCaptureToStandardOutput(capture, settings.standardOutputFormat, settings.quality);
          } else {
            const TImageFormat format = FormatForExtension(extension);
            if (format == TImageFormat::Unsupported) {
              MessageDlg(UnsupportedFormatMessage(extension), TMsgDlgType::mtError);
              // The dialog comes before done(false); nothing is raised, so failed is not called.
              return done(false);
            }
            if (settings.background) {
              settings.background->Write(std::move(capture), path, format, settings.quality,
                                         settings.guardian,
                                         [done, failed](std::exception_ptr failure) {
                                           if (failure) return failed(failure);
                                           done(true);
                                         });
              // Returning here keeps done(true) below from running; done or failed comes later
              // from the writer's callback.
              return;
            }
            SaveCapture(capture, path, format, settings.quality, settings.guardian);
          }
        } catch (...) {
          // Returning skips done(true), so a failure is reported only through failed.
          return failed(std::current_exception());
        }
        done(true);
      },
      failed, drawn);
}

}  // namespace vornesk
