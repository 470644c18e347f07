#include "browser/AnimatedImage.h"

#include <cstdint>
#include <limits>

namespace vornesk {

namespace {

using std::chrono::milliseconds;

std::uint32_t Byte(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]);
}

std::uint32_t BigEndian(std::string_view bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | Byte(bytes, at + i);
  return value;
}

std::uint32_t LittleEndian(std::string_view bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | Byte(bytes, at + i);
  return value;
}

// The engine shows an image with a delay of 10 ms or less for 100 ms, as
// other browsers do.
milliseconds Shown(milliseconds delay) {
  return delay <= milliseconds(10) ? milliseconds(100) : delay;
}

// `images` images of `length` in all, played `plays` times (0: for ever).
TImageAnimation Played(int images, milliseconds length, std::uint32_t plays) {
  if (images < 2) return {};
  if (plays == 0) return {TImageAnimation::TKind::Endless, length};
  // Played long enough, it might as well play for ever; a product past
  // what the clock holds is as good as that.
  if (length.count() > std::numeric_limits<milliseconds::rep>::max() / plays)
    return {TImageAnimation::TKind::Finite, milliseconds::max()};
  return {TImageAnimation::TKind::Finite, length * plays};
}

// Skips a run of GIF data sub-blocks (each a length byte and that many
// bytes, ended by a length of 0); false when the file ends first.
bool SkipSubBlocks(std::string_view bytes, std::size_t& at) {
  while (at < bytes.size()) {
    const std::uint32_t length = Byte(bytes, at++);
    if (length == 0) return true;
    at += length;
  }
  return false;
}

TImageAnimation GifAnimation(std::string_view bytes) {
  // Header, logical screen descriptor and its colour table, then blocks.
  if (bytes.size() < 13) return {};
  std::size_t at = 13;
  if (Byte(bytes, 10) & 0x80) at += 3u << ((Byte(bytes, 10) & 7) + 1);
  int images = 0;
  milliseconds length{0};
  milliseconds delay{0};  // of the next image
  // Without the looping extension a GIF plays once; with it, once more than
  // its count says, or for ever for a count of 0.
  std::uint32_t plays = 1;
  while (at < bytes.size()) {
    const std::uint32_t block = Byte(bytes, at++);
    if (block == 0x3B) break;  // the trailer
    if (block == 0x21 && at < bytes.size()) {
      const std::uint32_t label = Byte(bytes, at++);
      if (label == 0xF9 && at + 4 < bytes.size())  // graphic control: the delay
        delay = milliseconds(10 * LittleEndian(bytes, at + 2, 2));
      if (label == 0xFF && at + 16 < bytes.size() && bytes.substr(at + 1, 11) == "NETSCAPE2.0" &&
          Byte(bytes, at + 12) >= 3 && Byte(bytes, at + 13) == 1) {
        const std::uint32_t count = LittleEndian(bytes, at + 14, 2);
        plays = count == 0 ? 0 : count + 1;
      }
      if (!SkipSubBlocks(bytes, at)) break;
    } else if (block == 0x2C) {  // an image: descriptor, colour table, data
      ++images;
      length += Shown(delay);
      delay = milliseconds(0);
      if (at + 9 > bytes.size()) break;
      const std::uint32_t flags = Byte(bytes, at + 8);
      at += 9;
      if (flags & 0x80) at += 3u << ((flags & 7) + 1);
      ++at;  // the LZW code size
      if (!SkipSubBlocks(bytes, at)) break;
    } else {
      break;
    }
  }
  return Played(images, length, plays);
}

TImageAnimation PngAnimation(std::string_view bytes) {
  // An animation control chunk before the image data; a frame control chunk
  // before each image.
  bool animated = false;
  std::uint32_t plays = 1;
  int images = 0;
  milliseconds length{0};
  for (std::size_t at = 8; at + 8 <= bytes.size();) {
    const std::uint32_t size = BigEndian(bytes, at, 4);
    const std::string_view type = bytes.substr(at + 4, 4);
    const std::size_t data = at + 8;
    if (type == "IDAT" && !animated) return {};
    if (type == "IEND") break;
    if (type == "acTL" && data + 8 <= bytes.size()) {
      animated = true;
      plays = BigEndian(bytes, data + 4, 4);
    } else if (type == "fcTL" && data + 26 <= bytes.size()) {
      ++images;
      const std::uint32_t numerator = BigEndian(bytes, data + 20, 2);
      std::uint32_t denominator = BigEndian(bytes, data + 22, 2);
      if (denominator == 0) denominator = 100;
      length += Shown(milliseconds(1000 * numerator / denominator));
    }
    at = data + std::size_t{size} + 4;
  }
  return animated ? Played(images, length, plays) : TImageAnimation{};
}

TImageAnimation WebpAnimation(std::string_view bytes) {
  // RIFF chunks after "RIFF", the size and "WEBP": the animation's loop
  // count, then a chunk for each image with its duration.
  bool animated = false;
  std::uint32_t plays = 1;
  int images = 0;
  milliseconds length{0};
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string_view type = bytes.substr(at, 4);
    const std::uint32_t size = LittleEndian(bytes, at + 4, 4);
    const std::size_t data = at + 8;
    if (type == "VP8X" && data < bytes.size()) animated = (Byte(bytes, data) & 0x02) != 0;
    if (type == "ANIM" && data + 6 <= bytes.size()) {
      animated = true;
      plays = LittleEndian(bytes, data + 4, 2);
    }
    if (type == "ANMF" && data + 15 <= bytes.size()) {
      ++images;
      length += Shown(milliseconds(LittleEndian(bytes, data + 12, 3)));
    }
    at = data + std::size_t{size} + (size & 1);
  }
  if (!animated) return {};
  // The flag alone, with its images cut off: an animation all the same.
  if (images < 2) return {TImageAnimation::TKind::Endless, length};
  return Played(images, length, plays);
}

}  // namespace

TImageAnimation ImageAnimation(std::string_view bytes) {
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return GifAnimation(bytes);
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return PngAnimation(bytes);
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return WebpAnimation(bytes);
  return {};
}

}  // namespace vornesk
