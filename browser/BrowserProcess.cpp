#include "browser/BrowserProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/FileTree.h"
#include "platform/ProcessTable.h"
#include "platform/TimeLimits.h"

namespace vornesk {

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Puts `fd` on exactly `target`, the way exec will hand it on: without
// close-on-exec. Only async-signal-safe calls: this runs between fork and
// exec.
bool MoveFd(int fd, int target) {
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  return dup2(fd, target) == target;
}

[[noreturn]] void ChildFailed(int reportFd) {
  const int error = errno;
  [[maybe_unused]] const ssize_t written = write(reportFd, &error, sizeof error);
  _exit(127);
}

void CloseFd(int& fd) noexcept {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Whether `pid` can still become ours to reap: it exists and its parent is
// this program or a process that is still to die.
bool StillToReap(pid_t pid, const std::vector<pid_t>& family) {
  const std::string statPath = "/proc/" + std::to_string(pid) + "/stat";
  std::FILE* file = std::fopen(statPath.c_str(), "re");
  if (file == nullptr) return false;
  char buffer[512];
  const std::size_t length = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  buffer[length] = '\0';
  const char* close = std::strrchr(buffer, ')');
  char state = 0;
  long parent = 0;
  if (close == nullptr || std::sscanf(close + 1, " %c %ld", &state, &parent) != 2) return false;
  return parent == getpid() ||
         std::find(family.begin(), family.end(), static_cast<pid_t>(parent)) != family.end();
}

}  // namespace

std::string SearchPath(const std::string& name, const std::string& searched) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  const std::string path = searched.empty() ? "/usr/local/bin:/usr/bin:/bin" : searched;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    // An empty entry means the current folder.
    const std::string candidate =
        end > start ? path.substr(start, end - start) + "/" + name : "./" + name;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

TBrowserExecutable FindBrowser(const TEnvironmentVariables& environment, const std::string& chosen,
                               const std::string& namedBy) {
  const std::string searched = environment.Value("PATH");
  if (!chosen.empty()) {
    const std::string path = SearchPath(chosen, searched);
    if (path.empty())
      throw EBrowserError("The browser \"" + chosen + "\" named by " + namedBy +
                          " was not found or is not executable");
    return {path};
  }
  const char* const shells[] = {"/usr/lib/chromium/chromium-headless-shell",
                                "chromium-headless-shell"};
  for (const char* shell : shells)
    if (std::string path = SearchPath(shell, searched); !path.empty()) return {path};
  const char* const browsers[] = {"/usr/lib/chromium/chromium", "chromium"};
  for (const char* browser : browsers)
    if (std::string path = SearchPath(browser, searched); !path.empty()) return {path};
  throw EBrowserError(
      "No browser found: install chromium-headless-shell, or name one in VORNESK_BROWSER");
}

std::vector<std::string> BrowserArguments(const TBrowserExecutable& executable,
                                          const std::string& profileDir, bool runningAsRoot,
                                          const std::vector<std::string>& extra) {
  std::vector<std::string> arguments = {
      executable.path,
      // The full browser needs it; the headless shell takes it as well.
      "--headless",
      "--remote-debugging-pipe",
      "--user-data-dir=" + profileDir,
      // No machine here has a network to spare: everything that phones home
      // or updates itself is off, and so is everything a first run sets up.
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-breakpad",
      "--disable-crash-reporter",
      "--disable-domain-reliability",
      "--disable-client-side-phishing-detection",
      "--disable-default-apps",
      "--disable-extensions",
      "--disable-features=Translate,MediaRouter,OptimizationHints,AutofillServerCommunication,"
      "PaintHolding",
      "--metrics-recording-only",
      "--no-first-run",
      "--no-default-browser-check",
      "--no-pings",
      "--password-store=basic",
      "--use-mock-keychain",
      "--mute-audio",
      // Colours reach the image as the page states them, whatever the
      // machine's display profile.
      "--force-color-profile=srgb",
      // A large page is rastered whole: under the default tile memory the
      // compositor leaves what does not fit white.
      "--force-gpu-mem-available-mb=4096",
      // One capture cannot wait for processes it does not need: the network
      // service and the GPU service run inside the browser process, which
      // spares two process starts (about a sixth of a cold capture on two
      // cores) and gives the same pixels.
      "--in-process-gpu",
      "--enable-features=NetworkServiceInProcess2",
  };
  // Chromium refuses to run its sandbox as root.
  if (runningAsRoot) arguments.push_back("--no-sandbox");
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back("about:blank");
  return arguments;
}

TBrowserProcess::TBrowserProcess(const TBrowserExecutable& executable,
                                 const TEnvironmentVariables& environment,
                                 const std::vector<std::string>& extraArguments,
                                 TGuardian* guardian)
    : guardian_(guardian) {
  try {
    Start(executable, environment, extraArguments);
  } catch (...) {
    Terminate();
    throw;
  }
}

TBrowserProcess::~TBrowserProcess() {
  Terminate();
}

void TBrowserProcess::Start(const TBrowserExecutable& executable,
                            const TEnvironmentVariables& given,
                            const std::vector<std::string>& extra) {
  std::string base = given.Value("TMPDIR");
  if (base.empty() || access(base.c_str(), W_OK) != 0) base = "/tmp";
  std::string pattern = base + "/vornesk-XXXXXX";
  if (CreateGuarded(pattern, guardian_, [](const char* name) { return mkdir(name, 0700); }) < 0)
    throw EBrowserError("Cannot create the browser profile in \"" + base +
                        "\": " + SysErrorMessage(errno));
  profileDir_ = pattern;

  // Everything exec needs is built before fork: after it, only
  // async-signal-safe calls are allowed.
  const std::vector<std::string> arguments =
      BrowserArguments(executable, profileDir_, geteuid() == 0, extra);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // The full browser writes crash reports and caches under HOME; the child
  // gets the profile as its home so that nothing lands outside it.
  std::vector<std::string> environment;
  // The browser runs headless and never needs the user's display: with one
  // named, its GPU service, running in the browser process, waits on it.
  for (const std::string& entry : given.Entries()) {
    const std::string_view variable(entry);
    if (variable.starts_with("HOME=") || variable.starts_with("XDG_CONFIG_HOME=") ||
        variable.starts_with("XDG_CACHE_HOME=") || variable.starts_with("XDG_DATA_HOME=") ||
        variable.starts_with("DISPLAY=") || variable.starts_with("WAYLAND_DISPLAY="))
      continue;
    environment.emplace_back(variable);
  }
  environment.push_back("HOME=" + profileDir_);
  environment.push_back("XDG_CONFIG_HOME=" + profileDir_ + "/config");
  environment.push_back("XDG_CACHE_HOME=" + profileDir_ + "/cache");
  environment.push_back("XDG_DATA_HOME=" + profileDir_ + "/data");
  std::vector<char*> envp;
  for (const std::string& variable : environment)
    envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);

  int commands[2] = {-1, -1};  // we write [1], the browser reads fd 3
  int events[2] = {-1, -1};    // the browser writes fd 4, we read [0]
  int report[2] = {-1, -1};    // exec failures, closed by a successful exec
  auto closeAll = [&] {
    for (int* pair : {commands, events, report})
      for (int i = 0; i < 2; ++i) CloseFd(pair[i]);
  };
  if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(events, O_CLOEXEC) != 0 ||
      pipe2(report, O_CLOEXEC) != 0) {
    const int error = errno;
    closeAll();
    throw EBrowserError("Cannot start the browser: " + SysErrorMessage(error));
  }
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);

  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child: its own process group, killed with its parent.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Out of the way of 0 to 4 before they are filled.
    const int readEnd = fcntl(commands[0], F_DUPFD_CLOEXEC, 10);
    const int writeEnd = fcntl(events[1], F_DUPFD_CLOEXEC, 10);
    if (readEnd < 0 || writeEnd < 0) ChildFailed(report[1]);
    if (devNull >= 0) {
      dup2(devNull, 0);
      dup2(devNull, 1);
      dup2(devNull, 2);
    }
    if (!MoveFd(readEnd, 3) || !MoveFd(writeEnd, 4)) ChildFailed(report[1]);
    execve(argv[0], argv.data(), envp.data());
    ChildFailed(report[1]);
  }
  const int forkError = errno;
  if (pid > 0) setpgid(pid, pid);  // also here, so that it holds before either side goes on
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (devNull >= 0) close(devNull);
  if (pid < 0) {
    closeAll();
    throw EBrowserError("Cannot start the browser: " + SysErrorMessage(forkError));
  }
  pid_ = pid;
  if (guardian_ != nullptr) guardian_->GuardGroup(pid_);
  CloseFd(commands[0]);
  CloseFd(events[1]);
  CloseFd(report[1]);
  commands_.Reset(commands[1]);
  events_.Reset(events[0]);
  commands[1] = events[0] = -1;

  int childError = 0;
  ssize_t got;
  do got = read(report[0], &childError, sizeof childError);
  while (got < 0 && errno == EINTR);
  CloseFd(report[0]);
  if (got == static_cast<ssize_t>(sizeof childError))
    throw EBrowserError("Cannot start the browser \"" + executable.path +
                        "\": " + SysErrorMessage(childError));
}

void TBrowserProcess::Kill() noexcept {
  commands_.Reset();
  events_.Reset();
  if (pid_ <= 0 || killed_) return;
  killed_ = true;
  family_ = Family(pid_);
  kill(-pid_, SIGKILL);
  for (const pid_t member : family_) kill(member, SIGKILL);
}

void TBrowserProcess::Terminate() noexcept {
  Kill();
  if (pid_ > 0) {
    std::vector<pid_t> family = std::move(family_);
    // The browser is our child; what it started becomes ours as its parents
    // die (the program is their subreaper) and is reaped by pid, so that no
    // other child of the program is touched. Bounded, so that teardown
    // cannot hang.
    const auto deadline = std::chrono::steady_clock::now() + limits::kBrowserReap;
    while (std::chrono::steady_clock::now() < deadline) {
      // A process forked while we looked is in the group all the same.
      for (const TProcessEntry& entry : ProcessTable())
        if (entry.group == pid_ &&
            std::find(family.begin(), family.end(), entry.pid) == family.end()) {
          kill(entry.pid, SIGKILL);
          family.push_back(entry.pid);
        }
      if (family.empty()) break;
      const std::vector<pid_t> waiting = family;
      std::erase_if(family, [&](pid_t member) {
        const pid_t reaped = waitpid(member, nullptr, WNOHANG);
        if (reaped == member) return true;
        return reaped < 0 && errno == ECHILD && !StillToReap(member, waiting);
      });
      if (!family.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (guardian_ != nullptr) guardian_->ReleaseGroup(pid_);
    pid_ = -1;
    killed_ = false;
  }
  if (!profileDir_.empty()) {
    RemoveTree(profileDir_);
    if (guardian_ != nullptr) guardian_->ReleasePath(profileDir_);
    profileDir_.clear();
  }
}

}  // namespace vornesk
