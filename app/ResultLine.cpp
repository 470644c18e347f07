/*
 * Turns a TResult into compact JSON text on one line. Helpers map each text to a JSON string, an
 * empty text or absent number to null, and a list of texts to an array, and ResultJson builds the
 * object from them.
 */
#include "app/ResultLine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vornesk {

namespace {

// Qt reads bytes that are not UTF-8 as U+FFFD.
QJsonValue Text(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QJsonValue TextOrNull(const std::string& text) {
  return text.empty() ? QJsonValue(QJsonValue::Null) : Text(text);
}

QJsonArray Texts(const std::vector<std::string>& texts) {
  QJsonArray array;
  for (const std::string& text : texts) array.append(Text(text));
  return array;
}

template <class Number>
QJsonValue NumberOrNull(const std::optional<Number>& number) {
  return number ? QJsonValue(static_cast<double>(*number)) : QJsonValue(QJsonValue::Null);
}

}  // namespace

std::string ResultJson(const TResult& result) {
  // The error is null whenever ok is set, whatever text the error field holds.
  QJsonObject object{
      {"line", result.line},
      {"url", Text(result.url)},
      {"finalUrl", TextOrNull(result.finalUrl)},
      {"status", NumberOrNull(result.status)},
      {"output", Text(result.output)},
      {"format", TextOrNull(result.format)},
      {"width", NumberOrNull(result.width)},
      {"height", NumberOrNull(result.height)},
      {"bytes", NumberOrNull(result.bytes)},
      {"ms", static_cast<double>(result.ms)},
      {"ok", result.ok},
      {"skipped", result.skipped},
      {"timedOut", result.timedOut},
      {"warnings", Texts(result.warnings)},
      {"error", result.ok ? QJsonValue(QJsonValue::Null) : Text(result.error)},
  };
  // The console key is left out entirely, rather than set to null, when no console lines were
  // kept.
  if (result.console) object.insert("console", Texts(*result.console));
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace vornesk
