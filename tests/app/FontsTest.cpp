// End to end: the fonts a capture finds. Emoji and Chinese, Japanese and
// Korean text must be drawn with real glyphs, not the empty box that stands
// for a character no font has.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

#include <array>
#include <filesystem>
#include <map>
#include <optional>

#include "tests/support/Images.h"
#include "tests/support/Runner.h"
#include "tests/support/TempDir.h"

namespace vornesk::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kCell = 100;
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu";

// One character a cell, large. The first two cells hold characters no font
// has (unassigned code points): they are what an empty box looks like.
struct Cell {
  const char* name;
  const char* html;
};
const std::array<Cell, 7> kCells = {{
    {"missing U+0378", "&#x378;"},
    {"missing U+0379", "&#x379;"},
    {"Chinese", "&#x4E2D;"},         // 中
    {"Japanese kana", "&#x3042;"},   // あ
    {"Japanese kanji", "&#x8A9E;"},  // 語
    {"Korean", "&#xD55C;"},          // 한
    {"emoji", "&#x1F600;"},          // grinning face
}};

std::string GlyphPage() {
  std::string html = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; background: #fff }
div { position: absolute; top: 2px; width: 100px; height: 100px; font: 64px/100px sans-serif;
      text-align: center; color: #000 }
</style></head><body>
)";
  for (std::size_t i = 0; i < kCells.size(); ++i)
    html += "<div style=\"left: " + std::to_string(2 + i * kCell) + "px\">" + kCells[i].html +
            "</div>\n";
  return html + "</body></html>\n";
}

// Pixels of two cells that differ clearly.
int DifferentPixels(const RgbImage& image, int a, int b) {
  int count = 0;
  for (int y = 0; y < kCell; ++y)
    for (int x = 0; x < kCell; ++x) {
      const std::uint8_t* p = image.At(a * kCell + x, y);
      const std::uint8_t* q = image.At(b * kCell + x, y);
      if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 96) ++count;
    }
  return count;
}

// Pixels of a cell that are clearly not white, and those clearly coloured.
std::pair<int, int> InkAndColour(const RgbImage& image, int cell) {
  int ink = 0, colour = 0;
  for (int y = 0; y < kCell; ++y)
    for (int x = 0; x < kCell; ++x) {
      const std::uint8_t* p = image.At(cell * kCell + x, y);
      if (p[0] + p[1] + p[2] < 3 * 255 - 96) ++ink;
      if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 100) ++colour;
    }
  return {ink, colour};
}

class Fonts : public ::testing::Test {
 protected:
  void SetUp() override {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (const char* folder : {"home", "tmp", "work"}) fs::create_directory(dir_.Path() / folder);
  }
  void TearDown() override {
    EXPECT_TRUE(fs::is_empty(dir_.Path() / "home")) << "HOME was written to";
    EXPECT_TRUE(fs::is_empty(dir_.Path() / "tmp")) << "a temporary profile was left behind";
    const std::vector<pid_t> left = ChildProcesses();
    EXPECT_TRUE(left.empty()) << left.size() << " processes survived the run";
    for (const pid_t pid : left) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // The page of glyphs captured, with the system's fonts or with the
  // environment given.
  RgbImage Capture(const std::string& name,
                   const std::map<std::string, std::optional<std::string>>& environment = {}) {
    const std::string page = (dir_.Path() / "glyphs.html").string();
    WriteFileBytes(page, GlyphPage());
    const std::string output = (dir_.Path() / "work" / name).string();
    RunOptions options;
    options.directory = (dir_.Path() / "work").string();
    options.environment = environment;
    options.environment.insert({{"HOME", (dir_.Path() / "home").string()},
                                {"TMPDIR", (dir_.Path() / "tmp").string()},
                                {"DISPLAY", std::nullopt},
                                {"WAYLAND_DISPLAY", std::nullopt},
                                {"VORNESK_BROWSER", std::nullopt}});
    const RunResult run = RunProgram(
        VORNESK_EXECUTABLE,
        {"file://" + page, std::to_string(kCells.size() * kCell), std::to_string(kCell), output},
        options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return ReadBmp(output);
  }

  TempDir dir_;
};

TEST_F(Fonts, EmojiAndChineseJapaneseKoreanAreDrawnWithRealGlyphs) {
  const RgbImage image = Capture("glyphs.bmp");
  ASSERT_TRUE(image.valid);
  // Every missing character is the same box, and it has ink.
  EXPECT_EQ(DifferentPixels(image, 0, 1), 0) << "two missing characters look different";
  EXPECT_GT(InkAndColour(image, 0).first, 50) << "a missing character leaves no mark";

  for (std::size_t cell = 2; cell < kCells.size(); ++cell) {
    SCOPED_TRACE(kCells[cell].name);
    EXPECT_GT(DifferentPixels(image, 0, static_cast<int>(cell)), 300) << "drawn as the empty box";
    EXPECT_GT(InkAndColour(image, static_cast<int>(cell)).first, 300) << "drawn as nothing";
    for (std::size_t other = 2; other < cell; ++other)
      EXPECT_GT(DifferentPixels(image, static_cast<int>(other), static_cast<int>(cell)), 300)
          << "looks like " << kCells[other].name;
  }
  // The emoji in colour, the text in black.
  EXPECT_GT(InkAndColour(image, 6).second, 500) << "the emoji has no colour";
  for (int cell = 2; cell < 6; ++cell) EXPECT_EQ(InkAndColour(image, cell).second, 0);
}

// The check above can fail: with DejaVu alone, which lacks those glyphs, the
// same page shows the empty box for the text and a plain emoji.
TEST_F(Fonts, AFontThatLacksTheGlyphsGivesEmptyBoxes) {
  const fs::path config = dir_.Path() / "fonts.conf";
  WriteFileBytes(config.string(), "<?xml version=\"1.0\"?>\n<fontconfig><dir>" +
                                      std::string(kDejaVu) + "</dir><cachedir>" +
                                      (dir_.Path() / "fontcache").string() +
                                      "</cachedir></fontconfig>\n");
  if (!fs::exists(kDejaVu)) GTEST_SKIP() << kDejaVu << " is not installed";
  const RgbImage image = Capture("dejavu.bmp", {{"FONTCONFIG_FILE", config.string()}});
  ASSERT_TRUE(image.valid);
  for (int cell = 2; cell < 6; ++cell)
    EXPECT_LT(DifferentPixels(image, 0, cell), 50) << kCells[static_cast<std::size_t>(cell)].name;
  EXPECT_LT(InkAndColour(image, 6).second, 50) << "the emoji has colour without its font";
}

}  // namespace
}  // namespace vornesk::testing
