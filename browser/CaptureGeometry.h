// Where a capture's pixels come from and where they go: the one place that
// converts between the spaces of a capture. Every value says its space:
//
//   document  CSS pixels from the top-left corner of the page's document;
//             what the engine's picture clips are given in.
//   view      CSS pixels of the viewport, WIDTH x HEIGHT: what the page lays
//             out in and what it shows at its scroll position.
//   image     device pixels of the written image (CSS pixels times the
//             scale), from its top-left corner.
//   raster    device pixels of the render raster: the image with a white
//             frame of kFrame pixels on every side, which the trim removes.
//
// So image pixel (x, y) is raster pixel (x + kFrame, y + kFrame), and for a
// capture of the view it is the page's pixel at view (x, y) / scale.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/Bitmap.h"

namespace vornesk {

// Raster pixels of white on every side of the image, trimmed off once the
// page is drawn.
constexpr int kFrame = 2;

// The largest image in each direction: JPEG's own bound, kept for every
// format so that one rule holds. Larger pages are drawn in tiles.
constexpr std::int64_t kLargestImage = 65500;

// Raises EOutOfResources for an image size that cannot be captured:
// negative, or more than kLargestImage pixels in a direction.
void CheckImageSize(std::int64_t width, std::int64_t height);

// A length in CSS pixels as device pixels at `scale`, rounded.
std::int64_t ScaledSize(std::int64_t cssLength, double scale);

// What the page is drawn from: the image's top-left corner in the document
// and the image's size.
struct TDrawArea {
  double left = 0;  // document
  double top = 0;   // document
  int width = 0;    // image
  int height = 0;   // image
  // The area lies (partly) outside the viewport: the engine renders beyond
  // it, keeping the viewport's size for the page's layout.
  bool beyondViewport = false;
  // The view's own scale, as the page shows it: below 1 when a phone shows
  // a page laid out wider than itself. A document CSS pixel is drawn as
  // scale x zoom image pixels.
  double zoom = 1;
};

// Where the page's viewport stands in its document, and how large the
// document is.
struct TPageView {
  double scrollX = 0;  // document: the view's top-left corner
  double scrollY = 0;
  double viewWidth = 0;  // view
  double viewHeight = 0;
  double documentWidth = 0;  // document
  double documentHeight = 0;
  double zoom = 1;  // view CSS pixels per document CSS pixel
};

// What the viewport shows at its scroll position: view (0, 0) to
// (width, height).
TDrawArea ViewArea(const TPageView& view, int width, int height, double scale);

// The whole page from its top, `width` CSS pixels wide and as tall as its
// document, but never shorter than the viewport's `height`. A page taller
// than `largest` image pixels (the largest image, or less for a format
// that holds less) is cut there, and `cut` says so.
struct TPageArea {
  TDrawArea area;
  bool cut = false;
};
TPageArea WholePageArea(const TPageView& view, int width, int height, double scale,
                        std::int64_t largest = kLargestImage);

// An element's border box in the document, fractional as the page has it.
struct TBox {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
};

// The part of `box` inside the document, rounded out to whole CSS pixels so
// that no part of the element is lost to a fraction; none when nothing of it
// is inside or it has no size.
std::optional<TDrawArea> ElementArea(const TBox& box, const TPageView& view, double scale);

// The render raster's size for `area`: the image and its frame.
std::int64_t RasterWidth(const TDrawArea& area);
std::int64_t RasterHeight(const TDrawArea& area);
// The raster position of image pixel `imageX` or `imageY`.
constexpr int RasterPosition(int imageCoordinate) {
  return imageCoordinate + kFrame;
}

// The capture bitmap: the raster without its frame, made of the raster itself
// in its own storage, so that the way to the writers holds one raster, never
// a trimmed copy beside it. Its pixel (x, y) is the raster's pixel
// (x + kFrame, y + kFrame).
TBitmap TrimFrame(TBitmap&& raster);

}  // namespace vornesk
