/*
 * Maps the output's extension and --format names to a format, and maps a format back to the words
 * that messages and result lines use. It also says which formats take a quality and which can hold
 * alpha. The extension lookup knows no WebP and no ".jpeg", while the name lookup accepts both
 * "jpg" and "jpeg". Both reverse maps give Unsupported a fallback after the switch instead of a
 * case of its own.
 */
#include "app/ImageFormat.h"

namespace vornesk {

TImageFormat FormatForExtension(const std::string& extension) {
  if (extension == ".bmp") return TImageFormat::Bmp;
  if (extension == ".jpg") return TImageFormat::Jpeg;
  if (extension == ".png") return TImageFormat::Png;
  return TImageFormat::Unsupported;
}

std::optional<TImageFormat> FormatNamed(std::string_view name) {
  if (name == "png") return TImageFormat::Png;
  if (name == "jpg" || name == "jpeg") return TImageFormat::Jpeg;
  if (name == "bmp") return TImageFormat::Bmp;
  if (name == "webp") return TImageFormat::Webp;
  return std::nullopt;
}

std::string_view FormatTitle(TImageFormat format) {
  switch (format) {
    case TImageFormat::Bmp:
      return "BMP";
    case TImageFormat::Jpeg:
      return "JPEG";
    case TImageFormat::Png:
      return "PNG";
    case TImageFormat::Webp:
      return "WebP";
    case TImageFormat::Unsupported:
      break;
  }
  // Unsupported falls out of the switch to this phrase, which reads in place of a format's title
  // inside a sentence.
  return "an unsupported format";
}

std::string_view FormatOptionValue(TImageFormat format) {
  switch (format) {
    case TImageFormat::Bmp:
      return "bmp";
    case TImageFormat::Jpeg:
      return "jpg";
    case TImageFormat::Png:
      return "png";
    case TImageFormat::Webp:
      return "webp";
    case TImageFormat::Unsupported:
      break;
  }
  // An empty view stands for Unsupported, since no --format value chooses it.
  return {};
}

bool FormatHasQuality(TImageFormat format) {
  return format == TImageFormat::Jpeg || format == TImageFormat::Webp;
}

bool FormatHasAlpha(TImageFormat format) {
  return format == TImageFormat::Png || format == TImageFormat::Webp;
}

}  // namespace vornesk
