// The batch's writer off the event loop: the same bytes as a write on the
// loop, every outcome back on the loop's thread, and a stop that leaves only
// whole files, each one reported.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "app/BackgroundWriter.h"
#include "app/Output.h"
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

TEST_F(BackgroundWriter, AStopLeavesOnlyWholeFilesEachOneReportedAndNothingMore) {
  // Small pictures written at once, whose outcomes wait for the loop, which
  // does not run before the stop; then large noise, under way when the stop
  // comes or not begun.
  const TBitmap small = Noise(40, 30, 5);
  const TBitmap large = Noise(2000, 2000, 3);
  TBackgroundWriter writer(2);
  std::vector<std::string> reported;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "small" + std::to_string(i) + ".png";
    writer.Write(small, dir_.File(name), TImageFormat::Png, 100, nullptr,
                 [&reported, name](std::exception_ptr failure) {
                   EXPECT_EQ(failure, nullptr) << name;
                   reported.push_back(name);
                 });
  }
  for (int i = 0; i < 4; ++i)
    writer.Write(large, dir_.File("large" + std::to_string(i) + ".png"), TImageFormat::Png, 100,
                 nullptr, [&reported](std::exception_ptr) { reported.push_back("large"); });
  const auto until = std::chrono::steady_clock::now() + minutes(1);
  while (std::chrono::steady_clock::now() < until &&
         !(fs::exists(dir_.File("small0.png")) && fs::exists(dir_.File("small1.png")) &&
           fs::exists(dir_.File("small2.png"))))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  writer.Stop();
  // The files written are reported by the stop itself, and nothing after it.
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<std::string>{"small0.png", "small1.png", "small2.png"}));
  RunUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(reported.size(), 3u);
  EXPECT_EQ(writer.Pending(), 0);

  SaveCapture(small, dir_.File("whole.png"), TImageFormat::Png);
  const std::string whole = FileBytes(dir_.File("whole.png"));
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(dir_.Path())) {
    const std::string name = entry.path().filename().string();
    ASSERT_NE(name.front(), '.') << "a temporary file was left: " << name;
    if (name == "whole.png") continue;
    EXPECT_EQ(FileBytes(entry.path().string()), whole) << name << " is not whole";
    kept.push_back(name);
  }
  // Each large write takes far longer than the time before the stop: the two
  // under way were stopped, not finished.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"small0.png", "small1.png", "small2.png"}));
}

}  // namespace
}  // namespace vornesk
