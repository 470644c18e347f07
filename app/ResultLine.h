// The result of one capture as a script reads it: one JSON object on one
// line, always valid UTF-8 (bytes of an address or a name that are not UTF-8
// become U+FFFD; the file keeps its real name). Fields are added, never
// changed: scripts read these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vornesk {

struct TResult {
  int line = 1;               // in the list; 1 for a single capture
  std::string url;            // as given
  std::string finalUrl;       // after redirects; null when empty
  std::optional<int> status;  // of the document over HTTP
  std::string output;
  std::string format;        // png, jpg, bmp, webp; null when empty
  std::optional<int> width;  // of the image
  std::optional<int> height;
  std::optional<std::uint64_t> bytes;  // written
  std::int64_t ms = 0;                 // the line's wall time
  bool ok = false;
  bool skipped = false;   // its file was there already
  bool timedOut = false;  // the load limit was reached
  std::vector<std::string> warnings;
  std::string error;                                // when not ok
  std::optional<std::vector<std::string>> console;  // with --log-console
};

// The object, without a line end.
std::string ResultJson(const TResult& result);

}  // namespace vornesk
