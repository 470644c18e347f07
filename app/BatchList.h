// The list of a batch run, read a line at a time as it arrives: one
// `[OPTIONS] URL [WIDTH HEIGHT [OUTPUT]]` a line, split as a shell splits
// words and read by the rules of the single capture. A streamed list cannot
// be checked whole before it starts, so a line that cannot be captured is a
// failed line of its own, naming why, and the run goes on.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/ListReader.h"
#include "app/Options.h"

namespace vornesk {

struct TBatchLine {
  int line = 0;     // counted from 1 in the list, every line of it
  std::string url;  // as written
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::string output;  // as written, or made by the output template
  TOptions options;    // the run's, with the line's own on top
};

// What becomes of one line of the list.
struct TLineVerdict {
  enum class TKind {
    Skip,     // blank, a comment, or another shard's
    Capture,  // `line` is to be captured
    Exists,   // its output is there already (--skip-existing)
    Fail,     // it cannot be captured: `error` says why
  };
  TKind kind = TKind::Skip;
  TBatchLine line;  // as far as it could be read
  std::string error;
};

// Splits a line into words as a POSIX shell would, without any expansion:
// blanks separate words; '...' keeps everything literally; "..." keeps
// everything but a backslash before " \ $ ` or a line end; outside quotes a
// backslash keeps the next character. Quoted empty words are kept. Throws
// EUsageError for a quote that is not closed.
std::vector<std::string> SplitWords(std::string_view line);

// The name of a line's image made from `pattern` (--output-template): {n} the
// line's number in at least 4 digits, {host} the address's host, {slug} the
// address made safe as a file name (at most 100 bytes), {width} and
// {height}.
std::string TemplateOutput(const std::string& pattern, int line, const std::string& url,
                           std::int32_t width, std::int32_t height);

// The list's lines, read in order: the run's options, the shard it takes
// (blank and comment lines are not numbered for it), the output template,
// and the outputs already given, so that no two lines write one file.
class TBatchList {
 public:
  explicit TBatchList(const TOptions& run) : run_(run) {}

  TLineVerdict Read(const TListLine& line);

 private:
  TLineVerdict ReadWords(int number, std::vector<std::string> words);

  const TOptions& run_;
  int numbered_ = 0;                    // lines to capture so far, for the shard
  std::map<std::string, int> outputs_;  // where each output lands -> its line
};

}  // namespace vornesk
