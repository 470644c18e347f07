/*
 * Formats a usage error as one line: the program prefix, the message and the help pointer.
 */
#include "app/UsageError.h"

namespace vornesk {

std::string UsageErrorLine(const EUsageError& error) {
  return "vornesk: " + error.Message() + " (see vornesk --help)";
}

}  // namespace vornesk
