// How a picture of part of the page is cut into screenshots the engine
// renders reliably: each tile a rectangle of the render raster in device
// pixels, and the page's rectangle in CSS pixels that it shows.
#pragma once

#include <vector>

namespace vornesk {

// The part of the page drawn: its top-left corner in CSS pixels of the
// document, and its size in device pixels (the raster's size).
struct TDrawArea {
  double left = 0;
  double top = 0;
  int width = 0;
  int height = 0;
};

struct TTile {
  // In the raster, device pixels.
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  // In the document, CSS pixels: the device rectangle divided by the scale.
  double cssLeft = 0;
  double cssTop = 0;
  double cssWidth = 0;
  double cssHeight = 0;
};

// The largest square the engine draws reliably in one picture: past it, the
// compositor runs out of raster memory and leaves parts of the picture
// white.
constexpr int kTileSize = 4096;

// Row by row, left to right; no tile larger than `tileSize` device pixels
// each way. At a scale whose CSS tile edges would fall between pixels, the
// tiles shrink to the largest size that keeps them on whole CSS pixels when
// there is one, so that neighbours meet without a seam.
std::vector<TTile> PlanTiles(const TDrawArea& area, double scale, int tileSize = kTileSize);

}  // namespace vornesk
