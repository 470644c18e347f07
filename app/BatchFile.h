// The list of a batch run: one `URL [WIDTH HEIGHT [OUTPUT]]` a line, split
// as a shell splits words and read by the rules of the single capture. The
// whole list is read and checked before anything is captured.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vornesk {

struct TBatchLine {
  int line = 0;     // counted from 1 in the list
  std::string url;  // as written
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::string output;  // as written, or made from the line number
};

// Splits a line into words as a POSIX shell would, without any expansion:
// blanks separate words; '...' keeps everything literally; "..." keeps
// everything but a backslash before " \ $ ` or a line end; outside quotes a
// backslash keeps the next character. Quoted empty words are kept. Throws
// EUsageError for a quote that is not closed.
std::vector<std::string> SplitWords(std::string_view line);

// The output of a line that names none: out-0001.png for line 1.
std::string NumberedOutput(int line);

// Reads the list. Blank lines and lines whose first non-blank character is
// "#" are skipped. Throws EUsageError ("line N: ...") for a line that cannot
// be read, a line without an address, an output of "-", or an output that an
// earlier line already writes.
std::vector<TBatchLine> ParseBatch(std::string_view text);

// The list's text from a file, or from standard input for "-". Throws
// EUsageError when it cannot be read.
std::string ReadBatchText(const std::string& source);

}  // namespace vornesk
