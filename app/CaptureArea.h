// What part of the page a capture shows: the view (what the viewport shows
// at its scroll position), the whole page (--full-page) or one element
// (--selector), at the page's scale.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "browser/CaptureGeometry.h"
#include "browser/Page.h"

namespace vornesk {

struct TAreaRequest {
  bool fullPage = false;
  std::optional<std::string> selector;
  // The largest side the image's format holds: a whole page is cut there.
  std::int64_t largestSide = kLargestImage;
};

// Works out the area on the page that is ready (scrolling to the element
// first) and runs `done` with it; or `failed`: no element matches, the
// element has no box on the page, a malformed selector, or an image larger
// than the largest size. A whole page taller than the largest image is cut
// there, with a warning through the page.
void FindCaptureArea(TPage& WB, const TAreaRequest& request, std::chrono::milliseconds limit,
                     std::function<void(const TDrawArea&)> done,
                     std::function<void(std::exception_ptr)> failed);

}  // namespace vornesk
