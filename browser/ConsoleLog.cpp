/*
 * Turns the page's console calls and uncaught exceptions into text lines. OnEvent takes only those
 * two event kinds and counts each against its own bound. It builds the text with MessageText and
 * ValueText, flattens it with OneLine, keeps it in lines_ and returns it. Events past a bound only
 * raise dropped_, which DroppedNote reports.
 */
#include "browser/ConsoleLog.h"

#include <QJsonArray>

namespace vornesk {

namespace {

// A value as the console shows it: strings as they are, other primitives
// by their value, objects by their description.
QString ValueText(const QJsonObject& remote) {
  const QString type = remote.value("type").toString();
  if (type == "undefined") return "undefined";
  if (remote.contains("unserializableValue")) return remote.value("unserializableValue").toString();
  if (remote.contains("value")) {
    const QJsonValue value = remote.value("value");
    if (value.isString()) return value.toString();
    if (value.isNull()) return "null";
    if (value.isBool()) return value.toBool() ? "true" : "false";
    // Seventeen significant digits show a double exactly as stored: 0.1 prints as
    // 0.10000000000000001.
    if (value.isDouble()) return QString::number(value.toDouble(), 'g', 17);
  }
  const QString description = remote.value("description").toString();
  return description.isEmpty() ? type : description;
}

QString MessageText(const QString& method, const QJsonObject& params) {
  if (method == "Runtime.consoleAPICalled") {
    QStringList parts;
    for (const QJsonValue& argument : params.value("args").toArray())
      parts.append(ValueText(argument.toObject()));
    const QString type = params.value("type").toString();
    const QString text = parts.join(' ');
    // Only "log" is shown bare; any other type is named first, so a warning reads "warning: text".
    return type == "log" ? text : type + ": " + text;
  }
  // Any method but consoleAPICalled is read as an exception; OnEvent passes no other.
  const QJsonObject details = params.value("exceptionDetails").toObject();
  const QJsonObject exception = details.value("exception").toObject();
  const QString what =
      exception.isEmpty() ? details.value("text").toString() : ValueText(exception);
  return "uncaught " + what;
}

}  // namespace

std::string OneLine(const std::string& text, std::size_t longest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::string piece;
    if (byte == '\n')
      piece = "\\n";
    else if (byte == '\r')
      piece = "\\r";
    else if (byte == '\t')
      piece = "\\t";
    else if (byte < 0x20 || byte == 0x7F)
      piece = std::string("\\x") + kHex[byte >> 4] + kHex[byte & 15];
    else
      piece = text.substr(i, 1);
    // The check comes before a piece is added, so an escape such as "\x1b" is never split. A line
    // of exactly `longest` bytes gets no "...", and a cut line can be up to three bytes longer
    // than `longest`.
    if (line.size() + piece.size() > longest) {
      // Never half a UTF-8 sequence.
      while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80)
        line.pop_back();
      // Once trailing continuation bytes are gone, a lead byte left without them is dropped too.
      // For "é" (C3 A9) cut after C3, C3 goes.
      if (!line.empty() && static_cast<unsigned char>(line.back()) >= 0xC0) line.pop_back();
      return line + "...";
    }
    line += piece;
  }
  return line;
}

std::optional<std::string> TConsoleLog::OnEvent(const QString& method, const QJsonObject& params) {
  if (method != "Runtime.consoleAPICalled" && method != "Runtime.exceptionThrown")
    return std::nullopt;
  // `kept` refers to one of the two counters, and the address comparison picks its bound.
  std::size_t& kept = method == "Runtime.exceptionThrown" ? errors_ : messages_;
  if (kept == (&kept == &errors_ ? kMostErrors : kMostLines)) {
    ++dropped_;
    return std::nullopt;
  }
  ++kept;
  lines_.push_back(OneLine(MessageText(method, params).toStdString(), kLongestLine));
  return lines_.back();
}

std::string TConsoleLog::DroppedNote() const {
  if (dropped_ == 0) return {};
  return std::to_string(dropped_) + " more console message" + (dropped_ == 1 ? " was" : "s were") +
         " dropped";
}

}  // namespace vornesk
