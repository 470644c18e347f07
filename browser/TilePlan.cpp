#include "browser/TilePlan.h"

#include <algorithm>
#include <cmath>

namespace vornesk {

namespace {

// The largest edge up to `tileSize` device pixels that is a whole number of
// CSS pixels at `scale`; `tileSize` itself when there is none worth having.
int AlignedTileSize(double scale, int tileSize) {
  for (int size = tileSize; size >= tileSize / 2; --size) {
    const double css = size / scale;
    if (std::abs(css - std::round(css)) < 1e-9) return size;
  }
  return tileSize;
}

}  // namespace

std::vector<TTile> PlanTiles(const TDrawArea& area, double scale, int tileSize) {
  std::vector<TTile> tiles;
  const int size = AlignedTileSize(scale, tileSize);
  for (int top = 0; top < area.height; top += size)
    for (int left = 0; left < area.width; left += size) {
      TTile tile;
      tile.left = left;
      tile.top = top;
      tile.width = std::min(size, area.width - left);
      tile.height = std::min(size, area.height - top);
      tile.cssLeft = area.left + left / scale;
      tile.cssTop = area.top + top / scale;
      tile.cssWidth = tile.width / scale;
      tile.cssHeight = tile.height / scale;
      tiles.push_back(tile);
    }
  return tiles;
}

}  // namespace vornesk
