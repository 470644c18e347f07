// What part of the page a capture shows, in device pixels: the viewport, the
// whole page (--full-page) or one element (--selector), at the scale asked
// for, with the frame the capture trims.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "browser/Page.h"
#include "browser/TilePlan.h"

namespace vornesk {

// The frame trimmed off every side, in device pixels: 2 CSS pixels at
// `scale`, rounded.
int FrameAt(double scale);

// A size in CSS pixels as device pixels at `scale`, rounded.
std::int64_t ScaledSize(std::int64_t size, double scale);

struct TCaptureArea {
  TDrawArea area;  // the render raster: the image and its frame
  int frame = 0;
};

// The viewport's capture: the image is `width` x `height` CSS pixels at the
// page's scale, its frame around it.
TCaptureArea ViewportArea(int width, int height, double scale);

struct TAreaRequest {
  int width = 0;  // the image in CSS pixels, without the frame
  int height = 0;
  bool fullPage = false;
  std::optional<std::string> selector;
};

// Works out the area on the page that is ready (scrolling to the element, or
// giving the viewport the page's full height) and runs `done` with it; or
// `failed`: no element matches, a malformed selector, or an image larger than
// the largest size.
void FindCaptureArea(TPage& WB, const TAreaRequest& request, std::chrono::milliseconds limit,
                     std::function<void(const TCaptureArea&)> done,
                     std::function<void(std::exception_ptr)> failed);

}  // namespace vornesk
