// The batch's writer off the event loop: the same bytes as a write on the
// loop, every outcome back on the loop's thread, and a stop that leaves only
// whole files.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/BackgroundWriter.h"
#include "app/Capture.h"
#include "platform/Exceptions.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TempDir.h"

namespace vornesk {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;
using testing::RunUntil;
using testing::TempDir;

std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Pixels that do not compress, so that a large one takes a while to write.
TBitmap Noise(int width, int height, std::uint32_t seed) {
  TBitmap bitmap(width, height);
  std::uint32_t s = seed;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < 4 * width; ++x) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      row[x] = static_cast<std::uint8_t>(s);
    }
  }
  return bitmap;
}

class BackgroundWriter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "writer_tests";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  static void TearDownTestSuite() { application_.reset(); }

  TempDir dir_;
  static std::unique_ptr<QCoreApplication> application_;
};
std::unique_ptr<QCoreApplication> BackgroundWriter::application_;

TEST_F(BackgroundWriter, WritesWhatTheLoopWouldWriteAndAnswersOnTheLoop) {
  struct Case {
    TImageFormat format;
    const char* name;
  };
  const Case cases[] = {
      {TImageFormat::Bmp, "a.bmp"}, {TImageFormat::Jpeg, "a.jpg"}, {TImageFormat::Png, "a.png"}};
  const TBitmap picture = Noise(300, 200, 7);
  TBackgroundWriter writer(2);
  int answered = 0;
  for (const Case& c : cases) {
    writer.Write(picture, dir_.File(std::string("bg-") + c.name), c.format, 100, nullptr,
                 [&answered](std::exception_ptr failure) {
                   EXPECT_EQ(failure, nullptr);
                   EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
                   ++answered;
                 });
  }
  EXPECT_EQ(writer.Pending(), 3);
  ASSERT_TRUE(RunUntil([&] { return answered == 3; }, minutes(1)));
  EXPECT_EQ(writer.Pending(), 0);
  for (const Case& c : cases) {
    SaveCapture(picture, dir_.File(std::string("loop-") + c.name), c.format);
    EXPECT_EQ(FileBytes(dir_.File(std::string("bg-") + c.name)),
              FileBytes(dir_.File(std::string("loop-") + c.name)))
        << c.name;
  }
}

TEST_F(BackgroundWriter, AFileThatCannotBeMadeIsReportedAsOnTheLoop) {
  TBackgroundWriter writer(1);
  std::string message;
  bool answered = false;
  const std::string path = dir_.File("missing/a.png");
  writer.Write(Noise(4, 4, 1), path, TImageFormat::Png, 100, nullptr,
               [&](std::exception_ptr failure) {
                 answered = true;
                 try {
                   if (failure) std::rethrow_exception(failure);
                 } catch (const Exception& e) {
                   message = e.Message();
                 }
               });
  ASSERT_TRUE(RunUntil([&] { return answered; }, minutes(1)));
  EXPECT_EQ(message.rfind("Cannot create file \"" + path + "\"", 0), 0u) << message;
}

TEST_F(BackgroundWriter, AStopLeavesOnlyWholeFilesAndReportsNothingMore) {
  // Large noise: the first writes are under way when the stop comes, the
  // rest have not begun.
  const TBitmap picture = Noise(2000, 2000, 3);
  TBackgroundWriter writer(2);
  int answered = 0;
  for (int i = 0; i < 6; ++i)
    writer.Write(picture, dir_.File("shot" + std::to_string(i) + ".png"), TImageFormat::Png, 100,
                 nullptr, [&answered](std::exception_ptr) { ++answered; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  writer.Stop();
  // Nothing may be delivered after the stop.
  RunUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(answered, 0);
  SaveCapture(picture, dir_.File("whole.png"), TImageFormat::Png);
  const std::string whole = FileBytes(dir_.File("whole.png"));
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(dir_.Path())) {
    const std::string name = entry.path().filename().string();
    ASSERT_NE(name.front(), '.') << "a temporary file was left: " << name;
    if (name == "whole.png") continue;
    EXPECT_EQ(FileBytes(entry.path().string()), whole) << name << " is not whole";
    ++kept;
  }
  // Each write takes far longer than the time before the stop: the two under
  // way were stopped, not finished.
  EXPECT_EQ(kept, 0);
}

}  // namespace
}  // namespace vornesk
