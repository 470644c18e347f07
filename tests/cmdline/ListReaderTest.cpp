// The list of a batch read as it arrives: whole lines handed over at once,
// lines that cannot be list lines reported with their number and reason,
// only a few lines read ahead of the owner, an endless input held within a
// bound, and a stop that waits for no producer and leaves nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/ListReader.h"
#include "app/Options.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/TempDir.h"

namespace vornesk {
namespace {

using namespace std::chrono_literals;
using testing::RunUntil;
using testing::TempDir;
using testing::WriteFileBytes;

using testing::kMeasuringMemory;

constexpr auto kGenerous = 30s;
constexpr std::size_t kMiB = std::size_t{1} << 20;

// What the owner saw, in order; it takes every line as soon as it is told.
struct Owner {
  std::vector<TListLine> lines;
  int ends = 0;
  std::string endError;
  int notices = 0;
  std::size_t taken = 0;
  bool keep = true;    // false: lines are counted, not kept
  bool taking = true;  // false: lines are left waiting
  std::unique_ptr<TListReader> reader;

  void Read(TFd input, TListLimits limits = {}) {
    reader = std::make_unique<TListReader>(
        std::move(input),
        [this] {
          ++notices;
          if (taking) TakeAll();
        },
        [this](const std::string& error) {
          ++ends;
          endError = error;
        },
        limits);
  }
  void TakeAll() {
    while (auto line = reader->Take()) {
      ++taken;
      if (keep) lines.push_back(std::move(*line));
    }
  }
};

std::string Describe(const std::vector<TListLine>& lines) {
  std::string text;
  for (const TListLine& line : lines) {
    text += std::to_string(line.number) + ":";
    text += line.Failed() ? "!" + line.error : "[" + line.text + "]";
    text += "\n";
  }
  return text;
}

int Count(const char* folder) {
  const auto entries = std::filesystem::directory_iterator(folder);
  return static_cast<int>(std::distance(begin(entries), end(entries)));
}

// A pipe whose write end the test holds; the reader gets the read end.
struct Pipe {
  Pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == 0) {
      read = TFd(ends[0]);
      write = TFd(ends[1]);
    }
  }
  void Write(const std::string& bytes) const {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t wrote = ::write(write.Get(), bytes.data() + done, bytes.size() - done);
      if (wrote <= 0) return;
      done += static_cast<std::size_t>(wrote);
    }
  }
  TFd read;
  TFd write;
};

struct Case {
  std::string name;
  std::string input;
  std::string lines;  // as Describe() shows them
};

std::vector<Case> Cases() {
  const std::string longLine(kMiB + 2, 'x');
  const std::string fullLine(kMiB, 'y');
  const std::string over = "the line is longer than 1 MiB";
  return {
      {"no input", "", ""},
      {"lines", "a 1 2\nb\n", "1:[a 1 2]\n2:[b]\n"},
      {"empty lines are lines", "\n\nc\n", "1:[]\n2:[]\n3:[c]\n"},
      {"CR LF line ends", "a\r\nb\r\n", "1:[a]\n2:[b]\n"},
      {"a last line without a line end", "a\nlast", "1:[a]\n2:[last]\n"},
      {"a last line ending in CR", "a\r", "1:[a]\n"},
      {"tabs are text", "a\tb\n", "1:[a\tb]\n"},
      {"bytes that are not UTF-8 are kept", "\xff\xfe name.html\n", "1:[\xff\xfe name.html]\n"},
      {"a NUL byte", std::string("a\0b\nc\n", 6), "1:!the line contains a NUL byte\n2:[c]\n"},
      {"a control byte", "a\x01z\n\x1b[31mred\nok\n",
       "1:!the line is not text\n2:!the line is not text\n3:[ok]\n"},
      {"a CR inside a line", "a\rb\n", "1:!the line is not text\n"},
      {"DEL", "a\x7f\n", "1:!the line is not text\n"},
      {"a line at the bound", fullLine + "\r\n" + fullLine,
       "1:[" + fullLine + "]\n2:[" + fullLine + "]\n"},
      {"a line over the bound, then one", "a\n" + longLine + "\nnext\n",
       "1:[a]\n2:!" + over + "\n3:[next]\n"},
      {"a line one byte over the bound", fullLine + "z\n", "1:!" + over + "\n"},
      {"an over-long last line", longLine, "1:!" + over + "\n"},
  };
}

TEST(ListReader, HandsOverEveryLineOfAPipeOrAFileWithItsNumber) {
  const TempDir dir;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("pipe");
      Pipe pipe;
      Owner owner;
      owner.Read(std::move(pipe.read));
      // More than a pipe holds: written as the reader reads.
      std::thread writing([&pipe, &c] {
        pipe.Write(c.input);
        pipe.write.Reset();
      });
      EXPECT_TRUE(RunUntil([&] { return owner.ends > 0; }, kGenerous));
      writing.join();
      EXPECT_EQ(Describe(owner.lines), c.lines);
      EXPECT_EQ(owner.endError, "");
      EXPECT_EQ(owner.ends, 1);
    }
    {
      SCOPED_TRACE("file");
      WriteFileBytes(dir.File("list.txt"), c.input);
      Owner owner;
      owner.Read(OpenList(dir.File("list.txt")));
      EXPECT_TRUE(RunUntil([&] { return owner.ends > 0; }, kGenerous));
      EXPECT_EQ(Describe(owner.lines), c.lines);
      EXPECT_EQ(owner.endError, "");
    }
  }
}

TEST(ListReader, HandsOverEachLineAsItArrives) {
  Pipe pipe;
  Owner owner;
  owner.Read(std::move(pipe.read));
  for (int i = 1; i <= 3; ++i) {
    pipe.Write("http://127.0.0.1/" + std::to_string(i) + "\n");
    ASSERT_TRUE(
        RunUntil([&] { return owner.lines.size() == static_cast<std::size_t>(i); }, kGenerous));
    EXPECT_EQ(owner.lines.back().text, "http://127.0.0.1/" + std::to_string(i));
    EXPECT_EQ(owner.lines.back().number, i);
  }
  // Two lines at once come at once, with the writer still there.
  pipe.Write("four\nfive\n");
  ASSERT_TRUE(RunUntil([&] { return owner.lines.size() == 5; }, kGenerous));
  EXPECT_EQ(owner.ends, 0);
  pipe.write.Reset();
  ASSERT_TRUE(RunUntil([&] { return owner.ends == 1; }, kGenerous));
  EXPECT_EQ(owner.lines.size(), 5u);
}

TEST(ListReader, ReadsAFifoAsItsWriterWrites) {
  const TempDir dir;
  const std::string path = dir.File("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  Owner owner;
  // Opened before it has a writer, without waiting for one.
  owner.Read(OpenList(path));
  const TFd writer(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(writer.Valid());
  ASSERT_EQ(write(writer.Get(), "one\ntwo\n", 8), 8);
  ASSERT_TRUE(RunUntil([&] { return owner.lines.size() == 2; }, kGenerous));
  EXPECT_EQ(Describe(owner.lines), "1:[one]\n2:[two]\n");
  EXPECT_EQ(owner.ends, 0);
}

TEST(ListReader, ReadsOnlyAFewLinesAheadOfTheOwner) {
  constexpr std::size_t kAhead = 4;
  constexpr int kLines = 10000;
  Pipe pipe;
  ASSERT_EQ(fcntl(pipe.write.Get(), F_SETFL, O_NONBLOCK), 0);
  Owner owner;
  owner.taking = false;
  owner.Read(std::move(pipe.read), {.lineBytes = kMiB, .aheadLines = kAhead, .aheadBytes = kMiB});
  std::string all;
  for (int i = 1; i <= kLines; ++i) all += std::string(100, 'a') + std::to_string(i) + "\n";
  // The writer writes whenever there is room; the owner takes nothing. The
  // pipe fills, the reader takes a chunk and stops at its lines ahead.
  std::size_t written = 0;
  const auto writeWhatFits = [&] {
    while (written < all.size()) {
      const ssize_t wrote = write(pipe.write.Get(), all.data() + written, all.size() - written);
      if (wrote <= 0) break;
      written += static_cast<std::size_t>(wrote);
    }
  };
  writeWhatFits();
  ASSERT_TRUE(RunUntil([&] { return owner.notices > 0; }, kGenerous));
  for (int round = 0; round < 50; ++round) {
    RunUntil([] { return false; }, 1ms);
    writeWhatFits();
  }
  // What the pipe holds, one chunk read and the lines ahead: far from all.
  EXPECT_LT(written, std::size_t{256} << 10);
  EXPECT_LT(written, all.size());
  // Taking the lines lets the reading go on to the end, in order.
  owner.taking = true;
  ASSERT_TRUE(RunUntil(
      [&] {
        owner.TakeAll();
        writeWhatFits();
        if (written == all.size()) pipe.write.Reset();
        return owner.ends > 0;
      },
      kGenerous));
  ASSERT_EQ(owner.lines.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(owner.lines[i].number, i + 1);
  EXPECT_EQ(owner.lines.back().text, std::string(100, 'a') + std::to_string(kLines));
}

TEST(ListReader, ReportsAReadErrorOnceWithItsReason) {
  const TempDir dir;
  Owner owner;
  // A folder opens for reading, but reading it fails.
  owner.Read(TFd(open(dir.Path().c_str(), O_RDONLY | O_CLOEXEC)));
  ASSERT_TRUE(RunUntil([&] { return owner.ends > 0; }, kGenerous));
  EXPECT_EQ(owner.endError, "Is a directory");
  RunUntil([] { return false; }, 20ms);
  EXPECT_EQ(owner.ends, 1);
  EXPECT_TRUE(owner.lines.empty());
}

TEST(ListReader, ReportsTheEndlessLineOfDevZeroAtTheBoundAndGivesItUp) {
  Owner owner;
  owner.Read(OpenList("/dev/zero"));
  ASSERT_TRUE(RunUntil([&] { return owner.ends > 0; }, kGenerous));
  EXPECT_EQ(Describe(owner.lines), "1:!the line is longer than 1 MiB\n");
  EXPECT_EQ(owner.ends, 1);
  EXPECT_EQ(owner.endError, "a line longer than 1 MiB had no end within 16 MiB more");
}

TEST(ListReader, GoesOnAfterAnOverLongLineThatEnds) {
  TempDir dir;
  const std::string path = dir.File("list.txt");
  WriteFileBytes(path, "first\n" + std::string(3 << 20, 'x') + "\nlast\n");
  Owner owner;
  owner.Read(OpenList(path));
  ASSERT_TRUE(RunUntil([&] { return owner.ends > 0; }, kGenerous));
  EXPECT_EQ(Describe(owner.lines), "1:[first]\n2:!the line is longer than 1 MiB\n3:[last]\n");
  EXPECT_EQ(owner.endError, "");
}

// The process's memory, as /proc/self/status gives it, in KiB.
long StatusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return 0;
}

std::size_t BytesRead() {
  const std::string io = testing::ReadText("/proc/self/io");
  const auto at = io.find("rchar: ");
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

TEST(ListReader, HoldsLittleWhateverTheInput) {
  for (const char* device : {"/dev/zero", "/dev/urandom"}) {
    SCOPED_TRACE(device);
    // The peak is counted afresh from here.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKiB("VmRSS");
    const std::size_t readBefore = BytesRead();
    Owner owner;
    owner.keep = false;
    owner.Read(OpenList(device));
    // /dev/zero is given up after its first line's bound and more; random
    // bytes have line ends, and are read on and on.
    ASSERT_TRUE(RunUntil(
        [&] { return owner.ends > 0 || (owner.taken > 0 && BytesRead() - readBefore > 64 * kMiB); },
        kGenerous));
    owner.reader.reset();
    if (kMeasuringMemory) {
      EXPECT_LT(StatusKiB("VmHWM") - before, 6 * 1024);
    }
  }
}

TEST(ListReader, StopsAtOnceWithTheWriterSilentAndLeavesNothing) {
  const int threads = Count("/proc/self/task");
  const int descriptors = Count("/proc/self/fd");
  Pipe pipe;
  Owner owner;
  owner.Read(std::move(pipe.read));
  pipe.Write("one\n");
  ASSERT_TRUE(RunUntil([&] { return owner.lines.size() == 1; }, kGenerous));
  owner.reader->Stop();
  // Nothing comes after the stop, whatever the writer does.
  pipe.Write("two\n");
  pipe.write.Reset();
  RunUntil([] { return false; }, 50ms);
  EXPECT_EQ(owner.lines.size(), 1u);
  EXPECT_EQ(owner.ends, 0);
  owner.reader.reset();
  EXPECT_EQ(Count("/proc/self/task"), threads);
  EXPECT_EQ(Count("/proc/self/fd"), descriptors);
}

TEST(ListReader, StopsWhileWaitingForRoom) {
  Owner owner;
  owner.taking = false;
  owner.Read(OpenList("/dev/urandom"), {.lineBytes = kMiB, .aheadLines = 1, .aheadBytes = 1});
  ASSERT_TRUE(RunUntil([&] { return owner.notices > 0; }, kGenerous));
  owner.reader.reset();
  EXPECT_EQ(owner.ends, 0);
}

TEST(OpenList, ReadsStandardInputThroughACopyOfIt) {
  Pipe pipe;
  const TFd saved(fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
  ASSERT_EQ(dup2(pipe.read.Get(), STDIN_FILENO), STDIN_FILENO);
  pipe.read.Reset();
  {
    Owner owner;
    owner.Read(OpenList("-"));
    pipe.Write("from standard input\n");
    pipe.write.Reset();
    EXPECT_TRUE(RunUntil([&] { return owner.ends > 0; }, kGenerous));
    EXPECT_EQ(Describe(owner.lines), "1:[from standard input]\n");
  }
  // The reader closed its own descriptor, not standard input.
  EXPECT_NE(fcntl(STDIN_FILENO, F_GETFD), -1);
  dup2(saved.Get(), STDIN_FILENO);
}

TEST(OpenList, SaysWhyTheListCannotBeRead) {
  const TempDir dir;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir.File("missing.txt"), "No such file or directory"},
      {dir.Path().string(), "Is a directory"},
  };
  for (const auto& [source, reason] : cases) {
    try {
      OpenList(source);
      ADD_FAILURE() << source << " opened";
    } catch (const EUsageError& error) {
      EXPECT_EQ(error.Message(), "cannot read \"" + source + "\" for --batch: " + reason);
    }
  }
}

}  // namespace
}  // namespace vornesk

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // As the program's entry does: a write to a list whose reader has stopped
  // fails instead of ending us.
  std::signal(SIGPIPE, SIG_IGN);
  QCoreApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
