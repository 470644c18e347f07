// The guardian cleans up what the program did not release by the time its
// pipe closes, and nothing else. Here the pipe closes when the guardian is
// destroyed, as it does when a killed program's descriptors close.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/Guardian.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace vornesk::testing {
namespace {

std::vector<pid_t> GroupMembers(pid_t group) {
  std::vector<pid_t> members;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (getpgid(std::stoi(name)) == group) members.push_back(std::stoi(name));
  }
  return members;
}

// A process group of two sleepers, as a browser and a process it started;
// both run when it returns.
pid_t StartSleepers() {
  const pid_t leader = fork();
  if (leader == 0) {
    setpgid(0, 0);
    if (fork() == 0) {
      pause();
      _exit(0);
    }
    pause();
    _exit(0);
  }
  setpgid(leader, leader);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (GroupMembers(leader).size() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return leader;
}

class Guardian : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sleepers' child is ours to reap once its parent dies.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    profile_ = dir_.Path() / "profile";
    std::filesystem::create_directories(profile_ / "Default");
    std::ofstream(profile_ / "Default" / "Preferences") << "{}";
  }
  void TearDown() override {
    for (const pid_t pid : ChildProcesses()) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  TempDir dir_;
  std::filesystem::path profile_;
};

TEST_F(Guardian, KillsTheGroupAndRemovesTheFolderLeftLiveWhenThePipeCloses) {
  const pid_t group = StartSleepers();
  std::unique_ptr<TGuardian> guardian = TGuardian::Fork();
  ASSERT_NE(guardian, nullptr);
  guardian->GuardPath(profile_.string());
  guardian->GuardGroup(group);
  guardian.reset();

  int status = 0;
  ASSERT_EQ(waitpid(group, &status, 0), group);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  for (const pid_t pid : ChildProcesses()) waitpid(pid, nullptr, 0);
  EXPECT_TRUE(GroupMembers(group).empty());
  EXPECT_FALSE(std::filesystem::exists(profile_));
}

TEST_F(Guardian, LeavesAloneWhatWasReleased) {
  const pid_t group = StartSleepers();
  std::unique_ptr<TGuardian> guardian = TGuardian::Fork();
  ASSERT_NE(guardian, nullptr);
  const pid_t guardianPid = guardian->Pid();
  guardian->GuardPath(profile_.string());
  guardian->GuardGroup(group);
  guardian->ReleaseGroup(group);
  guardian->ReleasePath(profile_.string());
  guardian.reset();

  // The guardian is reaped by then, and the released group still runs.
  EXPECT_NE(kill(guardianPid, 0), 0);
  EXPECT_EQ(waitpid(group, nullptr, WNOHANG), 0);
  EXPECT_EQ(GroupMembers(group).size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(profile_ / "Default" / "Preferences"));
  kill(-group, SIGKILL);
}

// A run may die the instant a temporary file or profile exists; the
// guardian knew its name by then. Here the pipe closes inside the creation.
TEST_F(Guardian, KnowsANewPathBeforeItExists) {
  std::unique_ptr<TGuardian> guardian = TGuardian::Fork();
  ASSERT_NE(guardian, nullptr);
  std::string pattern = (dir_.Path() / ".out.png.XXXXXX").string();
  const int fd = CreateGuarded(pattern, guardian.get(), [&guardian](const char* name) {
    const int made = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made >= 0) guardian.reset();
    return made;
  });
  ASSERT_GE(fd, 0) << std::strerror(errno);
  close(fd);
  EXPECT_FALSE(std::filesystem::exists(pattern));
}

TEST(CreateGuarded, TriesAnotherNameWhileOneIsTakenAndPassesOtherErrorsOn) {
  TempDir dir;
  std::string pattern = (dir.Path() / "profile-XXXXXX").string();
  std::vector<std::string> tried;
  const int result = CreateGuarded(pattern, nullptr, [&tried](const char* name) {
    tried.emplace_back(name);
    if (tried.size() < 3) {
      errno = EEXIST;
      return -1;
    }
    return mkdir(name, 0700);
  });
  EXPECT_EQ(result, 0);
  ASSERT_EQ(tried.size(), 3u);
  EXPECT_NE(tried[0], tried[1]);
  EXPECT_NE(tried[1], tried[2]);
  EXPECT_EQ(pattern, tried[2]);
  EXPECT_TRUE(std::filesystem::is_directory(pattern));
  EXPECT_TRUE(pattern.starts_with((dir.Path() / "profile-").string()));

  std::string refused = (dir.Path() / "out-XXXXXX").string();
  EXPECT_EQ(CreateGuarded(refused, nullptr,
                          [](const char*) {
                            errno = EACCES;
                            return -1;
                          }),
            -1);
  EXPECT_EQ(errno, EACCES);
}

}  // namespace
}  // namespace vornesk::testing
