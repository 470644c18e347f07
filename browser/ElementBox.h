// Where the element of `--selector` is: the border box of the first element
// a selector matches, scrolled into view.
#pragma once

#include <QJsonObject>
#include <optional>
#include <string>

#include "browser/CaptureGeometry.h"

namespace vornesk {

// An expression that scrolls the first element matching `selector` into view
// and gives its border box relative to the view (CSS pixels, fractional as
// the page has them), or null when nothing matches. A malformed selector
// throws in the page.
std::string ElementBoxScript(const std::string& selector);

// The box in the document, from the script's result (a RemoteObject by
// value) and the view it was measured in; none when nothing matched.
std::optional<TBox> ElementBoxFrom(const QJsonObject& result, const TPageView& view);

}  // namespace vornesk
