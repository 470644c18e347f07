/*
 * Reads the kernel's MemAvailable figure from /proc/meminfo and uses it to refuse a 32-bit raster
 * that would not fit, with a message giving both sizes in MB.
 */
#include "platform/Memory.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Exceptions.h"

namespace vornesk {

std::optional<std::int64_t> AvailableMemory() {
  FILE* file = std::fopen("/proc/meminfo", "re");
  if (file == nullptr) return std::nullopt;
  std::optional<std::int64_t> available;
  char line[256];
  long long kilobytes = 0;
  while (std::fgets(line, sizeof line, file) != nullptr)
    if (std::sscanf(line, "MemAvailable: %lld kB", &kilobytes) == 1) {
      available = static_cast<std::int64_t>(kilobytes) * 1024;
      break;
    }
  std::fclose(file);
  return available;
}

void CheckRasterFits(std::int64_t width, std::int64_t height) {
  const std::int64_t bytes = 4 * width * height;
  const std::optional<std::int64_t> available = AvailableMemory();
  // When the figure cannot be read, the raster is allowed rather than refused.
  if (!available || bytes <= *available) return;
  // Shifting by 20 gives whole MB rounded down: 1920 x 1080 needs 8294400 bytes, shown as 7 MB.
  throw EOutOfResources("Not enough memory for a picture of the page of " + std::to_string(width) +
                        " x " + std::to_string(height) + " pixels: it needs " +
                        std::to_string(bytes >> 20) + " MB, " + std::to_string(*available >> 20) +
                        " MB are available");
}

}  // namespace vornesk
