#include "app/Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

namespace vornesk {

namespace {

// The terminal's width, or 80 when it does not say.
int TerminalWidth() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

std::string SummaryText(const TTally& tally, std::chrono::milliseconds elapsed) {
  const auto seconds = elapsed.count() / 1000;
  std::string time;
  if (seconds >= 3600)
    time = std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
  else if (seconds >= 60)
    time = std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
  else
    time = std::to_string(seconds) + "." + std::to_string(elapsed.count() / 100 % 10) + " s";
  return std::to_string(tally.written) + " written, " + std::to_string(tally.failed) + " failed, " +
         std::to_string(tally.skipped) + " skipped in " + time;
}

std::string ProgressText(const TTally& tally, int width) {
  std::string count = tally.total
                          ? std::to_string(tally.Done()) + "/" + std::to_string(*tally.total)
                          : std::to_string(tally.Done()) + " done";
  if (tally.failed > 0) count += ", " + std::to_string(tally.failed) + " failed";
  // The bar takes what the count leaves, less the brackets and a space; a
  // terminal too narrow for a useful bar gets the count alone, cut short.
  const int barWidth = std::min(40, width - 1 - static_cast<int>(count.size()) - 3);
  if (!tally.total || barWidth < 5)
    return count.substr(0, static_cast<std::size_t>(std::max(width - 1, 1)));
  const int filled = *tally.total > 0 ? tally.Done() * barWidth / *tally.total : barWidth;
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(barWidth - filled), '.') + "] " + count;
}

TProgress::TProgress(bool shown) : shown_(shown) {}

void TProgress::Message(const std::string& text) {
  Clear();
  std::cerr << "vornesk: " << text << std::endl;
  Draw();
}

void TProgress::Update(const TTally& tally) {
  tally_ = tally;
  Draw();
}

void TProgress::Finish(const TTally& tally) {
  if (!shown_) return;
  Clear();
  std::cerr << "vornesk: "
            << SummaryText(tally, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - started_))
            << std::endl;
}

void TProgress::Clear() {
  if (shown_ && drawn_) std::cerr << "\r\033[K" << std::flush;
  drawn_ = false;
}

void TProgress::Draw() {
  if (!shown_) return;
  // Never as wide as the terminal: a line that fills it wraps on some.
  std::cerr << "\r\033[K" << ProgressText(tally_, TerminalWidth()) << std::flush;
  drawn_ = true;
}

}  // namespace vornesk
