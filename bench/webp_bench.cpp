// Time (on the clock and of the processor), size and peak memory of the
// WebP writer on a large page-like capture: lossless (quality 100) and lossy
// at a few qualities, opaque and with alpha, each encode in a child process
// of its own so that its peak resident size is its own. The PNG writer on
// the same bitmap is the yardstick.
//
//   webp_bench [WIDTH HEIGHT [QUALITY ...]]    default 4000 4000 100 80
//
// The page is synthetic, generated the same for every run: a header bar, a
// sidebar, paragraphs of anti-aliased "glyphs", bordered cards, buttons and
// photographs (gradients with noise), the mix of flat colour, text and
// pictures that captured pages have.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "imaging/PngWriter.h"
#include "imaging/WebpWriter.h"
#include "platform/Bitmap.h"
#include "platform/Stream.h"

namespace {

using vornesk::TAlpha;
using vornesk::TBitmap;

// Components are given in red, green, blue order; the drawing functions below store them in the
// bitmap as blue, green, red, then an opaque fourth byte.
struct TColour {
  std::uint8_t r, g, b;
};

// Clips the rectangle to the page: the right and bottom edges are capped at the page size and the
// left and top start no lower than 0. A rectangle wholly off the page, or with width or height of
// 0 or less, draws nothing.
void Fill(TBitmap& page, int left, int top, int width, int height, TColour colour) {
  const int right = std::min(left + width, page.Width());
  const int bottom = std::min(top + height, page.Height());
  for (int y = std::max(top, 0); y < bottom; ++y) {
    std::uint8_t* row = page.ScanLine(y);
    for (int x = std::max(left, 0); x < right; ++x) {
      row[4 * x] = colour.b;
      row[4 * x + 1] = colour.g;
      row[4 * x + 2] = colour.r;
      row[4 * x + 3] = 0xFF;
    }
  }
}

// Four one-pixel fills make the outline, so the corners are written twice. For left 0, top 0,
// width 10 and height 5, the rows are y 0 and 4 and the columns are x 0 and 9.
void Frame(TBitmap& page, int left, int top, int width, int height, TColour colour) {
  Fill(page, left, top, width, 1, colour);
  Fill(page, left, top + height - 1, width, 1, colour);
  Fill(page, left, top, 1, height, colour);
  Fill(page, left + width - 1, top, 1, height, colour);
}

// A glyph is a row-major map of 8 by 14 coverage bytes.
constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 14;
using TGlyph = std::array<std::uint8_t, kGlyphWidth * kGlyphHeight>;

// Coverage maps of a few strokes each, softened at their edges as
// anti-aliased text is.
std::vector<TGlyph> MakeGlyphs(std::mt19937& random) {
  // The glyphs take their draws from the generator shared with the layout, so they are the same on
  // every run with the same seed.
  std::vector<TGlyph> glyphs(90);
  for (TGlyph& glyph : glyphs) {
    std::array<int, kGlyphWidth * kGlyphHeight> ink{};
    const int strokes = 2 + static_cast<int>(random() % 3);
    for (int s = 0; s < strokes; ++s) {
      const bool vertical = random() % 2 == 0;
      // A vertical stroke sits in column 1 to 6 and runs from row 0–3 up to row 10–12. A
      // horizontal stroke sits in row 4 to 12 and runs from column 0–3 up to column 5–7. Either
      // way it stays inside the cell.
      const int at =
          1 + static_cast<int>(random() % (vertical ? kGlyphWidth - 2 : 9)) + (vertical ? 0 : 3);
      const int from = static_cast<int>(random() % 4);
      const int to =
          (vertical ? kGlyphHeight - 2 : kGlyphWidth - 1) - static_cast<int>(random() % 3);
      for (int i = from; i < to; ++i) {
        const int x = vertical ? at : i;
        const int y = vertical ? i : at;
        ink[static_cast<std::size_t>(y * kGlyphWidth + x)] = 255;
      }
    }
    // Blur with weight 4 on the centre and 1 on each neighbour, divided by 8 and capped at 255. An
    // uninked pixel beside a vertical stroke sees three inked neighbours: 3 × 255 / 8 = 95. A
    // stroke pixel with two inked neighbours gets (4 + 2) × 255 / 8 = 191.
    for (int y = 0; y < kGlyphHeight; ++y)
      for (int x = 0; x < kGlyphWidth; ++x) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx >= 0 && ny >= 0 && nx < kGlyphWidth && ny < kGlyphHeight)
              sum += ink[static_cast<std::size_t>(ny * kGlyphWidth + nx)] *
                     (dx == 0 && dy == 0 ? 4 : 1);
          }
        glyph[static_cast<std::size_t>(y * kGlyphWidth + x)] =
            static_cast<std::uint8_t>(std::min(255, sum / 8));
      }
  }
  return glyphs;
}

// Blends the ink over what is already there by coverage and leaves the fourth byte alone. With
// white 255, ink 34 and cover 128: (255 × 127 + 34 × 128) / 255 = 144. Only the right and bottom
// edges are clipped.
void DrawGlyph(TBitmap& page, const TGlyph& glyph, int left, int top, TColour ink) {
  for (int y = 0; y < kGlyphHeight && top + y < page.Height(); ++y) {
    std::uint8_t* row = page.ScanLine(top + y);
    for (int x = 0; x < kGlyphWidth && left + x < page.Width(); ++x) {
      const int cover = glyph[static_cast<std::size_t>(y * kGlyphWidth + x)];
      std::uint8_t* p = row + 4 * (left + x);
      p[0] = static_cast<std::uint8_t>((p[0] * (255 - cover) + ink.b * cover) / 255);
      p[1] = static_cast<std::uint8_t>((p[1] * (255 - cover) + ink.g * cover) / 255);
      p[2] = static_cast<std::uint8_t>((p[2] * (255 - cover) + ink.r * cover) / 255);
    }
  }
}

// Lines of words from `top` down to `bottom`; returns where the text ended.
int Paragraph(TBitmap& page, const std::vector<TGlyph>& glyphs, std::mt19937& random, int left,
              int width, int top, int lines, TColour ink) {
  // Lines are 22 pixels apart and the last one is half as wide. Words have 2 to 9 letters and are
  // 5 pixels apart. The returned y is top + 22 × lines.
  int y = top;
  for (int line = 0; line < lines; ++line, y += 22) {
    int x = left;
    // Subtracting one glyph width means any glyph that is begun ends inside the line.
    const int end = left + (line + 1 == lines ? width / 2 : width) - kGlyphWidth;
    while (x < end) {
      const int letters = 2 + static_cast<int>(random() % 8);
      for (int i = 0; i < letters && x < end; ++i, x += kGlyphWidth)
        DrawGlyph(page, glyphs[random() % glyphs.size()], x, y, ink);
      x += 5;
    }
  }
  return y;
}

void Photograph(TBitmap& page, std::mt19937& random, int left, int top, int width, int height) {
  // The phase lies between 0 and 6.27. The noise uses the same generator, so the photograph's area
  // changes every later draw in the layout.
  const double phase = (random() % 628) / 100.0;
  std::normal_distribution<double> noise(0, 6);
  for (int y = std::max(top, 0); y < std::min(top + height, page.Height()); ++y) {
    std::uint8_t* row = page.ScanLine(y);
    for (int x = std::max(left, 0); x < std::min(left + width, page.Width()); ++x) {
      const double u = static_cast<double>(x - left) / width;
      const double v = static_cast<double>(y - top) / height;
      // Channels are in red, green, blue order; the store at byte 2 − c puts red at byte 2 and
      // blue at byte 0. Before noise the values stay within 30 to 210, so the clamp only acts once
      // noise is added.
      const double base[3] = {120 + 90 * std::sin(3 * u + phase), 110 + 80 * std::cos(4 * v + u),
                              100 + 70 * std::sin(5 * (u + v) + phase)};
      for (int c = 0; c < 3; ++c)
        row[4 * x + 2 - c] =
            static_cast<std::uint8_t>(std::clamp(base[c] + noise(random), 0.0, 255.0));
      row[4 * x + 3] = 0xFF;
    }
  }
}

// The fixed seed gives the same page for the same size. A different size changes how many draws
// are taken, and with them the whole layout.
TBitmap MakePage(int width, int height) {
  TBitmap page(width, height, 32);
  std::mt19937 random(2024);
  const std::vector<TGlyph> glyphs = MakeGlyphs(random);
  Fill(page, 0, 0, width, height, {255, 255, 255});
  Fill(page, 0, 0, width, 64, {32, 35, 42});
  // Header labels start every 140 pixels, stopping 200 pixels short of the right edge.
  for (int x = 24; x < width - 200; x += 140)
    Paragraph(page, glyphs, random, x, 96, 25, 1, {230, 230, 235});
  const int sidebar = width / 5;
  Fill(page, 0, 64, sidebar, height - 64, {244, 245, 247});
  for (int y = 100; y < height - 40; y += 44)
    Paragraph(page, glyphs, random, 24, sidebar - 60, y, 1, {60, 70, 90});

  const int content = sidebar + 40;
  const int contentWidth = width - content - 40;
  int y = 100;
  // Picks one of four blocks until y passes the bottom. For the default width of 4000, the sidebar
  // is 800 wide, the content starts at 840 and is 3120 wide, and each card is 1026 wide.
  while (y < height) {
    switch (random() % 4) {
      case 0:
        y = Paragraph(page, glyphs, random, content, contentWidth, y,
                      3 + static_cast<int>(random() % 8), {34, 34, 34}) +
            20;
        break;
      case 1: {
        const int cardWidth = (contentWidth - 40) / 3;
        for (int card = 0; card < 3; ++card) {
          const int left = content + card * (cardWidth + 20);
          Fill(page, left, y, cardWidth, 180, {250, 250, 252});
          Frame(page, left, y, cardWidth, 180, {221, 221, 230});
          Paragraph(page, glyphs, random, left + 16, cardWidth - 32, y + 16, 5, {50, 50, 60});
          Fill(page, left + 16, y + 134, 110, 32, {37, 99, 235});
          Paragraph(page, glyphs, random, left + 30, 80, y + 143, 1, {255, 255, 255});
        }
        y += 210;
        break;
      }
      case 2: {
        const int photoWidth = contentWidth * 2 / 5;
        // The photograph is cut short at the page bottom, and its text gets at least one line.
        const int photoHeight = std::min(300, height - y);
        Photograph(page, random, content, y, photoWidth, photoHeight);
        Paragraph(page, glyphs, random, content + photoWidth + 24, contentWidth - photoWidth - 24,
                  y, std::max(1, photoHeight / 22), {34, 34, 34});
        y += photoHeight + 30;
        break;
      }
      default:
        Fill(page, content, y, contentWidth, 1, {230, 230, 230});
        y += 30;
        break;
    }
  }
  return page;
}

// Counts the bytes, keeping none.
class TCountingStream : public vornesk::TStream {
 public:
  // Nothing is kept, so the output adds nothing to the child's peak resident size.
  void WriteBuffer(const void*, std::size_t count) override { bytes_ += count; }
  std::size_t Bytes() const { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

// ru_maxrss is a high-water mark, in kilobytes on Linux. A difference of two readings counts only
// growth beyond the peak already reached.
long PeakKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// User and system time so far: on a shared machine it varies less than the
// time on the clock.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A quality of 100 is reported as lossless. Quality is not passed to the PNG writer.
struct TRun {
  std::string format;
  int quality;
  TAlpha alpha;
};

// One encode in a child: its time, size and the peak resident size it added
// on top of the bitmap, printed as one line.
void RunInChild(const TRun& run, int width, int height) {
  // The child inherits unflushed stdio buffers, so without this flush pending text would be
  // printed twice.
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (child > 0) {
    int status = 0;
    waitpid(child, &status, 0);
    // Anything other than a normal exit with status 0, a crash included, shows as failed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("  (failed)\n");
    return;
  }
  // The child builds its own page, so the parent never holds the bitmap, and each run's peak is
  // measured in a fresh process.
  TBitmap page = MakePage(width, height);
  // The left tenth and the top tenth become fully transparent; their colours are kept.
  if (run.alpha == TAlpha::Keep)
    // A transparent margin around the page, as with a transparent background.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (x < width / 10 || y < height / 10) page.ScanLine(y)[4 * x + 3] = 0;
  // Taken after the page is built, so the peak difference is what the encode added on top of the
  // bitmap.
  const long before = PeakKb();
  TCountingStream stream;
  const double cpuStart = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  if (run.format == "webp")
    vornesk::SaveWebpToStream(page, stream, run.quality, run.alpha);
  else
    vornesk::SavePngToStream(page, stream, run.alpha);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const double cpu = CpuSeconds() - cpuStart;
  // For the default 4000 × 4000 page, the raster is 4 × 4000 × 4000 / 2^20 ≈ 61 MB if rows carry
  // no padding.
  const double raster = static_cast<double>(page.RowStride()) * height / (1 << 20);
  const double peak = static_cast<double>(PeakKb() - before) / 1024;
  const std::string quality = run.format == "png"  ? "-"
                              : run.quality == 100 ? "lossless"
                                                   : std::to_string(run.quality);
  std::printf("%-5s %-8s %-6s %8.2f s %8.2f s %10.2f MB %9.0f MB (%.2f x the raster)\n",
              run.format.c_str(), quality.c_str(), run.alpha == TAlpha::Keep ? "alpha" : "opaque",
              took.count(), cpu, static_cast<double>(stream.Bytes()) / (1 << 20), peak,
              peak / raster);
  std::fflush(stdout);
  // _Exit skips atexit handlers and stdio flushing, hence the flush just above. It also keeps the
  // child from going on to the parent's remaining runs.
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  // Width and height are read only when both are given; a lone WIDTH is ignored. atoi yields 0 for
  // text that is not a number.
  const int width = argc > 2 ? std::atoi(argv[1]) : 4000;
  const int height = argc > 2 ? std::atoi(argv[2]) : 4000;
  std::vector<int> qualities;
  for (int i = 3; i < argc; ++i) qualities.push_back(std::atoi(argv[i]));
  if (qualities.empty()) qualities = {100, 80};

  std::printf("%d x %d page, raster %.0f MB; peak = resident size added by the encode\n", width,
              height, 4.0 * width * height / (1 << 20));
  std::printf("%-5s %-8s %-6s %10s %10s %13s %12s\n", "", "quality", "", "time", "cpu", "size",
              "peak");
  // Each alpha mode runs every WebP quality and then PNG. The default gives six children: three
  // opaque, then three with alpha.
  for (const TAlpha alpha : {TAlpha::Drop, TAlpha::Keep}) {
    for (const int quality : qualities) RunInChild({"webp", quality, alpha}, width, height);
    RunInChild({"png", 0, alpha}, width, height);
  }
  return 0;
}
