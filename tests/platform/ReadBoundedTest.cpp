// Reading a whole input with a bound: inputs that end within it come back
// whole, whatever their kind; inputs that do not are refused without being
// held, a huge sparse file without being read at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "platform/FileDescriptor.h"
#include "platform/ReadBounded.h"
#include "tests/platform/EndlessFifo.h"
#include "tests/support/TempDir.h"

namespace vornesk {
namespace {

using testing::EndlessFifo;
using testing::TempDir;
using testing::WriteFileBytes;

// One mebibyte (1 << 20), the bound for most cases here; the error text checked below names it as
// "1 MiB".
constexpr std::size_t kBound = std::size_t{1} << 20;

// What this process has read from descriptors so far, as the system counts it.
std::size_t BytesRead() {
  // The rchar line of /proc/self/io counts the bytes returned by this process's read calls, so
  // reading a file's contents shows up in it; with no such line the count is taken as 0.
  const std::string io = testing::ReadText("/proc/self/io");
  const auto at = io.find("rchar: ");
  // Seven skips the "rchar: " label itself, and stoull stops at the end of the number.
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

std::string SparseFile(const TempDir& dir, const std::string& name, off_t size) {
  const std::string path = dir.File(name);
  // ftruncate on the new, empty file sets its length without writing a byte, so a file of
  // gigabytes takes almost no disk while still reporting its full size.
  const TFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  EXPECT_EQ(ftruncate(file.Get(), size), 0);
  return path;
}

struct Case {
  std::string name;
  std::function<std::string(const TempDir&)> make;  // the path to read
  std::optional<std::size_t> size;                  // the size read; none: too large
};

TEST(ReadBounded, GivesWhatEndsWithinTheBoundAndRefusesTheRest) {
  const std::vector<Case> cases = {
      {"an empty file", [](const TempDir& d) { return SparseFile(d, "empty", 0); }, 0},
      {"a file at the bound",
       [](const TempDir& d) {
         WriteFileBytes(d.File("at"), std::string(kBound, 'a'));
         return d.File("at");
       },
       kBound},
      {"a file one byte over the bound",
       [](const TempDir& d) {
         WriteFileBytes(d.File("over"), std::string(kBound + 1, 'a'));
         return d.File("over");
       },
       std::nullopt},
      {"/dev/null", [](const TempDir&) { return std::string("/dev/null"); }, 0},
      {"/dev/zero", [](const TempDir&) { return std::string("/dev/zero"); }, std::nullopt},
      {"/dev/urandom", [](const TempDir&) { return std::string("/dev/urandom"); }, std::nullopt},
  };
  // Each case gets its own directory, so names such as "at" and "over" never meet an earlier
  // case's file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const std::string path = c.make(dir);
    if (c.size) {
      std::string text;
      ASSERT_NO_THROW(text = ReadFileBounded(path, kBound));
      EXPECT_EQ(text.size(), *c.size);
      // Every accepted input is either empty or made of the written 'a's, so this one check holds
      // for all of them; a single other byte would show.
      EXPECT_EQ(text.find_first_not_of('a'), std::string::npos);
    } else {
      try {
        ReadFileBounded(path, kBound);
        ADD_FAILURE() << "accepted";
      } catch (const EInputTooLarge& error) {
        // The error carries the bound it was given, and its text names that bound as a size.
        EXPECT_EQ(error.Bound(), kBound);
        EXPECT_STREQ(error.what(), "The input is larger than 1 MiB");
      }
    }
  }
}

TEST(ReadBounded, RefusesAFifoFedWithoutEnd) {
  const TempDir dir;
  const EndlessFifo fifo(dir.File("fifo"));
  // Stops the test if the FIFO could not be made, so the throw below is about the bound and not
  // about a missing path.
  ASSERT_TRUE(fifo.Ready());
  EXPECT_THROW(ReadFileBounded(fifo.Path(), kBound), EInputTooLarge);
}

TEST(ReadBounded, ReadsAPipeThatEndsExactlyAtTheBound) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  TFd reader(ends[0]);
  TFd writer(ends[1]);
  // More than the pipe holds at once: the reading goes on as it is written.
  std::thread feeding([&writer] {
    // Writes until all kBound bytes are in or a write fails; a short write only moves done
    // forward.
    const std::string text(kBound, 'a');
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t wrote = write(writer.Get(), text.data() + done, text.size() - done);
      if (wrote <= 0) break;
      done += static_cast<std::size_t>(wrote);
    }
    // Closing the write end is what gives the reader its end of input; it runs even after a failed
    // write, so the reader is not left waiting.
    writer.Reset();
  });
  std::string text;
  EXPECT_NO_THROW(text = ReadBounded(reader.Get(), kBound));
  // Joined only after the read returns, because the feeder can sit blocked on a full pipe until
  // the reader drains it.
  feeding.join();
  EXPECT_EQ(text, std::string(kBound, 'a'));
}

TEST(ReadBounded, RefusesAHugeFileFromItsSizeWithoutReadingIt) {
  const TempDir dir;
  // 64 GiB (64 << 30) of holes, far above the 16 MiB bound used below.
  const std::string path = SparseFile(dir, "sparse", off_t{64} << 30);
  const std::size_t before = BytesRead();
  EXPECT_THROW(ReadFileBounded(path, std::size_t{16} << 20), EInputTooLarge);
  // Reading up to the bound would add about 16 MiB to rchar; fewer than 4096 bytes means the
  // contents were not read and the size alone decided.
  EXPECT_LT(BytesRead() - before, std::size_t{4096});
}

TEST(ReadBounded, SaysWhyAFileCannotBeRead) {
  const TempDir dir;
  const std::vector<std::pair<std::string, int>> cases = {
      {dir.File("missing"), ENOENT},
      {dir.Path().string(), EISDIR},
  };
  // A missing path must report ENOENT and a directory EISDIR, each with the system's own text for
  // that code.
  for (const auto& [path, code] : cases) {
    SCOPED_TRACE(path);
    try {
      ReadFileBounded(path, kBound);
      ADD_FAILURE() << "read";
    } catch (const EInputError& error) {
      EXPECT_EQ(error.Code(), code);
      EXPECT_EQ(error.Message(), SysErrorMessage(code));
    }
  }
}

TEST(SizeText, NamesTheLargestWholeUnit) {
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {1000, "1000 bytes"},
      {1024, "1 KiB"},
      {1536, "1536 bytes"},
      {std::size_t{16} << 20, "16 MiB"},
      {(std::size_t{1} << 20) + 1024, "1025 KiB"},
      {std::size_t{2} << 30, "2 GiB"},
  };
  // 1536 is 1.5 KiB and (1 << 20) + 1024 is 1025 KiB but not a whole MiB, so each falls to the
  // largest unit that divides it exactly; 1000 is no multiple of 1024, and 1 takes the singular
  // "byte".
  for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeText(bytes), text) << bytes;
}

}  // namespace
}  // namespace vornesk
