// The formats Vornesk writes, and the names and extensions that choose them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vornesk {

enum class TImageFormat { Bmp, Jpeg, Png, Webp, Unsupported };

// The writer OUTPUT's extension chooses when --format is not given: ".bmp",
// ".jpg" and ".png", compared exactly with the lower-cased extension.
TImageFormat FormatForExtension(const std::string& extension);

// The format a lower-case name stands for, as --format takes it and as an
// extension names it: png, jpg, jpeg, bmp, webp.
std::optional<TImageFormat> FormatNamed(std::string_view name);

// "PNG", "JPEG", "BMP", "WebP", as messages write the format.
std::string_view FormatTitle(TImageFormat format);

// The --format value that chooses the format, as result lines name it too:
// png, jpg, bmp, webp; empty for Unsupported.
std::string_view FormatOptionValue(TImageFormat format);

// Whether the format keeps a quality (JPEG, WebP) or is always exact.
bool FormatHasQuality(TImageFormat format);

// Whether the format can hold transparent pixels (PNG, WebP).
bool FormatHasAlpha(TImageFormat format);

}  // namespace vornesk
