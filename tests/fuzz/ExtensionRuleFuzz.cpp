// The extension rule against its own promises: the extension is the path's
// end from its last dot, with no "\" or ":" in it, and the writer's choice is
// its lower-case form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornesk;
  const std::string path(reinterpret_cast<const char*>(data), size);
  const std::string extension = ExtractFileExt(path);
  if (!extension.empty()) {
    if (extension.front() != '.') std::abort();
    if (extension.size() > path.size() ||
        path.compare(path.size() - extension.size(), extension.size(), extension) != 0)
      std::abort();
    if (extension.find_first_of(".\\:", 1) != std::string::npos) std::abort();
  } else if (const auto dot = path.rfind('.'); dot != std::string::npos) {
    if (path.find_first_of("\\:", dot) == std::string::npos) std::abort();
  }
  const std::string lower = OutputExtension(path);
  if (lower != LowerCaseAscii(extension) || lower.size() != extension.size()) std::abort();
  for (const char c : lower)
    if (c >= 'A' && c <= 'Z') std::abort();
  return 0;
}
