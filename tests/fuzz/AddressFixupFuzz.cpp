// The address fix-up against its own promises: whatever is typed, the browser
// is given an address with a scheme, and an address that has one is left as
// it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "browser/Address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornesk;
  // The fix-up looks the text up as a local path: no NUL in a path.
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) return 0;
  const std::string address = FixUpAddress(text);
  if (text.empty() != address.empty()) std::abort();
  if (!text.empty() && !StartsWithScheme(address)) std::abort();
  if (StartsWithScheme(text) && address != text) std::abort();
  return 0;
}
