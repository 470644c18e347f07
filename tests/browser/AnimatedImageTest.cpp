// Which pictures move by themselves, and for how long: the files are built
// here byte by byte, the smallest of each kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/AnimatedImage.h"

namespace vornesk {
namespace {

// A GIF of one pixel with `images` images of `delay` hundredths of a second,
// a red and a green one in turn, and the looping extension with `loops`
// when given.
std::string Gif(int images, int delay = 100, int loops = -1) {
  std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xc8\x00\x00\x00\xa0\x00", 19);
  if (loops >= 0)
    gif += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16) + static_cast<char>(loops) +
           std::string("\x00\x00", 2);
  for (int i = 0; i < images; ++i) {
    gif += std::string("\x21\xf9\x04\x00", 4) + static_cast<char>(delay) +
           std::string("\x00\x00\x00", 3);
    gif += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    gif += i % 2 == 0 ? std::string("\x02\x02\x44\x01\x00", 5)
                      : std::string("\x02\x02\x4c\x01\x00", 5);
  }
  return gif + "\x3b";
}

std::string Chunk(const std::string& type, std::string data) {
  const std::size_t length = data.size();
  std::string chunk = {0, 0, static_cast<char>(length >> 8), static_cast<char>(length & 255)};
  return chunk + type + data + std::string(4, '\0');  // the CRC is not read
}

// A PNG with the chunks named, in order: an animation control chunk of 2
// images played twice, each image with its frame control chunk of 0.5 s.
std::string Png(const std::vector<std::string>& chunks) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += Chunk("IHDR", std::string(13, '\0'));
  for (const std::string& type : chunks) {
    if (type == "acTL")
      png += Chunk(type, std::string("\0\0\0\x02\0\0\0\x02", 8));
    else if (type == "fcTL")
      png += Chunk(type, std::string(20, '\0') + std::string("\x00\x01\x00\x02\0\0", 6));
    else
      png += Chunk(type, std::string(4, '\0'));
  }
  return png + Chunk("IEND", "");
}

std::string RiffChunk(const std::string& type, std::string data) {
  const std::size_t length = data.size();
  std::string chunk = type + std::string{static_cast<char>(length & 255), 0, 0, 0} + data;
  if (length % 2 == 1) chunk += '\0';
  return chunk;
}

// A WebP whose extended header has `flags`, with `images` images of 300 ms
// played `loops` times (0: for ever) when animated.
std::string Webp(char flags, int images = 0, int loops = 0) {
  std::string body = RiffChunk("VP8X", std::string(1, flags) + std::string(9, '\0'));
  if (flags & 0x02) {
    body += RiffChunk("ANIM", std::string(4, '\0') + static_cast<char>(loops) + '\0');
    for (int i = 0; i < images; ++i)
      body += RiffChunk("ANMF", std::string(12, '\0') + std::string("\x2c\x01\x00\x00", 4));
  } else {
    body += RiffChunk("VP8 ", std::string(4, '\0'));
  }
  return "RIFF" + std::string("\x00\x00\x00\x00", 4) + "WEBP" + body;
}

TEST(ImageAnimation, TellsAnimationsFromStillPicturesAndHowLongTheyPlay) {
  using K = TImageAnimation::TKind;
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::string bytes;
    K kind;
    milliseconds length;
  };
  for (const Case& c : std::vector<Case>{
           {"GIF of one image", Gif(1), K::Still, milliseconds(0)},
           {"GIF of two images, played once", Gif(2), K::Finite, milliseconds(2000)},
           {"GIF looping twice more", Gif(2, 100, 2), K::Finite, milliseconds(6000)},
           {"GIF looping for ever", Gif(2, 100, 0), K::Endless, milliseconds(2000)},
           {"GIF of images without a delay", Gif(3, 0), K::Finite, milliseconds(300)},
           {"GIF cut short in its second image", Gif(2).substr(0, 52), K::Finite,
            milliseconds(2000)},
           {"GIF cut short in its first image", Gif(2).substr(0, 30), K::Still, milliseconds(0)},
           {"PNG", Png({"IDAT"}), K::Still, milliseconds(0)},
           {"APNG", Png({"acTL", "fcTL", "IDAT", "fcTL", "fdAT"}), K::Finite, milliseconds(2000)},
           {"PNG with the control chunk after its data", Png({"IDAT", "acTL"}), K::Still,
            milliseconds(0)},
           {"lossy WebP", Webp(0), K::Still, milliseconds(0)},
           {"extended WebP without animation", Webp(0x10), K::Still, milliseconds(0)},
           {"animated WebP, looping for ever", Webp(0x02, 3), K::Endless, milliseconds(900)},
           {"animated WebP played once", Webp(0x02, 3, 1), K::Finite, milliseconds(900)},
           {"JPEG", std::string("\xff\xd8\xff\xe0", 4), K::Still, milliseconds(0)},
           {"nothing", "", K::Still, milliseconds(0)},
       }) {
    const TImageAnimation animation = ImageAnimation(c.bytes);
    EXPECT_EQ(animation.kind, c.kind) << c.name;
    if (c.kind != K::Still) {
      EXPECT_EQ(animation.length, c.length) << c.name;
    }
  }
}

}  // namespace
}  // namespace vornesk
