/*
 * Works out the rectangle to draw. FindCaptureArea reads the page's view and derives either the
 * visible area or the whole page, cut to the largest side. With a selector it hands off to
 * FindElement, which runs a script that boxes the matching element, then reads the view again to
 * place that box. Every result goes to done or, through Attempt, to failed.
 */
#include "app/CaptureArea.h"

#include "browser/ElementBox.h"
#include "platform/Exceptions.h"

namespace vornesk {

namespace {

using TFailed = std::function<void(std::exception_ptr)>;

// Runs `work`, handing what it raises to `failed`.
template <class Work>
void Attempt(const TFailed& failed, Work&& work) {
  try {
    work();
  } catch (...) {
    failed(std::current_exception());
  }
}

void FindElement(TPage& WB, const std::string& selector, std::chrono::milliseconds limit,
                 std::function<void(const TDrawArea&)> done, TFailed failed) {
  WB.Evaluate(
      ElementBoxScript(selector), limit, [&WB, selector, done, failed](const TReply& found) {
        // A script error, such as a malformed selector, fails with the page's own message.
        if (!found.Ok()) return failed(std::make_exception_ptr(Exception(found.error)));
        // An empty value object is how the script reports that nothing matched.
        if (found.result.value("value").toObject().isEmpty())
          return failed(std::make_exception_ptr(Exception("No element matches " + selector)));
        // Measured in the view the element was scrolled into.
        WB.ReadView(
            [&WB, selector, value = found.result, done, failed](const TPageView& view) {
              Attempt(failed, [&] {
                const TBox box = *ElementBoxFrom(value, view);
                // Written as a negation, so a zero or negative side fails.
                if (!(box.width > 0 && box.height > 0))
                  throw Exception("The element matching " + selector + " has no size to capture");
                const std::optional<TDrawArea> area = ElementArea(box, view, WB.Scale());
                if (!area)
                  throw Exception("The element matching " + selector + " lies outside the page");
                done(*area);
              });
            },
            failed);
      });
}

}  // namespace

void FindCaptureArea(TPage& WB, const TAreaRequest& request, std::chrono::milliseconds limit,
                     std::function<void(const TDrawArea&)> done, TFailed failed) {
  // A selector takes precedence: fullPage is not looked at when one is given.
  if (request.selector) return FindElement(WB, *request.selector, limit, done, failed);
  WB.ReadView(
      [&WB, request, done, failed](const TPageView& view) {
        Attempt(failed, [&] {
          if (!request.fullPage) return done(ViewArea(view, WB.Width(), WB.Height(), WB.Scale()));
          const TPageArea page =
              WholePageArea(view, WB.Width(), WB.Height(), WB.Scale(), request.largestSide);
          // The warning is sent only when the page has a listener; the cut area is captured either
          // way.
          if (page.cut && WB.OnWarning)
            WB.OnWarning("the whole page would be " +
                         std::to_string(ScaledSize(static_cast<std::int64_t>(view.documentHeight),
                                                   WB.Scale())) +
                         " pixels tall, more than the largest image; capturing its top " +
                         std::to_string(request.largestSide) + " pixels");
          done(page.area);
        });
      },
      failed);
}

}  // namespace vornesk
