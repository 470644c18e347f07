// The number rule for the width and height against its own promises: a
// result only for a number, the same result after more leading spaces, and a
// decimal value that reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornesk;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int32_t> number = ParseNumber(text);
  if (StrToIntDef(text, 12345) != number.value_or(12345)) std::abort();
  if (ParseNumber("  " + text) != number) std::abort();
  if (number && ParseNumber(std::to_string(*number)) != number) std::abort();
  // Nothing may follow the number.
  if (number && !text.empty() && ParseNumber(text + "px").has_value()) std::abort();
  return 0;
}
