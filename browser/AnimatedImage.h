// How a picture the page loaded moves by itself: a GIF of more than one
// image, a PNG with an animation control chunk (APNG), or an animated WebP,
// and for how long it plays.
#pragma once

#include <chrono>
#include <string_view>

namespace vornesk {

struct TImageAnimation {
  enum class TKind {
    Still,    // one image, or a file that is not one of these formats
    Finite,   // plays for `length`, then stands at its last image
    Endless,  // loops for ever
  };
  TKind kind = TKind::Still;
  std::chrono::milliseconds length{0};
};

// The animation of the file in `bytes`, with each image's delay as the
// engine plays it. A file cut short is read as far as it goes.
TImageAnimation ImageAnimation(std::string_view bytes);

}  // namespace vornesk
