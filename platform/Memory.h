// How much memory the machine can still give: a raster larger than that would
// not fail to allocate (the kernel promises memory it does not have) but
// bring the out-of-memory killer once it is filled.
#pragma once

#include <cstdint>
#include <optional>

namespace vornesk {

// The kernel's estimate of memory available without swapping (MemAvailable),
// in bytes; none when it cannot be read.
std::optional<std::int64_t> AvailableMemory();

// Raises EOutOfResources, naming the size, when a 32-bit raster of `width` x
// `height` pixels needs more memory than is available.
void CheckRasterFits(std::int64_t width, std::int64_t height);

}  // namespace vornesk
