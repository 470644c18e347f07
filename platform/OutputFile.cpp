#include "platform/OutputFile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/Exceptions.h"

namespace vornesk {

namespace {

constexpr std::size_t kBufferSize = 1 << 16;
// A dot before the name and a unique suffix after it.
constexpr std::size_t kTemporaryNameExtra = 8;

// How much of a file's name its temporary name can keep in `folder`.
std::size_t TemporaryStemLimit(const std::filesystem::path& folder) {
  long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = NAME_MAX;
  const auto limit = static_cast<std::size_t>(nameMax);
  return limit > kTemporaryNameExtra ? limit - kTemporaryNameExtra : 1;
}

mode_t CurrentUmask() {
  // Read rather than set and put back: files are written on several threads
  // at once, and a browser started in between would keep a mask of 0.
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::strncmp(line, "Umask:", 6) != 0) continue;
      std::fclose(status);
      return static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
    }
    std::fclose(status);
  }
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

TOutputFile::TOutputFile(const std::string& path, TGuardian* guardian)
    : guardian_(guardian), target_(path) {
  if (path.empty()) throw EFCreateError::ForPath(path, ENOENT);

  struct stat info {};
  const bool exists = stat(path.c_str(), &info) == 0;
  // A name the system refuses (too long, a file where a folder should be)
  // would only fail at the rename otherwise, with a write error that hides
  // the reason.
  if (!exists && errno != ENOENT) throw EFCreateError::ForPath(path, errno);
  if (exists && !S_ISREG(info.st_mode)) {
    fd_ = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) throw EFCreateError::ForPath(path, errno);
    buffer_.reserve(kBufferSize);
    return;
  }

  mode_t mode = 0666 & ~CurrentUmask();
  if (exists) {
    // Replacing a file we could not open for writing would bypass its
    // permissions; refuse as opening it would.
    if (access(path.c_str(), W_OK) != 0) throw EFCreateError::ForPath(path, errno);
    mode = info.st_mode & 07777;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) target_ = resolved;
  }

  const std::filesystem::path target(target_);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // A name near the folder's limit is shortened in the temporary name, so
  // that any name that can be created can be written through a temporary
  // file.
  std::string name = ".";
  name += target.filename().string().substr(0, TemporaryStemLimit(folder));
  name += ".XXXXXX";
  std::string pattern = (folder / name).string();
  fd_ = CreateGuarded(pattern, guardian_, [](const char* name) {
    return open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  });
  if (fd_ < 0 && exists && (errno == EACCES || errno == EPERM)) {
    // A writable file in a folder we may not add to cannot be replaced, only
    // overwritten; that is still what the caller asked for. It is left
    // untouched until the whole image is there (see Commit).
    fd_ = open(target_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0 && errno == EACCES) fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) throw EFCreateError::ForPath(path, errno);
    inPlace_ = true;
    buffer_.reserve(kBufferSize);
    return;
  }
  if (fd_ < 0) throw EFCreateError::ForPath(path, errno);
  temporary_ = pattern;
  fchmod(fd_, mode);
  buffer_.reserve(kBufferSize);
}

TOutputFile::~TOutputFile() {
  if (!committed_) Discard();
}

void TOutputFile::Discard() noexcept {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    if (guardian_ != nullptr) guardian_->ReleasePath(temporary_);
    temporary_.clear();
  }
}

void TOutputFile::WriteAll(const std::uint8_t* data, std::size_t count) {
  while (count > 0) {
    const ssize_t written = write(fd_, data, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw EWriteError();
    data += written;
    count -= static_cast<std::size_t>(written);
  }
}

void TOutputFile::Flush() {
  if (buffer_.empty()) return;
  WriteAll(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void TOutputFile::WriteBuffer(const void* data, std::size_t count) {
  if (fd_ < 0) throw EWriteError();
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (inPlace_) {
    buffer_.insert(buffer_.end(), bytes, bytes + count);
    return;
  }
  if (buffer_.size() + count <= kBufferSize) {
    buffer_.insert(buffer_.end(), bytes, bytes + count);
    return;
  }
  Flush();
  if (count >= kBufferSize) {
    WriteAll(bytes, count);
  } else {
    buffer_.insert(buffer_.end(), bytes, bytes + count);
  }
}

namespace {

bool WriteAt(int fd, const std::uint8_t* data, std::size_t count) {
  off_t offset = 0;
  while (count > 0) {
    const ssize_t written = pwrite(fd, data, count, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    offset += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

// The file's whole content, or nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> ReadWhole(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return std::nullopt;
  std::vector<std::uint8_t> content(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t got =
        pread(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  return content;
}

// Whether `size` bytes can be stored in the file without running into the
// file-size limit or a full disk; blocks are reserved without changing the
// file's size or content.
bool RoomFor(int fd, std::size_t size) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      size > limit.rlim_cur)
    return false;
  if (size == 0) return true;
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return true;
  // File systems without reservations are tried as they are.
  return errno != ENOSPC && errno != EFBIG && errno != EDQUOT;
}

}  // namespace

// The older file stays as it is until the new content is complete. It is
// then overwritten, and put back if that fails half-way.
void TOutputFile::CommitInPlace() {
  const auto previous = ReadWhole(fd_);
  bool done = RoomFor(fd_, buffer_.size()) && WriteAt(fd_, buffer_.data(), buffer_.size()) &&
              ftruncate(fd_, static_cast<off_t>(buffer_.size())) == 0;
  if (done && fdatasync(fd_) != 0 && errno != EINVAL) done = false;
  if (!done && previous) {
    WriteAt(fd_, previous->data(), previous->size());
    [[maybe_unused]] const int kept = ftruncate(fd_, static_cast<off_t>(previous->size()));
  }
  buffer_.clear();
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 || !done) throw EWriteError();
  committed_ = true;
}

void TOutputFile::Commit() {
  if (committed_) return;
  if (fd_ < 0) throw EWriteError();
  if (inPlace_) return CommitInPlace();
  Flush();
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    Discard();
    throw EWriteError();
  }
  if (!temporary_.empty()) {
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
      Discard();
      throw EWriteError();
    }
    if (guardian_ != nullptr) guardian_->ReleasePath(temporary_);
    temporary_.clear();
  }
  committed_ = true;
}

}  // namespace vornesk
