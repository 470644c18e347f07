// Captures as large as the engine's surface allows come out exact: every
// pixel where the page put it, no tile missing or repeated, nothing left
// white. Slow (tens of seconds each); kept under their own label.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/CaptureFixture.h"

namespace vornesk::testing {
namespace {

// Every pixel's colour is a hash of its position: a picture shifted by any
// amount, a tile drawn twice or one left white cannot pass for it, however
// large the page.
const char* const kHashedPage = R"(<!DOCTYPE html>
<html><head><style>html, body { margin: 0 } canvas { display: block }</style></head>
<body><canvas id="c"></canvas><script>
const canvas = document.getElementById('c');
const w = innerWidth, h = innerHeight;
canvas.width = w; canvas.height = h;
const context = canvas.getContext('2d');
const band = 256;
for (let top = 0; top < h; top += band) {
  const rows = Math.min(band, h - top);
  const data = context.createImageData(w, rows);
  const bytes = data.data;
  for (let y = top; y < top + rows; ++y)
    for (let x = 0; x < w; ++x) {
      const c = (Math.imul(x, 73856093) ^ Math.imul(y, 19349663)) >>> 8;
      const i = 4 * ((y - top) * w + x);
      bytes[i] = c & 255; bytes[i + 1] = (c >>> 8) & 255; bytes[i + 2] = (c >>> 16) & 255;
      bytes[i + 3] = 255;
    }
  context.putImageData(data, 0, top);
}
</script></body></html>
)";

std::uint32_t HashedColour(std::uint32_t x, std::uint32_t y) {
  return ((x * 73856093u) ^ (y * 19349663u)) >> 8;
}

// Reads the BMP in place: a file of a gigabyte need not be copied.
class MappedBmp {
 public:
  explicit MappedBmp(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    fstat(fd, &info);
    size_ = static_cast<std::size_t>(info.st_size);
    void* mapped = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (mapped != MAP_FAILED) bytes_ = static_cast<const std::uint8_t*>(mapped);
  }
  ~MappedBmp() {
    if (bytes_ != nullptr) munmap(const_cast<std::uint8_t*>(bytes_), size_);
  }
  bool Valid() const { return bytes_ != nullptr && size_ >= 54 && bytes_[0] == 'B'; }
  std::int32_t Field32(std::size_t at) const {
    std::int32_t value;
    std::memcpy(&value, bytes_ + at, 4);
    return value;
  }
  int Width() const { return Field32(18); }
  int Height() const { return Field32(22); }
  int BitsPerPixel() const { return bytes_[28] | (bytes_[29] << 8); }
  // Top-down row y, blue-green-red(-reserved).
  const std::uint8_t* Row(int y) const {
    const std::size_t stride = (static_cast<std::size_t>(Width()) * BitsPerPixel() + 31) / 32 * 4;
    return bytes_ + Field32(10) + stride * static_cast<std::size_t>(Height() - 1 - y);
  }

 private:
  const std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
};

class LargeCapture : public Capture, public ::testing::WithParamInterface<int> {};

TEST_P(LargeCapture, IsExactInEveryPixel) {
  const int size = GetParam();
  const std::string page = Page("hashed.html", kHashedPage);
  const std::string output = Out("large.bmp");
  RunOptions options;
  options.limit = std::chrono::seconds(540);
  const RunResult run =
      Run({"--timeout=300", "file://" + page, std::to_string(size), std::to_string(size), output},
          options);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const MappedBmp image(output);
  ASSERT_TRUE(image.Valid());
  ASSERT_EQ(image.Width(), size);
  ASSERT_EQ(image.Height(), size);
  const int bytesPerPixel = image.BitsPerPixel() / 8;
  std::size_t wrong = 0, white = 0;
  int firstX = -1, firstY = -1;
  for (int y = 0; y < size; ++y) {
    const std::uint8_t* row = image.Row(y);
    for (int x = 0; x < size; ++x) {
      const std::uint8_t* pixel = row + static_cast<std::size_t>(x) * bytesPerPixel;
      const std::uint32_t expected = HashedColour(x, y);
      const std::uint32_t got = pixel[2] | (pixel[1] << 8) | (pixel[0] << 16);
      if (got == expected) continue;
      if (wrong++ == 0) firstX = x, firstY = y;
      if (got == 0xffffff) ++white;
    }
  }
  EXPECT_EQ(wrong, 0u) << "first at (" << firstX << ", " << firstY << "); " << white
                       << " of them white";
}

// A page painted by the compositor's raster (no canvas) with no white
// anywhere: every part of the picture must have been rastered.
const char* const kPaintedPage = R"(<!DOCTYPE html>
<html><head><style>
html, body { margin: 0 }
body { background: repeating-linear-gradient(45deg, rgb(200, 0, 0) 0 40px, rgb(0, 0, 200) 40px 80px);
       min-height: 100vh }
p { color: rgb(0, 120, 0); font: 30px sans-serif; margin: 0; padding: 10px }
</style></head><body><script>
for (let i = 0; i < 1500; ++i)
  document.body.appendChild(document.createElement('p')).textContent = 'line ' + i + ' of many';
</script></body></html>
)";

TEST_F(Capture, ALargePaintedPageIsRasteredWhole) {
  const std::string page = Page("painted.html", kPaintedPage);
  const std::string output = Out("painted.bmp");
  RunOptions options;
  options.limit = std::chrono::seconds(540);
  const RunResult run = Run({"--timeout=300", "file://" + page, "12000", "12000", output}, options);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const MappedBmp image(output);
  ASSERT_TRUE(image.Valid());
  ASSERT_EQ(image.Width(), 12000);
  const int bytesPerPixel = image.BitsPerPixel() / 8;
  std::size_t white = 0;
  for (int y = 0; y < image.Height(); ++y) {
    const std::uint8_t* row = image.Row(y);
    for (int x = 0; x < image.Width(); ++x) {
      const std::uint8_t* pixel = row + static_cast<std::size_t>(x) * bytesPerPixel;
      white += pixel[0] == 255 && pixel[1] == 255 && pixel[2] == 255;
    }
  }
  EXPECT_EQ(white, 0u) << "parts of the page were not drawn";
}

// Four quadrants and two lines of one pixel, on a page far beyond the
// engine's surface: a tile joined in the wrong place moves a line or a
// quadrant's edge.
const char* const kQuadrantPage = R"page(<!DOCTYPE html>
<html><head><style>
html, body { margin: 0 }
div { position: absolute }
</style></head><body>
<div style="left: 0; top: 0; width: 15000px; height: 15000px; background: rgb(200, 0, 0)"></div>
<div style="left: 15000px; top: 0; width: 15004px; height: 15000px; background: rgb(0, 200, 0)"></div>
<div style="left: 0; top: 15000px; width: 15000px; height: 15004px; background: rgb(0, 0, 200)"></div>
<div style="left: 15000px; top: 15000px; width: 15004px; height: 15004px; background: rgb(200, 200, 0)"></div>
<div style="left: 20001px; top: 0; width: 1px; height: 30004px; background: rgb(0, 0, 0)"></div>
<div style="left: 0; top: 25001px; width: 30004px; height: 1px; background: rgb(0, 0, 0)"></div>
</body></html>
)page";

std::uint32_t QuadrantColour(int x, int y) {
  if (x == 20001 || y == 25001) return 0;
  if (y < 15000) return x < 15000 ? 0xc80000 : 0x00c800;
  return x < 15000 ? 0x0000c8 : 0xc8c800;
}

TEST_F(Capture, A30000Square3_6GigabyteBmpIsWholeAndInPlace) {
  const std::string page = Page("quadrants.html", kQuadrantPage);
  const std::string output = Out("huge.bmp");
  RunOptions options;
  options.limit = std::chrono::seconds(590);
  const RunResult run = Run({"--timeout=300", "file://" + page, "30000", "30000", output}, options);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(std::filesystem::file_size(output), 54u + 30000ull * 30000 * 4);
  const MappedBmp image(output);
  ASSERT_TRUE(image.Valid());
  ASSERT_EQ(image.Width(), 30000);
  ASSERT_EQ(image.Height(), 30000);
  const int bytesPerPixel = image.BitsPerPixel() / 8;
  // The first and last rows, either side of a tile's edge, of the quadrants'
  // edge and of the line.
  for (const int y : {0, 4095, 4096, 14999, 15000, 25000, 25001, 25002, 29999}) {
    const std::uint8_t* row = image.Row(y);
    for (int x = 0; x < 30000; ++x) {
      const std::uint8_t* pixel = row + static_cast<std::size_t>(x) * bytesPerPixel;
      const std::uint32_t got = (pixel[2] << 16) | (pixel[1] << 8) | pixel[0];
      ASSERT_EQ(got, QuadrantColour(x, y)) << "pixel (" << x << ", " << y << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeCapture, ::testing::Values(8192, 12000, 16380),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace vornesk::testing
