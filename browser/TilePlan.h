// How a picture of part of the page is cut into screenshots the engine
// renders reliably: each tile a rectangle of the image in device pixels, and
// the document's rectangle in CSS pixels that it shows.
#pragma once

#include <vector>

#include "browser/CaptureGeometry.h"

namespace vornesk {

struct TTile {
  // In the image.
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  // In the document: the image rectangle divided by the scale.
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
