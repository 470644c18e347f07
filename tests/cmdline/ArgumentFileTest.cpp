// Through the built program: a file given as --css=@FILE or --js=@FILE that
// holds more than the bound (or never ends) is a usage error before anything
// starts, and the program's memory stays far below what it was given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/Options.h"
#include "platform/FileDescriptor.h"
#include "tests/platform/EndlessFifo.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace vornesk {
namespace {

namespace fs = std::filesystem;
using testing::EndlessFifo;
using testing::ReadText;
using testing::TempDir;

using testing::kMeasuringMemory;

struct ProgramRun {
  int exitCode = -1;  // -1 when it did not exit by itself
  std::string out;
  std::string err;
  int signal = 0;    // the signal that ended it, 0 when it exited
  long peakKiB = 0;  // the most memory it held, as the system counts it
};

// Runs the program in `directory` with its output in files there; a run that
// hangs is killed at `limit` and counts as no exit.
ProgramRun RunVornesk(const fs::path& directory, const std::vector<std::string>& arguments,
                      const std::function<void(pid_t)>& whileRunning = {},
                      std::chrono::seconds limit = std::chrono::seconds(60)) {
  const fs::path out = directory / "stdout.txt";
  const fs::path err = directory / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  std::vector<std::string> strings{VORNESK_EXECUTABLE};
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : strings) argv.push_back(text.data());
  argv.push_back(nullptr);
  // Nothing the program could start: no browser by that name, no display.
  std::vector<std::string> variables{"VORNESK_BROWSER=/nonexistent/browser",
                                     "HOME=" + directory.string(), "TMPDIR=" + directory.string()};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable(*entry);
    if (!variable.starts_with("VORNESK_BROWSER=") && !variable.starts_with("HOME=") &&
        !variable.starts_with("TMPDIR=") && !variable.starts_with("DISPLAY=") &&
        !variable.starts_with("WAYLAND_DISPLAY="))
      variables.push_back(variable);
  }
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  ProgramRun run;
  pid_t pid = 0;
  // Every signal at its default and none blocked, whatever this test was
  // started with, as a program started from a terminal has them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return run;
  }
  if (whileRunning) whileRunning(pid);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      ADD_FAILURE() << "the program did not end within " << limit.count() << " seconds";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.peakKiB = usage.ru_maxrss;
  run.out = ReadText(out.string());
  run.err = ReadText(err.string());
  fs::remove(out);
  fs::remove(err);
  return run;
}

void MakeFile(const fs::path& path, off_t size) {
  const TFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_EQ(ftruncate(file.Get(), size), 0);
}

struct Case {
  std::string option;  // css or js
  std::string file;    // as given after @, relative to the run's folder
  std::string message;
};

TEST(ArgumentFile, MoreThanTheBoundIsAUsageErrorWithTheMemoryBounded) {
  const TempDir dir;
  const fs::path work = dir.Path();
  const off_t bound = static_cast<off_t>(kMostArgumentFileBytes);
  MakeFile(work / "over.css", bound + 1);
  MakeFile(work / "sparse.css", off_t{64} << 30);
  MakeFile(work / "at.js", bound);
  const EndlessFifo fifo((work / "fifo.css").string());
  ASSERT_TRUE(fifo.Ready());
  const auto tooLarge = [](const std::string& file, const std::string& option) {
    return "vornesk: the file \"" + file + "\" for --" + option +
           " is larger than 16 MiB (see vornesk --help)\n";
  };
  const std::vector<Case> cases = {
      {"css", "/dev/zero", tooLarge("/dev/zero", "css")},
      {"js", "/dev/urandom", tooLarge("/dev/urandom", "js")},
      {"css", "fifo.css", tooLarge("fifo.css", "css")},
      {"js", "over.css", tooLarge("over.css", "js")},
      {"css", "sparse.css", tooLarge("sparse.css", "css")},
      // At the bound the file is taken: what fails is the missing address.
      {"js", "at.js", "vornesk: an address is needed after the options (see vornesk --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ProgramRun run = RunVornesk(work, {"--" + c.option + "=@" + c.file});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
    if (kMeasuringMemory) {
      EXPECT_LT(run.peakKiB, 100 * 1024);
    }
  }
}

// A FIFO that nobody writes to waits for its writer, as any reader does;
// an interruption ends the wait.
TEST(ArgumentFile, AnInterruptionEndsTheWaitForAFifo) {
  const TempDir dir;
  const fs::path fifo = dir.Path() / "waiting.css";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const ProgramRun run =
      RunVornesk(dir.Path(), {"--css=@waiting.css", "about:blank"}, [&](pid_t pid) {
        // The write end opens once the program reads the FIFO; it writes nothing.
        TFd writer;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!writer.Valid() && std::chrono::steady_clock::now() < until) {
          writer.Reset(open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
          if (!writer.Valid()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(writer.Valid()) << "the program did not open the FIFO";
        kill(pid, SIGINT);
      });
  EXPECT_EQ(run.signal, SIGINT);
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace vornesk
