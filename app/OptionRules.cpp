/*
 * Finds usage errors and warnings that come from options clashing with each other or with the
 * output, before any capture starts. CheckContradictions refuses --selector with --full-page. It
 * then works out the output's format through FormatOf and checks --quality, --omit-background and,
 * for WebP with size parameters, the pixel size that RequestedSize builds from the device, WIDTH,
 * HEIGHT and --scale. FormatOverrideWarning compares --format with the format the output's
 * extension names, and returns text only when they differ.
 */
#include "app/OptionRules.h"

#include <cmath>
#include <optional>

#include "app/ImageFormat.h"
#include "app/OptionValues.h"
#include "app/Options.h"

namespace vornesk {

namespace {

// The format the options write to `output`, when it is known.
std::optional<TImageFormat> FormatOf(const TOptions& options, const std::string& output) {
  // An empty output means no path is known yet, so only --format can name the format, and it may
  // be empty too.
  if (output.empty()) return options.format;
  return OutputFormat(options, output);
}

// The format the path's extension names, read more widely than the rule
// that chooses the writer: "shot.jpeg" and "shot.webp" say what was meant.
std::optional<TImageFormat> FormatNamedByPath(const std::string& path) {
  const std::string extension = OutputExtension(path);
  if (extension.empty()) return std::nullopt;
  // The first character of the extension (its dot) is skipped before the name is looked up.
  return FormatNamed(std::string_view(extension).substr(1));
}

void CheckWebpSize(const TOptions& options) {
  // An element's own size is known only once the page is there.
  if (options.selector) return;
  const TRequestedSize size = RequestedSize(options, options.params);
  // Device pixels are CSS pixels times the scale, rounded to the nearest whole pixel: 1920 x 1080
  // at scale 2 is 3840 x 2160.
  const auto width = std::llround(size.width * size.scale);
  const auto height = std::llround(size.height * size.scale);
  if (width > kWebpMaxSide || height > kWebpMaxSide)
    throw EUsageError("WebP images are at most " + std::to_string(kWebpMaxSide) +
                      " pixels a side; " + std::to_string(width) + " x " + std::to_string(height) +
                      " is larger");
}

}  // namespace

// Each source overrides the one before it, one side at a time. For example, a device of 390 x 844
// at scale 3 with WIDTH "1024" and HEIGHT "844" gives 1024 x 844, still at scale 3.
TRequestedSize RequestedSize(const TOptions& options, const TParams& params) {
  TRequestedSize size;
  if (options.device != nullptr) {
    size.width = options.device->width;
    size.height = options.device->height;
    size.scale = options.device->scale;
  }
  if (const auto width = ParseNumber(params.ParamStr(2))) size.width = *width;
  if (const auto height = ParseNumber(params.ParamStr(3))) size.height = *height;
  // The test is on scaleGiven and not on the value, so an explicit --scale=1 still wins over a
  // device's scale.
  if (options.scaleGiven) size.scale = options.scale;
  return size;
}

void CheckContradictions(const TOptions& options, const std::string& output) {
  if (options.selector && options.fullPage)
    throw EUsageError("--selector and --full-page cannot be given together");
  const std::optional<TImageFormat> format = FormatOf(options, output);
  // With no known format, or one the writers cannot handle, the format checks below do not apply.
  if (!format || *format == TImageFormat::Unsupported) return;
  const std::string title(FormatTitle(*format));
  if (options.quality && !FormatHasQuality(*format))
    throw EUsageError("--quality applies to JPEG and WebP, not to " + title);
  if (options.omitBackground && !FormatHasAlpha(*format))
    throw EUsageError("--omit-background needs a format with transparency (PNG or WebP), not " +
                      title);
  // The WebP size is checked only when positional parameters were given.
  if (*format == TImageFormat::Webp && options.params.ParamCount() > 0) CheckWebpSize(options);
}

std::optional<std::string> FormatOverrideWarning(const TOptions& options,
                                                 const std::string& output) {
  if (!options.format) return std::nullopt;
  const auto named = FormatNamedByPath(output);
  // Nothing is said when the extension names no format or names the one --format chose.
  if (!named || *named == *options.format) return std::nullopt;
  return "--format=" + std::string(FormatOptionValue(*options.format)) + " writes " +
         std::string(FormatTitle(*options.format)) + " to " + Quote(output);
}

}  // namespace vornesk
