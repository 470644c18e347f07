// The tiles cover the area exactly once, none larger than the engine draws
// reliably, and each shows the page's rectangle its device pixels stand for.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "browser/TilePlan.h"

namespace vornesk {
namespace {

struct PlanCase {
  TDrawArea area;
  double scale;
  int tiles;
  int edge;  // the full tiles' edge in device pixels
};

TEST(PlanTiles, CoverTheAreaOnceOnWholeCssPixels) {
  for (const PlanCase& c : std::vector<PlanCase>{
           {{0, 0, 20004, 304}, 1, 5, 4096},
           {{0, 0, 304, 40004}, 1, 10, 4096},
           {{0, 0, 1288, 968}, 2, 1, 4096},
           {{0, 0, 4506, 456}, 1.5, 2, 4095},  // 2730 CSS pixels a tile
           {{-0.5, 10, 9000, 10}, 3, 3, 4095},
           {{0, 0, 0, 100}, 1, 0, 4096},
       }) {
    const std::vector<TTile> tiles = PlanTiles(c.area, c.scale);
    ASSERT_EQ(tiles.size(), static_cast<std::size_t>(c.tiles)) << c.area.width;
    std::vector<int> covered(static_cast<std::size_t>(c.area.width) * c.area.height, 0);
    for (const TTile& tile : tiles) {
      EXPECT_LE(tile.width, c.edge);
      EXPECT_LE(tile.height, c.edge);
      if (tile.left + tile.width < c.area.width) {
        EXPECT_EQ(tile.width, c.edge);
        EXPECT_DOUBLE_EQ(tile.cssWidth, std::round(tile.cssWidth));
      }
      EXPECT_DOUBLE_EQ(tile.cssLeft, c.area.left + tile.left / c.scale);
      EXPECT_DOUBLE_EQ(tile.cssTop, c.area.top + tile.top / c.scale);
      EXPECT_DOUBLE_EQ(tile.cssWidth * c.scale, tile.width);
      EXPECT_DOUBLE_EQ(tile.cssHeight * c.scale, tile.height);
      for (int y = tile.top; y < tile.top + tile.height; ++y)
        for (int x = tile.left; x < tile.left + tile.width; ++x)
          ++covered[static_cast<std::size_t>(y) * c.area.width + x];
    }
    for (const int count : covered) ASSERT_EQ(count, 1);
  }
}

}  // namespace
}  // namespace vornesk
