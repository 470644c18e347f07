// The options of one line of a batch: the line's own on top of the run's.
#pragma once

#include <string>
#include <vector>

#include "app/Options.h"

namespace vornesk {

// Reads a batch line's words by the grammar of the command line: its options
// (those that shape one capture) applied on top of a copy of the run's, its
// URL [WIDTH HEIGHT [OUTPUT]] into `positional` and the result's params. The
// result's warnings are the line's own. Throws EUsageError for an option
// that shapes the whole run ("--jobs applies to the whole run, not to one
// line"), a line without an address, and what contradicts the run's options
// or the line's OUTPUT.
TOptions LineOptions(const TOptions& run, const std::vector<std::string>& words,
                     std::vector<std::string>& positional);

}  // namespace vornesk
