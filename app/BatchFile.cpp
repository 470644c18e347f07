/*
 * Reads a batch list's text from a file or from standard input, splits each line into shell-like
 * words, and turns each line that is neither blank nor a comment into a TBatchLine. ParseBatch
 * counts every line, skipped ones included, so errors and default output names refer to the line's
 * place in the text. Two lines that would write one file are refused, the error naming the earlier
 * line.
 */
#include "app/BatchFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>

#include "app/CommandLine.h"
#include "app/Options.h"
#include "platform/Exceptions.h"

namespace vornesk {

namespace {

bool IsBlank(char c) {
  // No '\n' here, since ParseBatch splits lines first; '\r' counts as blank, so the trailing '\r'
  // of a CRLF line only ends the last word.
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

[[noreturn]] void Malformed(int line, const std::string& what) {
  throw EUsageError("--batch: line " + std::to_string(line) + ": " + what);
}

// Where an output lands, so that "a.png" and "./a.png" count as one.
std::string OutputKey(const std::string& output) {
  std::error_code error;
  // On failure, such as an unreadable current directory, the path as written is used; normalizing
  // is purely lexical, so symlinks to one file are not caught.
  const std::filesystem::path absolute = std::filesystem::absolute(output, error);
  return (error ? std::filesystem::path(output) : absolute).lexically_normal().string();
}

}  // namespace

std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  std::size_t i = 0;
  // Any non-blank character starts a word, so a quoted empty word like '' is still pushed at the
  // next blank or at the end.
  while (i < line.size()) {
    const char c = line[i];
    if (IsBlank(c)) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      ++i;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      // Text between single quotes is copied with no escapes, and the word goes on after the
      // quote: a'b c'd gives the one word "ab cd".
      const std::size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) throw EUsageError("a single quote is not closed");
      word.append(line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= line.size()) throw EUsageError("a double quote is not closed");
        const char q = line[i];
        if (q == '"') break;
        if (q == '\\' && i + 1 < line.size()) {
          const char next = line[i + 1];
          if (next == '"' || next == '\\' || next == '$' || next == '`') {
            word += next;
            ++i;
            continue;
          }
        }
        word += q;
      }
      // Steps over the closing double quote; the word may continue after it.
      ++i;
    } else if (c == '\\') {
      // A backslash at the very end continues nothing: it stands for itself.
      if (i + 1 < line.size()) {
        word += line[i + 1];
        i += 2;
      } else {
        word += c;
        ++i;
      }
    } else {
      word += c;
      ++i;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::string NumberedOutput(int line) {
  char name[32];
  std::snprintf(name, sizeof name, "out-%04d.png", line);
  return name;
}

std::vector<TBatchLine> ParseBatch(std::string_view text) {
  std::vector<TBatchLine> lines;
  std::map<std::string, int> outputs;  // where each output lands -> its line
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    // A last line without '\n' is still read; text ending in '\n' yields no extra empty line,
    // since the loop stops once text is empty.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;

    std::size_t first = 0;
    while (first < raw.size() && IsBlank(raw[first])) ++first;
    // Only a '#' in first place makes a comment; one later on is part of a word.
    if (first == raw.size() || raw[first] == '#') continue;

    std::vector<std::string> words;
    try {
      words = SplitWords(raw);
    } catch (const EUsageError& error) {
      Malformed(number, error.Message());
    }
    // The single capture's rules: empty words dropped, the number rule for
    // the sizes, the default name when there is no output.
    const TParams params(std::move(words));
    if (params.ParamCount() == 0) Malformed(number, "an address is expected");
    TBatchLine line;
    line.line = number;
    line.url = params.ParamStr(1);
    line.width = StrToIntDef(params.ParamStr(2), kDefaultWidth);
    line.height = StrToIntDef(params.ParamStr(3), kDefaultHeight);
    line.output = params.ParamStr(4);
    if (line.output == "-")
      Malformed(number, "standard output carries the results; an image cannot be written there");
    if (line.output.empty()) line.output = NumberedOutput(number);
    // emplace leaves the first entry in place, so earlier->second is the line that claimed the
    // output first.
    const auto [earlier, added] = outputs.emplace(OutputKey(line.output), number);
    if (!added)
      Malformed(number, "the output \"" + line.output + "\" is already written by line " +
                            std::to_string(earlier->second));
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string ReadBatchText(const std::string& source) {
  const bool standardInput = source == "-";
  const int fd = standardInput ? STDIN_FILENO : open(source.c_str(), O_RDONLY | O_CLOEXEC);
  const auto unreadable = [&source](int error) {
    throw EUsageError("cannot read \"" + source + "\" for --batch: " + SysErrorMessage(error));
  };
  if (fd < 0) unreadable(errno);
  std::string text;
  char buffer[65536];
  int error = 0;
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried; any other error ends the loop, and the descriptor
    // is closed before throwing.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) error = errno;
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  // Standard input stays open: it was not opened here.
  if (!standardInput) close(fd);
  if (error != 0) unreadable(error);
  return text;
}

}  // namespace vornesk
