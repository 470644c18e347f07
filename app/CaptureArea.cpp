#include "app/CaptureArea.h"

#include <algorithm>
#include <cmath>

#include "app/Capture.h"
#include "app/Unit1.h"
#include "browser/ElementBox.h"
#include "platform/Exceptions.h"

namespace vornesk {

int FrameAt(double scale) {
  return static_cast<int>(std::lround(kFrame * scale));
}

std::int64_t ScaledSize(std::int64_t size, double scale) {
  return std::llround(static_cast<double>(size) * scale);
}

namespace {

// The image of `width` x `height` CSS pixels whose top-left corner is at
// (left, top) of the document, framed.
TCaptureArea FramedArea(double left, double top, std::int64_t width, std::int64_t height,
                        double scale) {
  const std::int64_t imageWidth = ScaledSize(width, scale);
  const std::int64_t imageHeight = ScaledSize(height, scale);
  CheckImageSize(imageWidth, imageHeight);
  const int frame = FrameAt(scale);
  return {{left - frame / scale, top - frame / scale, static_cast<int>(imageWidth) + 2 * frame,
           static_cast<int>(imageHeight) + 2 * frame},
          frame};
}

}  // namespace

TCaptureArea ViewportArea(int width, int height, double scale) {
  return FramedArea(kFrame, kFrame, width, height, scale);
}

void FindCaptureArea(TPage& WB, const TAreaRequest& request, std::chrono::milliseconds limit,
                     std::function<void(const TCaptureArea&)> done,
                     std::function<void(std::exception_ptr)> failed) {
  const double scale = WB.Scale();
  auto attempt = [failed](auto&& work) {
    try {
      work();
    } catch (...) {
      failed(std::current_exception());
    }
  };
  if (request.selector) {
    const std::string selector = *request.selector;
    WB.Evaluate(ElementBoxScript(selector), limit,
                [selector, scale, done, failed, attempt](const TEvaluation& found) {
                  attempt([&] {
                    if (!found.ok) throw Exception(found.error);
                    const std::optional<TElementBox> box = ElementBoxFrom(found.value);
                    if (!box) throw Exception("No element matches " + selector);
                    const TCaptureArea area =
                        FramedArea(box->left, box->top, box->width, box->height, scale);
                    done(area);
                  });
                });
    return;
  }
  if (!request.fullPage) {
    attempt([&] { done(ViewportArea(request.width, request.height, scale)); });
    return;
  }
  WB.Evaluate(
      kPageHeightScript, limit,
      [&WB, request, scale, done, failed, attempt](const TEvaluation& measured) {
        attempt([&] {
          if (!measured.ok) throw Exception(measured.error);
          // The viewport grows to the page's height; the frame stays
          // inside it, as it does for the viewport's own capture.
          const int viewportHeight = request.height + 2 * kFrame;
          const auto pageHeight = static_cast<std::int64_t>(
              std::ceil(std::min(measured.value.value("value").toDouble(), 1e12)));
          const std::int64_t fullHeight = std::max<std::int64_t>(viewportHeight, pageHeight);
          const TCaptureArea area =
              FramedArea(kFrame, kFrame, request.width, fullHeight - 2 * kFrame, scale);
          if (fullHeight == viewportHeight) return done(area);
          WB.Resize(
              WB.Width(), static_cast<int>(fullHeight), [done, area] { done(area); }, failed);
        });
      });
}

}  // namespace vornesk
