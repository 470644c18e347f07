#include "app/Capture.h"

#include <cstring>

#include "app/CommandLine.h"
#include "app/Dialogs.h"
#include "imaging/BmpWriter.h"
#include "imaging/JpegImage.h"
#include "imaging/PngWriter.h"
#include "platform/Exceptions.h"

namespace vornesk {

TBitmap TrimFrame(const TBitmap& raster) {
  TBitmap capture(raster.Width() - 2 * kFrame, raster.Height() - 2 * kFrame, raster.BitsPerPixel());
  const std::size_t bytesPerPixel = static_cast<std::size_t>(raster.BitsPerPixel()) / 8;
  const std::size_t rowBytes = static_cast<std::size_t>(capture.Width()) * bytesPerPixel;
  const std::size_t skip = kFrame * bytesPerPixel;
  if (rowBytes == 0) return capture;
  for (int y = 0; y < capture.Height(); ++y)
    std::memcpy(capture.ScanLine(y), raster.ScanLine(y + kFrame) + skip, rowBytes);
  return capture;
}

TImageFormat FormatForExtension(const std::string& extension) {
  if (extension == ".bmp") return TImageFormat::Bmp;
  if (extension == ".jpg") return TImageFormat::Jpeg;
  if (extension == ".png") return TImageFormat::Png;
  return TImageFormat::Unsupported;
}

std::string UnsupportedFormatMessage(const std::string& extension) {
  return "Unsupported image format: " + extension + "\r\nSupported formats: .bmp, .png, .jpg";
}

void SaveCapture(const TBitmap& capture, const std::string& path, TImageFormat format) {
  switch (format) {
    case TImageFormat::Bmp:
      SaveBitmapToFile(capture, path);
      return;
    case TImageFormat::Jpeg: {
      TJPEGImage jpeg;
      jpeg.SetCompressionQuality(100);
      jpeg.Assign(capture);
      jpeg.SaveToFile(path);
      return;
    }
    case TImageFormat::Png:
      SavePngToFile(capture, path);
      return;
    case TImageFormat::Unsupported:
      break;
  }
  throw Exception(UnsupportedFormatMessage(""));
}

void WBScreenShot(TPage& WB, const std::string& path, std::function<void(bool)> done,
                  std::function<void(std::exception_ptr)> failed) {
  const std::string extension = OutputExtension(path);
  if (!WB.HasDocument()) return done(false);
  WB.Draw(
      [extension, path, done, failed](TBitmap raster) {
        try {
          TBitmap capture = TrimFrame(raster);
          raster = TBitmap();
          const TImageFormat format = FormatForExtension(extension);
          if (format == TImageFormat::Unsupported) {
            MessageDlg(UnsupportedFormatMessage(extension), TMsgDlgType::mtError);
            return done(false);
          }
          SaveCapture(capture, path, format);
        } catch (...) {
          return failed(std::current_exception());
        }
        done(true);
      },
      failed);
}

}  // namespace vornesk
