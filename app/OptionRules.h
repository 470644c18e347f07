// Options that contradict each other or the output: usage errors found
// before anything starts.
#pragma once

#include <optional>
#include <string>

#include "app/CommandLine.h"
#include "imaging/WebpWriter.h"

namespace vornesk {

struct TOptions;

// The size a capture asks for: each side from WIDTH or HEIGHT when it is a
// number, else from the device, else the default; the scale from --scale
// when given, else from the device, else 1.
struct TRequestedSize {
  int width = kDefaultWidth;  // CSS pixels
  int height = kDefaultHeight;
  double scale = 1;
};
TRequestedSize RequestedSize(const TOptions& options, const TParams& params);

// Throws EUsageError for --selector with --full-page, and for what the
// format of `output` (a path, "-", or empty when not known yet: then
// --format alone, if given) cannot do: a quality for PNG or BMP,
// transparency for JPEG or BMP, a WebP image larger than kWebpMaxSide at
// the size options.params asks for.
void CheckContradictions(const TOptions& options, const std::string& output);

// The warning for a --format that overrides the format the extension of
// `output` names (.png, .jpg, .jpeg, .bmp, .webp), or nullopt.
std::optional<std::string> FormatOverrideWarning(const TOptions& options,
                                                 const std::string& output);

}  // namespace vornesk
