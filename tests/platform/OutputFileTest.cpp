/*
 * Tests TOutputFile, which takes bytes through WriteBuffer and makes them the path's content only
 * on Commit. A path ends up either with the whole new content or with what it held before, no
 * temporary entry stays in the folder, and creation errors carry the absolute path and the
 * system's reason. A full disk is staged with a file-size limit, and a folder the writer may not
 * add to is staged with an unprivileged user. Both run in forked children so that the limit and
 * the identity stay out of the test process, and each child reports through its exit status.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/OutputFile.h"
#include "tests/support/Raises.h"
#include "tests/support/TempDir.h"

namespace vornesk {
namespace {

using testing::RaisesWithMessage;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// These are the text's bytes without a terminator, in the form ReadFileBytes returns.
std::vector<unsigned char> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

void WriteText(TOutputFile& file, const std::string& text) {
  file.WriteBuffer(text.data(), text.size());
}

TEST(OutputFile, CommittedFileHoldsEverythingWrittenAndNothingElseIsLeft) {
  TempDir dir;
  const std::string path = dir.File("image.bin");
  {
    TOutputFile file(path);
    WriteText(file, "first ");
    // Larger than the internal buffer, so both the buffered and the direct
    // paths are taken.
    file.WriteBuffer(std::string(200000, 'x').data(), 200000);
    WriteText(file, " last");
    file.Commit();
  }
  const auto content = ReadFileBytes(path);
  // The file holds six bytes, then 200000, then five, and image.bin is the only entry, so nothing
  // temporary stays after Commit.
  ASSERT_EQ(content.size(), 6u + 200000u + 5u);
  EXPECT_EQ(std::string(content.begin(), content.begin() + 6), "first ");
  EXPECT_EQ(std::string(content.end() - 5, content.end()), " last");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"image.bin"});
}

TEST(OutputFile, ReplacesALongerFileAsAWhole) {
  TempDir dir;
  const std::string path = dir.File("out.png");
  WriteFileBytes(path, std::string(1000, 'o'));
  TOutputFile file(path);
  WriteText(file, "new");
  file.Commit();
  // Exactly three bytes remain of the 1000, so the older file was replaced and none of its tail is
  // left.
  EXPECT_EQ(ReadFileBytes(path), Bytes("new"));
}

TEST(OutputFile, NothingAppearsAndAnOlderFileSurvivesWithoutCommit) {
  TempDir dir;
  const std::string kept = dir.File("kept.bmp");
  const std::string fresh = dir.File("fresh.bmp");
  WriteFileBytes(kept, "old content");
  {
    TOutputFile a(kept);
    TOutputFile b(fresh);
    WriteText(a, "partial");
    WriteText(b, "partial");
  }
  // Without Commit the existing file keeps its content, the new path never appears, and no other
  // entry is left in the folder.
  EXPECT_EQ(ReadFileBytes(kept), Bytes("old content"));
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"kept.bmp"});
}

TEST(OutputFile, MissingFolderNamesTheAbsolutePathAndTheReason) {
  TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  // "missing/sub/../out.png" is reported as absolute, with "sub/.." folded away although neither
  // folder exists. EXPECT_TRUE does not return early, so the working directory is always restored
  // for later tests.
  EXPECT_TRUE(RaisesWithMessage<EFCreateError>(
      [] { TOutputFile file("missing/sub/../out.png"); },
      "Cannot create file \"" + dir.File("missing/out.png") + "\". No such file or directory"));
  std::filesystem::current_path(previous);
}

TEST(OutputFile, AFolderAtThePathCannotBeCreated) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("taken"));
  EXPECT_TRUE(RaisesWithMessage<EFCreateError>(
      [&] { TOutputFile file(dir.File("taken")); },
      "Cannot create file \"" + dir.File("taken") + "\". Is a directory"));
}

TEST(OutputFile, DeviceFilesAreWrittenInPlace) {
  {
    TOutputFile null("/dev/null");
    WriteText(null, "discarded");
    null.Commit();
  }
  // /dev/null is still a character device after Commit, so a device is written where it is and is
  // not replaced.
  struct stat info {};
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));

  TOutputFile full("/dev/full");
  WriteText(full, "no room");
  // WriteText to /dev/full sits outside EXPECT_THROW and must not throw. The short text waits in
  // the buffer, and the error comes from Commit.
  EXPECT_THROW(full.Commit(), EWriteError);
}

TEST(OutputFile, WriteErrorHasTheStreamMessage) {
  TOutputFile full("/dev/full");
  const std::vector<char> block(1 << 20, 'z');
  // At 1 MiB the block is larger than the buffer, so the error may come from WriteBuffer or from
  // Commit; the lambda holds both calls.
  EXPECT_TRUE(RaisesWithMessage<EWriteError>(
      [&] {
        full.WriteBuffer(block.data(), block.size());
        full.Commit();
      },
      "Stream write error"));
}

// A file-size limit makes the system store fewer bytes than asked, as a full
// disk does. Runs in a child so the limit stays there.
TEST(OutputFile, ShortWriteLeavesTheOlderFileAndNoTemporary) {
  TempDir dir;
  const std::string path = dir.File("out.bmp");
  WriteFileBytes(path, "previous image");

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ignoring SIGXFSZ turns a write past the 4096-byte limit into a failed or short write instead
    // of killing the child. Status starts at 3, so an exception other than EWriteError leaves it
    // at 3.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    int status = 3;
    try {
      TOutputFile file(path);
      const std::vector<char> block(100000, 'b');
      file.WriteBuffer(block.data(), block.size());
      file.Commit();
      status = 2;
    } catch (const EWriteError&) {
      status = 0;
    } catch (...) {
    }
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the write succeeded, 3: another failure";
  // The older file is intact and out.bmp is the folder's only entry, so the partial temporary was
  // removed.
  EXPECT_EQ(ReadFileBytes(path), Bytes("previous image"));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.bmp"});
}

TEST(OutputFile, NewFileFollowsTheUmaskAndAReplacedOneKeepsItsMode) {
  TempDir dir;
  const mode_t previous = umask(022);
  const std::string fresh = dir.File("fresh.jpg");
  const std::string existing = dir.File("existing.jpg");
  WriteFileBytes(existing, "x");
  chmod(existing.c_str(), 0640);
  for (const auto& path : {fresh, existing}) {
    TOutputFile file(path);
    WriteText(file, "data");
    file.Commit();
  }
  // The umask is restored before the ASSERTs, because they could return early and leave it at 022.
  umask(previous);
  struct stat info {};
  ASSERT_EQ(stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  ASSERT_EQ(stat(existing.c_str(), &info), 0);
  // The replaced file keeps its 0640 rather than taking the 0644 a new file gets under umask 022.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(OutputFile, ANameAsLongAsTheSystemAllowsCanBeWritten) {
  TempDir dir;
  const long nameMax = pathconf(dir.Path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 4);
  // The name is exactly at the folder's limit: nameMax - 4 letters plus ".png". Creating it and
  // then replacing it must both succeed and leave only this name.
  const std::string name = std::string(static_cast<std::size_t>(nameMax) - 4, 'n') + ".png";
  const std::string path = dir.File(name);
  for (const char* content : {"first", "second"}) {  // created, then replaced
    TOutputFile file(path);
    WriteText(file, content);
    file.Commit();
    EXPECT_EQ(ReadFileBytes(path), Bytes(content));
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{name});
}

TEST(OutputFile, ASymbolicLinkIsWrittenThroughAndKept) {
  TempDir dir;
  const std::string target = dir.File("target.png");
  const std::string link = dir.File("link.png");
  WriteFileBytes(target, "old");
  std::filesystem::create_symlink(target, link);
  TOutputFile file(link);
  WriteText(file, "new image");
  file.Commit();
  // The link stays a link, and its target receives the new bytes.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFileBytes(target), Bytes("new image"));
}

}  // namespace
}  // namespace vornesk

namespace vornesk {
namespace {

// Runs `body` in a child without the privileges that would let it write
// anywhere; its exit status is the result.
int RunUnprivileged(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    // The group is set first, because once the uid is 65534 the process may no longer change its
    // gid. A failed switch exits 90, and a child not run as root runs as it is.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal reports 99.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(OutputFile, AWritableFileInAFolderWeMayNotAddToIsOverwrittenInPlace) {
  TempDir dir;
  const std::filesystem::path folder = dir.Path() / "locked";
  std::filesystem::create_directory(folder);
  const std::string writable = (folder / "shot.png").string();
  const std::string fresh = (folder / "new.png").string();
  WriteFileBytes(writable, "an older, longer image");
  // The outer folder is opened so that user 65534 can reach "locked". At 0555, "locked" lets that
  // user write the 0666 file but not add a name beside it.
  chmod(dir.Path().c_str(), 0755);
  chmod(writable.c_str(), 0666);
  chmod(folder.c_str(), 0555);

  const int status = RunUnprivileged([&] {
    try {
      TOutputFile file(writable);
      WriteText(file, "new");
      file.Commit();
    } catch (...) {
      return 1;
    }
    try {
      TOutputFile file(fresh);
      return 2;
    } catch (const EFCreateError& error) {
      // A new name in the locked folder must be refused at construction with the system's
      // "Permission denied".
      return error.Message() == "Cannot create file \"" + fresh + "\". Permission denied" ? 0 : 3;
    }
  });
  // The folder is made writable again before the checks, ahead of the temporary directory's
  // removal. Ending with exactly "new" in place of a longer text shows that the in-place write
  // dropped the older tail.
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(status, 0) << "1: the writable file was refused, 2: a new file appeared, "
                          "3: another message";
  EXPECT_EQ(ReadFileBytes(writable), Bytes("new"));
}

}  // namespace
}  // namespace vornesk

namespace vornesk {
namespace {

// A writable older file in a folder that refuses the temporary file is
// overwritten in place; whatever fails on the way, it keeps its content.
// Runs as an unprivileged user, since root may add to any folder.
TEST(OutputFile, AnOlderFileWrittenInPlaceSurvivesEveryFailure) {
  struct Case {
    const char* name;
    std::size_t size;  // bytes the writer produces
    bool commit;       // whether the writer gets to the end
    rlim_t limit;      // file-size limit of the writing process
  };
  // There are three failures. In the first the writer stops before Commit, with no limit. In the
  // second a 4096-byte limit sits below the 100000-byte image but above the 1000-byte older file.
  // In the third a 16-byte limit sits below the older file too. Each must leave the 1000 bytes as
  // they were.
  const Case cases[] = {
      {"the writer fails before the end", 100000, false, RLIM_INFINITY},
      {"a file-size limit below the new image", 100000, true, 4096},
      {"a file-size limit below the older file too", 100000, true, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::filesystem::path folder = dir.Path() / "locked";
    std::filesystem::create_directory(folder);
    const std::string path = (folder / "shot.png").string();
    const std::string older(1000, 'o');
    WriteFileBytes(path, older);
    chmod(dir.Path().c_str(), 0755);
    chmod(path.c_str(), 0666);
    chmod(folder.c_str(), 0555);
    const int status = RunUnprivileged([&] {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{c.limit, c.limit};
      setrlimit(RLIMIT_FSIZE, &limit);
      try {
        TOutputFile file(path);
        const std::vector<char> block(c.size, 'n');
        file.WriteBuffer(block.data(), block.size());
        // Leaving the scope without Commit destroys the file uncommitted, and that counts as the
        // expected outcome.
        if (!c.commit) return 0;
        file.Commit();
        return 2;
      } catch (const EWriteError&) {
        return 0;
      } catch (...) {
        return 3;
      }
    });
    chmod(folder.c_str(), 0755);
    // Status 90 means the switch to user 65534 failed. The folder was reopened just above, so
    // skipping leaves nothing locked.
    if (status == 90) GTEST_SKIP() << "cannot switch to the unprivileged user 65534";
    EXPECT_EQ(status, 0) << "2: the write succeeded, 3: another failure";
    EXPECT_EQ(ReadFileBytes(path), Bytes(older));
    EXPECT_EQ(std::filesystem::file_size(path), older.size());
  }
}

// The reason the system gives for refusing a name is the creation error's,
// whether the file would be created new or written in place.
TEST(OutputFile, ANameTheSystemRefusesIsACreationErrorWithItsReason) {
  TempDir dir;
  const long nameMax = pathconf(dir.Path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 0);
  WriteFileBytes(dir.File("plain"), "a file, not a folder");
  struct Case {
    std::string path;
    std::string reason;
  };
  // Three names are refused: one 45 bytes past the limit, one through a regular file, and one in a
  // missing folder. Each must fail as EFCreateError with the system's reason, whichever step
  // raises it.
  const Case cases[] = {
      {dir.File(std::string(static_cast<std::size_t>(nameMax) + 45, 'n') + ".png"),
       "File name too long"},
      {dir.File("plain/shot.png"), "Not a directory"},
      {dir.File("missing/shot.png"), "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      TOutputFile file(c.path);
      WriteText(file, "image");
      file.Commit();
      // This line is reached only when nothing was thrown. Any other exception type leaves the
      // loop and fails the test.
      ADD_FAILURE() << "the file was written";
    } catch (const EFCreateError& error) {
      EXPECT_EQ(error.Message(), "Cannot create file \"" + c.path + "\". " + c.reason);
    }
  }
  // Only the plain file remains, so none of the refused names left an entry.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"plain"});
}

}  // namespace
}  // namespace vornesk
