// What every end-to-end test of the program shares: a private HOME, TMPDIR
// and working folder for each test, and the check that a run left nothing
// behind (no file in HOME, no profile in TMPDIR, no process).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/Runner.h"
#include "tests/support/TempDir.h"

namespace vornesk::testing {

inline const std::string kVornesk = VORNESK_EXECUTABLE;

inline bool IsEmptyFolder(const std::filesystem::path& folder) {
  return std::filesystem::is_empty(folder);
}

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (const char* folder : {"home", "tmp", "work", "pages"})
      std::filesystem::create_directory(dir_.Path() / folder);
  }

  // No test may leave a process, a profile or anything in HOME behind. The
  // test program is the subreaper of everything it starts, so a browser
  // process that outlived its vornesk is its child now.
  void TearDown() override {
    EXPECT_TRUE(IsEmptyFolder(Home())) << "HOME was written to";
    EXPECT_TRUE(IsEmptyFolder(Tmp())) << "a temporary profile was left behind";
    const std::vector<pid_t> left = ChildProcesses();
    EXPECT_TRUE(left.empty()) << left.size() << " processes survived the run";
    for (const pid_t pid : left) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  std::filesystem::path Home() const { return dir_.Path() / "home"; }
  std::filesystem::path Tmp() const { return dir_.Path() / "tmp"; }
  std::filesystem::path Work() const { return dir_.Path() / "work"; }
  std::string Out(const std::string& name) const { return (Work() / name).string(); }

  // A desktop session's runtime folder; without one Qt makes its own under
  // TMPDIR.
  std::string RuntimeFolder() {
    const std::filesystem::path folder = dir_.Path() / "runtime";
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    return folder.string();
  }

  std::string Page(const std::string& name, const std::string& html) {
    const std::string path = (dir_.Path() / "pages" / name).string();
    WriteFileBytes(path, html);
    return path;
  }

  RunResult Run(const std::vector<std::string>& arguments, RunOptions options = {}) {
    options.directory = Work().string();
    options.environment.emplace("HOME", Home().string());
    options.environment.emplace("TMPDIR", Tmp().string());
    options.environment.emplace("DISPLAY", std::nullopt);
    options.environment.emplace("WAYLAND_DISPLAY", std::nullopt);
    options.environment.emplace("VORNESK_BROWSER", std::nullopt);
    return RunProgram(kVornesk, arguments, options);
  }

  TempDir dir_;
};

}  // namespace vornesk::testing
