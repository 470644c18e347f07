#include "platform/Guardian.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/FileTree.h"
#include "platform/ProcessTable.h"
#include "platform/TimeLimits.h"

namespace vornesk {

namespace {

// What the pipe carries: one letter, its text, a NUL. Upper case guards,
// lower case releases.
constexpr char kGuardGroup = 'G';
constexpr char kReleaseGroup = 'g';
constexpr char kGuardPath = 'F';
constexpr char kReleasePath = 'f';

// How long the program waits for its guardian to end once the pipe is
// closed: it has nothing to clean up unless something was never released.

struct TLiveSet {
  std::vector<pid_t> groups;
  std::vector<std::string> paths;  // files and folders

  void Apply(char kind, const std::string& text) {
    switch (kind) {
      case kGuardGroup:
        groups.push_back(static_cast<pid_t>(std::atol(text.c_str())));
        break;
      case kReleaseGroup:
        Forget(groups, static_cast<pid_t>(std::atol(text.c_str())));
        break;
      case kGuardPath:
        paths.push_back(text);
        break;
      case kReleasePath:
        Forget(paths, text);
        break;
      default:
        break;
    }
  }

  template <typename T>
  static void Forget(std::vector<T>& list, const T& item) {
    if (const auto found = std::find(list.begin(), list.end(), item); found != list.end())
      list.erase(found);
  }
};

// Kills every process of the live groups and their descendants, waits a
// bounded time for them to end (a folder a process still writes to cannot be
// removed for good), then removes the files and folders.
void CleanUp(const TLiveSet& live) {
  std::vector<pid_t> doomed;
  for (const pid_t group : live.groups) {
    if (group <= 0) continue;
    for (const pid_t member : Family(group)) doomed.push_back(member);
    kill(-group, SIGKILL);
  }
  for (const pid_t member : doomed) kill(member, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + limits::kGuardianKill;
  while (!doomed.empty() && std::chrono::steady_clock::now() < deadline) {
    bool running = false;
    for (const TProcessEntry& entry : ProcessTable()) {
      const bool inGroup =
          std::find(live.groups.begin(), live.groups.end(), entry.group) != live.groups.end();
      const bool known = std::find(doomed.begin(), doomed.end(), entry.pid) != doomed.end();
      if (!inGroup && !known) continue;
      if (entry.state == 'Z') continue;
      // A process forked while we looked is in the group all the same.
      kill(entry.pid, SIGKILL);
      running = true;
    }
    if (!running) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const std::string& path : live.paths) RemoveTree(path);
}

[[noreturn]] void GuardianMain(int lifeline) {
  // Out of the program's session, so that a signal to its process group (a
  // supervisor that kills the whole job) leaves the guardian to do its work;
  // and deaf to the signals that end the program in order.
  setsid();
  prctl(PR_SET_NAME, "vornesk-guard");
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
    sigaction(signal, &ignore, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Nothing of the program's stays open here: whoever reads the program's
  // output sees its end when the program ends, not when the guardian does.
  if (const int devNull = open("/dev/null", O_RDWR); devNull >= 0) {
    for (int fd = 0; fd <= 2; ++fd) dup2(devNull, fd);
    if (devNull > 2) close(devNull);
  }
  if (dup2(lifeline, 3) != 3) _exit(1);
  close_range(4, ~0U, 0);

  TLiveSet live;
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(3, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\0', start)) != std::string::npos; start = end + 1)
      if (end > start) live.Apply(pending[start], pending.substr(start + 1, end - start - 1));
    pending.erase(0, start);
  }
  CleanUp(live);
  _exit(0);
}

}  // namespace

std::unique_ptr<TGuardian> TGuardian::Fork() {
  int ends[2] = {-1, -1};
  if (pipe2(ends, O_CLOEXEC) != 0) return nullptr;
  // Above the standard descriptors, which may have been closed at start: a
  // pipe end there would catch what the program writes to them.
  TFd readEnd(fcntl(ends[0], F_DUPFD_CLOEXEC, 3));
  TFd writeEnd(fcntl(ends[1], F_DUPFD_CLOEXEC, 3));
  close(ends[0]);
  close(ends[1]);
  if (!readEnd.Valid() || !writeEnd.Valid()) return nullptr;
  const pid_t pid = fork();
  if (pid < 0) return nullptr;
  if (pid == 0) {
    writeEnd.Reset();
    GuardianMain(readEnd.Get());
  }
  return std::unique_ptr<TGuardian>(new TGuardian(pid, std::move(writeEnd)));
}

TGuardian::~TGuardian() {
  lifeline_.Reset();
  const auto deadline = std::chrono::steady_clock::now() + limits::kGuardianReap;
  for (;;) {
    const pid_t reaped = waitpid(pid_, nullptr, WNOHANG);
    if (reaped == pid_ || (reaped < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TGuardian::GuardGroup(pid_t group) {
  Send(kGuardGroup, std::to_string(group));
}

void TGuardian::ReleaseGroup(pid_t group) {
  Send(kReleaseGroup, std::to_string(group));
}

int CreateGuarded(std::string& pattern, TGuardian* guardian,
                  const std::function<int(const char* path)>& create) {
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t kUnique = 6;
  if (pattern.size() < kUnique || !pattern.ends_with("XXXXXX")) {
    errno = EINVAL;
    return -1;
  }
  std::random_device random;
  std::uniform_int_distribution<std::size_t> letter(0, kLetters.size() - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = pattern.size() - kUnique; i < pattern.size(); ++i)
      pattern[i] = kLetters[letter(random)];
    // A name seen taken is not handed to the guardian, which would remove
    // someone else's file should the run die before releasing it; one taken
    // in the moment since is handed over only until the creation fails.
    struct stat taken;
    if (lstat(pattern.c_str(), &taken) == 0) continue;
    if (guardian != nullptr) guardian->GuardPath(pattern);
    const int result = create(pattern.c_str());
    if (result >= 0) return result;
    const int error = errno;
    if (guardian != nullptr) guardian->ReleasePath(pattern);
    if (error != EEXIST) {
      errno = error;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

void TGuardian::GuardPath(const std::string& path) {
  Send(kGuardPath, path);
}

void TGuardian::ReleasePath(const std::string& path) {
  Send(kReleasePath, path);
}

void TGuardian::Send(char kind, const std::string& text) {
  std::string message(1, kind);
  message += text;
  message += '\0';
  const char* data = message.data();
  std::size_t left = message.size();
  const std::lock_guard lock(sending_);
  while (left > 0) {
    const ssize_t written = write(lifeline_.Get(), data, left);
    if (written < 0 && errno == EINTR) continue;
    // A guardian that is gone cannot be helped; the run goes on and cleans up
    // after itself as usual.
    if (written <= 0) return;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace vornesk
