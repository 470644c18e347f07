/*
 * Turns each raw line of a batch list into a verdict. Read skips blank lines, comment lines and
 * other shards' lines, then SplitWords breaks the text into shell-style words and ReadWords reads
 * them by the single capture's option, size and output rules. When a line gives no output,
 * TemplateOutput and Slug name its image. OutputKey normalises each output so that the list's map
 * can refuse a second line writing the same file. Read must be called in list order, since the
 * shard count and the output map build up line by line.
 */
#include "app/BatchList.h"

#include <QString>
#include <QUrl>
#include <cstdio>
#include <filesystem>
#include <map>

#include "app/CommandLine.h"
#include "app/LineOptions.h"
#include "app/OptionRules.h"
#include "app/Options.h"
#include "app/Output.h"
#include "app/PageOptions.h"
#include "browser/Address.h"
#include "browser/CaptureGeometry.h"
#include "platform/Exceptions.h"

namespace vornesk {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// An address made safe as a file name: its scheme dropped, every run of
// other characters than letters, digits, ".", "_" and "-" a single "-", at
// most 100 bytes.
std::string Slug(const std::string& url) {
  std::string rest = url;
  if (const auto scheme = rest.find("://"); scheme != std::string::npos) rest.erase(0, scheme + 3);
  std::string slug;
  for (const char c : rest) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    // A dropped character adds a "-" only after a kept one, so a leading run adds nothing and a
    // run of any length collapses to one dash.
    if (kept)
      slug += c;
    else if (!slug.empty() && slug.back() != '-')
      slug += '-';
    if (slug.size() == 100) break;
  }
  while (!slug.empty() && (slug.back() == '-' || slug.back() == '.')) slug.pop_back();
  // Never a hidden file, nor "." or "..".
  while (!slug.empty() && slug.front() == '.') slug.erase(0, 1);
  return slug.empty() ? "page" : slug;
}

// Where an output lands, so that "a.png" and "./a.png" count as one.
std::string OutputKey(const std::string& output) {
  std::error_code error;
  // If the path cannot be made absolute, the path as given is normalised instead, so every output
  // still gets a key.
  const std::filesystem::path absolute = std::filesystem::absolute(output, error);
  return (error ? std::filesystem::path(output) : absolute).lexically_normal().string();
}

}  // namespace

std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  std::size_t i = 0;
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
    // Opening a quote marks a word even when nothing is added, which is how '' or "" yield an
    // empty word.
    if (c == '\'') {
      const std::size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) throw EUsageError("a single quote is not closed");
      word.append(line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= line.size()) throw EUsageError("a double quote is not closed");
        const char q = line[i];
        if (q == '"') break;
        // Only before these four characters does a backslash vanish; before anything else, as in
        // "a\b", both characters stay.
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

std::string TemplateOutput(const std::string& pattern, int line, const std::string& url,
                           std::int32_t width, std::int32_t height) {
  const QUrl address(QString::fromStdString(FixUpAddress(url)));
  std::string result;
  // Text outside braces is copied and each {field} is replaced; an unknown field adds nothing, so
  // "{x}a.png" gives "a.png".
  for (std::size_t at = 0; at < pattern.size();) {
    if (pattern[at] != '{') {
      result += pattern[at++];
      continue;
    }
    const std::size_t close = pattern.find('}', at);
    const std::string field = pattern.substr(at + 1, close - at - 1);
    at = close + 1;
    if (field == "n") {
      char number[16];
      std::snprintf(number, sizeof number, "%04d", line);
      result += number;
    } else if (field == "host") {
      // The host comes from the fixed-up address, while {slug} uses the address as written; an
      // address with no host gives "local".
      const std::string host = address.host().toStdString();
      result += host.empty() ? "local" : host;
    } else if (field == "slug") {
      result += Slug(url);
    } else if (field == "width") {
      result += std::to_string(width);
    } else if (field == "height") {
      result += std::to_string(height);
    }
  }
  return result;
}

TLineVerdict TBatchList::Read(const TListLine& raw) {
  TLineVerdict verdict;
  verdict.line.line = raw.number;
  if (raw.Failed()) {
    verdict.kind = TLineVerdict::TKind::Fail;
    verdict.error = raw.error;
    return verdict;
  }
  std::size_t first = 0;
  while (first < raw.text.size() && IsBlank(raw.text[first])) ++first;
  // Leading blanks are skipped before the check, so an indented "#" still marks a comment; such
  // lines keep the default Skip and are not numbered.
  if (first == raw.text.size() || raw.text[first] == '#') return verdict;
  // Numbered for the shard before anything is read of it, so that every
  // machine numbers the lines alike.
  ++numbered_;
  if (run_.shard && (numbered_ - 1) % run_.shard->count != run_.shard->index - 1) return verdict;
  try {
    // An unclosed quote, or anything else the reading raises as an Exception, becomes this line's
    // failure rather than ending the run.
    return ReadWords(raw.number, SplitWords(raw.text));
  } catch (const Exception& error) {
    verdict.kind = TLineVerdict::TKind::Fail;
    verdict.error = error.Message();
    return verdict;
  }
}

TLineVerdict TBatchList::ReadWords(int number, std::vector<std::string> words) {
  TLineVerdict verdict;
  TBatchLine& line = verdict.line;
  line.line = number;
  const auto fail = [&verdict](const std::string& error) {
    verdict.kind = TLineVerdict::TKind::Fail;
    verdict.error = error;
    return verdict;
  };
  // Empty words, quoted ones included, are dropped before the options are read.
  std::erase_if(words, [](const std::string& word) { return word.empty(); });
  if (words.empty()) return fail("an address is expected");
  std::vector<std::string> positional;
  // The line's options go on top of the run's, by the grammar of the
  // command line.
  line.options = LineOptions(run_, words, positional);
  // The single capture's rules: the number rule for the sizes, the default
  // name when there is no output.
  const TParams& params = line.options.params;
  // If no parameter is left once the options are read, the line has no address.
  if (params.ParamCount() == 0) return fail("an address is expected");
  line.url = params.ParamStr(1);
  const TRequestedSize size = RequestedSize(line.options, params);
  line.width = size.width;
  line.height = size.height;
  // The fourth parameter is the output, after the address and the two sizes; a missing one reads
  // as empty and is named by the template.
  line.output = params.ParamStr(4);
  if (line.output == "-")
    return fail("standard output carries the results; an image cannot be written there");
  if (line.output.empty())
    line.output = TemplateOutput(run_.outputTemplate.value_or("out-{n}.png"), number, line.url,
                                 line.width, line.height);
  // The key is claimed before the format and size checks, so a later line writing the same file
  // fails and names this line even when this line itself fails below.
  const auto [earlier, added] = outputs_.emplace(OutputKey(line.output), number);
  if (!added)
    return fail("the output \"" + line.output + "\" is already written by line " +
                std::to_string(earlier->second));
  // What the single capture refuses before it loads anything is refused
  // here before the line has a page.
  if (OutputFormat(line.options, line.output) == TImageFormat::Unsupported)
    return fail(WithoutCarriageReturns(UnsupportedFormatMessage(OutputExtension(line.output))));
  CheckContradictions(line.options, line.output);
  if (const auto warning = FormatOverrideWarning(line.options, line.output))
    line.options.warnings.push_back(*warning);
  // Both the requested size and the size after scaling are checked; whatever these raise reaches
  // Read's catch.
  CheckImageSize(line.width, line.height);
  CheckImageSize(ScaledSize(line.width, size.scale), ScaledSize(line.height, size.scale));
  std::error_code ignored;
  // If existence cannot be checked, the line is captured as usual.
  if (run_.skipExisting && std::filesystem::exists(line.output, ignored)) {
    verdict.kind = TLineVerdict::TKind::Exists;
    return verdict;
  }
  verdict.kind = TLineVerdict::TKind::Capture;
  return verdict;
}

}  // namespace vornesk
