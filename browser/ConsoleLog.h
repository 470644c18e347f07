// The page's console messages and uncaught errors as lines of text for the
// user: one line each, control characters escaped, each bounded in length,
// and at most so many a page, with a count of the rest.
#pragma once

#include <QJsonObject>
#include <QString>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vornesk {

class TConsoleLog {
 public:
  // Bytes of one line's text, and lines kept for a page: a page that logs
  // without end is reported within these. Uncaught errors have a bound of
  // their own, so that messages logged before one do not crowd it out.
  static constexpr std::size_t kLongestLine = 1000;
  static constexpr std::size_t kMostLines = 100;
  static constexpr std::size_t kMostErrors = 20;

  // Takes the page's events; for a console message or an uncaught error
  // within the bounds, returns its line (without "console: ").
  std::optional<std::string> OnEvent(const QString& method, const QJsonObject& params);

  const std::vector<std::string>& Lines() const { return lines_; }
  // Messages past the bound, not kept.
  std::size_t Dropped() const { return dropped_; }
  // "N more console messages were dropped", or empty when none were.
  std::string DroppedNote() const;

 private:
  std::vector<std::string> lines_;
  std::size_t messages_ = 0;  // console messages kept
  std::size_t errors_ = 0;    // uncaught errors kept
  std::size_t dropped_ = 0;
};

// `text` on one line of at most `longest` bytes: line breaks, tabs and other
// control characters escaped, a cut never inside a UTF-8 sequence, marked
// with "...".
std::string OneLine(const std::string& text, std::size_t longest);

}  // namespace vornesk
