// The frame of an end-to-end test: a folder of its own with HOME, TMPDIR, a
// current directory and pages, the built program run in it without a
// display, and the check that nothing is left behind afterwards.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Runner.h"
#include "tests/support/TempDir.h"

namespace vornesk::testing {

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (const char* folder : {"home", "tmp", "work", "pages"})
      std::filesystem::create_directory(dir_.Path() / folder);
  }

  // The test program is the subreaper of everything it starts, so a browser
  // process that outlived its vornesk is its child now.
  void TearDown() override {
    EXPECT_TRUE(std::filesystem::is_empty(Home())) << "HOME was written to";
    EXPECT_TRUE(std::filesystem::is_empty(Tmp())) << "something was left in TMPDIR";
    const std::vector<pid_t> left = ChildProcesses();
    std::string names;
    for (const pid_t pid : left) {
      std::string command = ReadText("/proc/" + std::to_string(pid) + "/stat") +
                            ReadText("/proc/" + std::to_string(pid) + "/cmdline");
      std::replace(command.begin(), command.end(), '\0', ' ');
      names += "\n  " + command;
    }
    EXPECT_TRUE(left.empty()) << left.size() << " processes survived the run:" << names;
    for (const pid_t pid : left) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

 public:
  std::filesystem::path Home() const { return dir_.Path() / "home"; }
  std::filesystem::path Tmp() const { return dir_.Path() / "tmp"; }
  std::filesystem::path Work() const { return dir_.Path() / "work"; }
  std::string Out(const std::string& name) const { return (Work() / name).string(); }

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
    return RunProgram(VORNESK_EXECUTABLE, arguments, options);
  }

 protected:
  TempDir dir_;
};

}  // namespace vornesk::testing
