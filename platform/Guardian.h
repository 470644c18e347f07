// The guardian: a small process that outlives the program only long enough
// to clean up after it. Even a program killed outright (SIGKILL, a crash)
// must not leave a browser's processes running, its profile on disk or a
// half-written image beside the output; no handler runs then, so another
// process has to notice the death and act.
//
// The program tells the guardian, through a pipe, which browser process
// groups, profile folders and temporary files are live. The guardian holds
// the pipe's read end and nothing else: when the pipe closes with entries
// still live, the program ended without cleaning up, and the guardian kills
// what remains of those processes and removes those files and folders. A
// program that ends normally has released everything; it then closes the
// pipe and reaps the guardian, so no process outlasts the run.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/FileDescriptor.h"
#include "platform/TimeLimits.h"

namespace vornesk {

class TGuardian {
 public:
  // Starts the guardian process. Call it while the program has a single
  // thread: the guardian is a fork of the program and runs ordinary code.
  // Returns nullptr when the system refuses a pipe or a process; the run then
  // goes on without one.
  static std::unique_ptr<TGuardian> Fork();

  // Closes the pipe and reaps the guardian, which by then has nothing left
  // to do unless something was never released.
  ~TGuardian();

  TGuardian(const TGuardian&) = delete;
  TGuardian& operator=(const TGuardian&) = delete;

  // A process group to kill, and a file or folder to remove, should the
  // program die. From any thread.
  void GuardGroup(pid_t group);
  void ReleaseGroup(pid_t group);
  void GuardPath(const std::string& path);
  void ReleasePath(const std::string& path);

  pid_t Pid() const { return pid_; }

 private:
  TGuardian(pid_t pid, TFd lifeline) : pid_(pid), lifeline_(std::move(lifeline)) {}
  void Send(char kind, const std::string& text);

  pid_t pid_;
  std::mutex sending_;  // a message longer than the pipe's atomic size goes whole
  TFd lifeline_;
};

// Makes a new file or folder under a unique name, as mkstemp and mkdtemp do:
// the last six characters of `pattern`, "XXXXXX", are replaced until
// `create` (an exclusive open or a mkdir of the name) succeeds. The guardian,
// if there is one, knows each name before it exists, so a run killed at any
// moment leaves nothing behind; the caller releases it once the path is gone
// or kept. Returns what `create` returned; on failure -1 with errno as
// `create` left it (EEXIST once many names were taken).
int CreateGuarded(std::string& pattern, TGuardian* guardian,
                  const std::function<int(const char* path)>& create);

}  // namespace vornesk
