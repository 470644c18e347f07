#include "browser/ElementBox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

namespace vornesk {

std::string ElementBoxScript(const std::string& selector) {
  const QString quoted = QString::fromUtf8(
      QJsonDocument(QJsonArray{QString::fromStdString(selector)}).toJson(QJsonDocument::Compact));
  // The rectangle is rounded out, so that no part of the element is lost to
  // a fraction of a pixel.
  return "(() => { const e = document.querySelector(" +
         quoted.mid(1, quoted.size() - 2).toStdString() +
         ");\n"
         "  if (!e) return null;\n"
         "  e.scrollIntoView({block: 'nearest', inline: 'nearest'});\n"
         "  const r = e.getBoundingClientRect();\n"
         "  const left = Math.floor(r.left + scrollX), top = Math.floor(r.top + scrollY);\n"
         "  return {left, top, width: Math.ceil(r.right + scrollX) - left,\n"
         "          height: Math.ceil(r.bottom + scrollY) - top}; })()";
}

std::optional<TElementBox> ElementBoxFrom(const QJsonObject& result) {
  const QJsonObject box = result.value("value").toObject();
  if (box.isEmpty()) return std::nullopt;
  return TElementBox{box.value("left").toInt(), box.value("top").toInt(),
                     box.value("width").toInt(), box.value("height").toInt()};
}

}  // namespace vornesk
