// Where things are in the document: the border box of the first element a
// selector matches, and the height of the whole page.
#pragma once

#include <QJsonObject>
#include <optional>
#include <string>

namespace vornesk {

// A rectangle in CSS pixels of the document, rounded out to whole pixels.
struct TElementBox {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// An expression that scrolls the first element matching `selector` into view
// and gives its border box in document coordinates, or null when nothing
// matches. A malformed selector throws in the page.
std::string ElementBoxScript(const std::string& selector);

// The box from the script's result (a RemoteObject by value); none when
// nothing matched.
std::optional<TElementBox> ElementBoxFrom(const QJsonObject& result);

// An expression giving the document's full scroll height in CSS pixels.
constexpr const char* kPageHeightScript =
    "Math.max(document.documentElement.scrollHeight,"
    " document.body ? document.body.scrollHeight : 0)";

}  // namespace vornesk
