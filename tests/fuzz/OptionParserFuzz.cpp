// The option parser on any command line: it gives options or refuses the
// line with a usage error, and never fails otherwise. Arguments are the
// input split at NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/Options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornesk;
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\0')
      arguments.emplace_back();
    else
      arguments.back().push_back(static_cast<char>(data[i]));
  }
  // "@FILE" reads a file and "-" standard input: the fuzzer keeps to the
  // command line itself.
  for (const std::string& argument : arguments)
    if (argument.find('@') != std::string::npos || argument.find("=-") != std::string::npos)
      return 0;
  try {
    const TOptions options = ParseOptions(arguments);
    if (OutputQuality(options) < 1 || OutputQuality(options) > 100) std::abort();
    if (options.timeoutMs <= 0) std::abort();
  } catch (const EUsageError&) {
  }
  return 0;
}
