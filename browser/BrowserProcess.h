// The browser engine as a child process: found on the system, started with
// the DevTools pipe on fds 3 and 4 and a private profile, and torn down with
// every process it started.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/Environment.h"
#include "platform/Exceptions.h"
#include "platform/FileDescriptor.h"
#include "platform/Guardian.h"

namespace vornesk {

// A browser that cannot be found, started or talked to, or that died.
class EBrowserError : public Exception {
 public:
  using Exception::Exception;
};

// A page whose target or context went away without a crash, or could not
// be made: closed by the browser, as one that shuts down closes them all.
class EPageGone : public EBrowserError {
 public:
  using EBrowserError::EBrowserError;
};

// A navigation the browser gave up: the page's own doing, or a browser that
// shuts down and stops every page.
class ENavigationAborted : public Exception {
 public:
  using Exception::Exception;
};

struct TBrowserExecutable {
  std::string path;
};

// The program `chosen` (a path, or a name on PATH) when it is not empty, else
// the headless shell, else the full browser. The Debian wrappers in /usr/bin
// are skipped in favour of the programs they start: the chromium wrapper adds
// flags of its own. A program chosen and not found is an error that says
// what named it (`namedBy`: an option or a variable).
// PATH is the one of `environment`.
TBrowserExecutable FindBrowser(const TEnvironmentVariables& environment,
                               const std::string& chosen = {}, const std::string& namedBy = {});

// The program named by `name`: itself when it contains a "/", else the first
// executable of that name on `path` (a PATH value); empty when there is none.
std::string SearchPath(const std::string& name, const std::string& path);

// The switches that make one quiet, private, offline-friendly run, then
// `extra` (proxy and certificate settings).
std::vector<std::string> BrowserArguments(const TBrowserExecutable& executable,
                                          const std::string& profileDir, bool runningAsRoot,
                                          const std::vector<std::string>& extra = {});

class TBrowserProcess {
 public:
  // Starts the browser; raises EBrowserError when it cannot be started.
  // It gets `environment` but for the home and display it must not use, and
  // its profile goes into the environment's TMPDIR. `guardian`, when given,
  // is told of the profile and the process group while they live.
  TBrowserProcess(const TBrowserExecutable& executable, const TEnvironmentVariables& environment,
                  const std::vector<std::string>& extraArguments = {},
                  TGuardian* guardian = nullptr);
  // Terminate().
  ~TBrowserProcess();

  TBrowserProcess(const TBrowserProcess&) = delete;
  TBrowserProcess& operator=(const TBrowserProcess&) = delete;

  // The pipe ends of this side, handed over once: commands go to the
  // browser's fd 3, replies and events come from its fd 4.
  TFd TakeCommandPipe() { return std::move(commands_); }
  TFd TakeEventPipe() { return std::move(events_); }
  const std::string& ProfileDir() const { return profileDir_; }

  // Kills the browser's process group and every process it started, without
  // waiting for them to end: the system takes them down while the program
  // goes on. Safe to call more than once.
  void Kill() noexcept;

  // Kills what is not killed yet, reaps it all (no other child of the
  // program) and removes the profile. Safe to call more than once.
  void Terminate() noexcept;

 private:
  void Start(const TBrowserExecutable& executable, const TEnvironmentVariables& environment,
             const std::vector<std::string>& extra);

  TGuardian* guardian_;
  pid_t pid_ = -1;
  std::vector<pid_t> family_;  // once killed: what is still to be reaped
  bool killed_ = false;
  TFd commands_;
  TFd events_;
  std::string profileDir_;
};

}  // namespace vornesk
