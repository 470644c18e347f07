#include "browser/ElementBox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

namespace vornesk {

std::string ElementBoxScript(const std::string& selector) {
  // Encoding the selector as a one-element JSON array and stripping the brackets yields a quoted,
  // escaped JavaScript string. For example, div.a becomes ["div.a"], then "div.a".
  const QString quoted = QString::fromUtf8(
      QJsonDocument(QJsonArray{QString::fromStdString(selector)}).toJson(QJsonDocument::Compact));
  return "(() => { const e = document.querySelector(" +
         quoted.mid(1, quoted.size() - 2).toStdString() +
         ");\n"
         "  if (!e) return null;\n"
         "  e.scrollIntoView({block: 'nearest', inline: 'nearest'});\n"
         "  const r = e.getBoundingClientRect();\n"
         "  return {left: r.left, top: r.top, width: r.width, height: r.height}; })()";
}

std::optional<TBox> ElementBoxFrom(const QJsonObject& result, const TPageView& view) {
  const QJsonObject box = result.value("value").toObject();
  // A script result of null (no element matched) reads as an empty object here, which gives none.
  if (box.isEmpty()) return std::nullopt;
  // The view's rectangle moves into the document by the scroll position.
  return TBox{box.value("left").toDouble() + view.scrollX,
              box.value("top").toDouble() + view.scrollY, box.value("width").toDouble(),
              box.value("height").toDouble()};
}

}  // namespace vornesk
