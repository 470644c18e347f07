// Reading the whole of an input of any kind (a regular file, a pipe, a FIFO,
// a device) while holding no more than a bound: an input that never ends, or
// a file far larger than anyone meant to give, is refused instead of filling
// the memory.
#pragma once

#include <cstddef>
#include <string>

#include "platform/Exceptions.h"

namespace vornesk {

// The input holds more than the bound allowed.
class EInputTooLarge : public EStreamError {
 public:
  explicit EInputTooLarge(std::size_t bound);
  std::size_t Bound() const noexcept { return bound_; }

 private:
  std::size_t bound_;
};

// The input could not be opened or read; Code() is the system's error code.
class EInputError : public EStreamError {
 public:
  explicit EInputError(int code);
  int Code() const noexcept { return code_; }

 private:
  int code_;
};

// Everything `fd` gives until its end, at most `bound` bytes. A regular file
// larger than the bound is refused from its size, without reading it.
// Throws EInputTooLarge past the bound and EInputError when reading fails.
std::string ReadBounded(int fd, std::size_t bound);

// The same for the file at `path`, opened for reading (a FIFO waits for its
// writer, as any reader does). Throws EInputError when it cannot be opened.
std::string ReadFileBounded(const std::string& path, std::size_t bound);

// A size as people read it: "16 MiB", "512 KiB", "100 bytes".
std::string SizeText(std::size_t bytes);

}  // namespace vornesk
