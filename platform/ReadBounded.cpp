#include "platform/ReadBounded.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/FileDescriptor.h"

namespace vornesk {

EInputTooLarge::EInputTooLarge(std::size_t bound)
    : EStreamError("The input is larger than " + SizeText(bound)), bound_(bound) {}

EInputError::EInputError(int code) : EStreamError(SysErrorMessage(code)), code_(code) {}

std::string ReadBounded(int fd, std::size_t bound) {
  struct stat status {};
  if (fstat(fd, &status) != 0) throw EInputError(errno);
  std::string text;
  if (S_ISREG(status.st_mode)) {
    // A sparse file of terabytes reads as quickly as it says what it holds.
    if (static_cast<std::uintmax_t>(status.st_size) > bound) throw EInputTooLarge(bound);
    // And one byte for the read that finds the end.
    text.reserve(static_cast<std::size_t>(status.st_size) + 1);
  }
  // One byte past the bound tells a too large input from one exactly at it;
  // no read asks for more than that, so nothing beyond it is ever held.
  constexpr std::size_t kChunk = std::size_t{64} << 10;
  const std::size_t most = bound + 1;
  for (;;) {
    const std::size_t used = text.size();
    const std::size_t asked = std::min(kChunk, most - used);
    if (text.capacity() < used + asked)
      text.reserve(std::min(most, std::max(used + asked, 2 * text.capacity())));
    text.resize(used + asked);
    const ssize_t got = read(fd, text.data() + used, asked);
    if (got < 0) {
      const int error = errno;
      text.resize(used);
      if (error == EINTR) continue;
      throw EInputError(error);
    }
    text.resize(used + static_cast<std::size_t>(got));
    if (got == 0) return text;
    if (text.size() > bound) throw EInputTooLarge(bound);
  }
}

std::string ReadFileBounded(const std::string& path, std::size_t bound) {
  const TFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) throw EInputError(errno);
  return ReadBounded(file.Get(), bound);
}

std::string SizeText(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = kKiB * 1024;
  constexpr std::size_t kGiB = kMiB * 1024;
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace vornesk
