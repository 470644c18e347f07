// How far a batch has come, on a terminal's standard error: one line that
// redraws itself within the terminal's width, other messages written above
// it, and at the end one summary line in its place. Nothing when standard
// error is not a terminal (or with --quiet): the messages alone.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vornesk {

struct TTally {
  int written = 0;
  int failed = 0;
  int skipped = 0;
  std::optional<int> total;  // once the list has ended
  int Done() const { return written + failed + skipped; }
};

// "998 written, 2 failed, 0 skipped in 3 min 12 s".
std::string SummaryText(const TTally& tally, std::chrono::milliseconds elapsed);

// The bar for `tally` in at most `width` columns (at least a count, however
// narrow): "[#####.....] 12/40, 1 failed", or "12 done, 1 failed" while the
// total is not known.
std::string ProgressText(const TTally& tally, int width);

class TProgress {
 public:
  // `shown`: standard error is a terminal, and progress is wanted.
  explicit TProgress(bool shown);

  // A line of standard error, without "vornesk: " and the line end.
  void Message(const std::string& text);
  void Update(const TTally& tally);
  // Erases the bar and writes the summary in its place.
  void Finish(const TTally& tally);
  // Erases the bar.
  void Clear();

 private:
  void Draw();

  bool shown_;
  bool drawn_ = false;
  TTally tally_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace vornesk
