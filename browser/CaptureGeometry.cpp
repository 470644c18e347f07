#include "browser/CaptureGeometry.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/Exceptions.h"

namespace vornesk {

void CheckImageSize(std::int64_t width, std::int64_t height) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (width < 0 || height < 0)
    throw EOutOfResources("Invalid image size " + size + ": width and height cannot be negative");
  if (width > kLargestImage || height > kLargestImage)
    throw EOutOfResources("Image size " + size + " is too large: the largest is " +
                          std::to_string(kLargestImage) + " x " + std::to_string(kLargestImage) +
                          " pixels");
}

std::int64_t ScaledSize(std::int64_t cssLength, double scale) {
  return std::llround(static_cast<double>(cssLength) * scale);
}

namespace {

// Whether `area` shows more than the view: the engine then renders beyond
// the viewport, which costs a pass of its own.
bool BeyondView(const TDrawArea& area, const TPageView& view, double scale) {
  const double pixels = scale * area.zoom;  // image pixels per document pixel
  return area.left < view.scrollX || area.top < view.scrollY ||
         area.left + area.width / pixels > view.scrollX + view.viewWidth ||
         area.top + area.height / pixels > view.scrollY + view.viewHeight;
}

}  // namespace

TDrawArea ViewArea(const TPageView& view, int width, int height, double scale) {
  const std::int64_t imageWidth = ScaledSize(width, scale);
  const std::int64_t imageHeight = ScaledSize(height, scale);
  CheckImageSize(imageWidth, imageHeight);
  return {view.scrollX, view.scrollY, static_cast<int>(imageWidth), static_cast<int>(imageHeight),
          false,        view.zoom};
}

TPageArea WholePageArea(const TPageView& view, int width, int height, double scale,
                        std::int64_t largest) {
  // A document of a billion pixels is as cut as one of a hundred thousand.
  // Its height in image pixels: the view's own scale (a phone's, zoomed out)
  // shrinks it as it shrinks the width.
  const double zoom = view.zoom > 0 ? view.zoom : 1;
  const double documentHeight = std::ceil(std::clamp(view.documentHeight, 0.0, 1e9));
  const double cssHeight = std::max(height / zoom, documentHeight);
  const std::int64_t imageWidth = ScaledSize(width, scale);
  std::int64_t imageHeight = std::llround(cssHeight * zoom * scale);
  const bool cut = imageHeight > largest;
  if (cut) imageHeight = largest;
  CheckImageSize(imageWidth, imageHeight);
  TPageArea page{{0, 0, static_cast<int>(imageWidth), static_cast<int>(imageHeight), false, zoom},
                 cut};
  page.area.beyondViewport = BeyondView(page.area, view, scale);
  return page;
}

std::optional<TDrawArea> ElementArea(const TBox& box, const TPageView& view, double scale) {
  if (!(box.width > 0 && box.height > 0)) return std::nullopt;
  // Only the document can be drawn: what stands left of or above its corner
  // (or past its far edges) is not there to capture.
  const double left = std::floor(std::max(box.left, 0.0));
  const double top = std::floor(std::max(box.top, 0.0));
  const double right = std::ceil(std::min(box.left + box.width, view.documentWidth));
  const double bottom = std::ceil(std::min(box.top + box.height, view.documentHeight));
  if (!(right > left && bottom > top)) return std::nullopt;
  const std::int64_t imageWidth =
      ScaledSize(static_cast<std::int64_t>(std::min(right - left, 1e9)), scale);
  const std::int64_t imageHeight =
      ScaledSize(static_cast<std::int64_t>(std::min(bottom - top, 1e9)), scale);
  CheckImageSize(imageWidth, imageHeight);
  TDrawArea area{left, top, static_cast<int>(imageWidth), static_cast<int>(imageHeight)};
  area.beyondViewport = BeyondView(area, view, scale);
  return area;
}

std::int64_t RasterWidth(const TDrawArea& area) {
  return std::int64_t{area.width} + 2 * kFrame;
}

std::int64_t RasterHeight(const TDrawArea& area) {
  return std::int64_t{area.height} + 2 * kFrame;
}

TBitmap TrimFrame(TBitmap&& raster) {
  TBitmap capture = std::move(raster);
  capture.Crop(kFrame, kFrame, capture.Width() - 2 * kFrame, capture.Height() - 2 * kFrame);
  return capture;
}

}  // namespace vornesk
