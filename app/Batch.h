// Many captures in one run: the lines of a batch list, taken as they arrive,
// spread over pages of one browser, or over a pool of browsers elsewhere, a
// fixed number at a time. Each line is one capture run on a page in a
// browser context of its own; one line's failure is that line's alone, and a
// line whose browser goes away under it is done again elsewhere.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/BackgroundWriter.h"
#include "app/BatchList.h"
#include "app/CaptureRun.h"
#include "app/Endpoint.h"
#include "app/ListReader.h"
#include "app/Options.h"
#include "app/Progress.h"
#include "app/ResultLine.h"
#include "browser/Page.h"

namespace vornesk {

class TBatch {
 public:
  // Reads the list from `list` as it comes; the browsers are the options'
  // choice (a program, or a pool of endpoints).
  TBatch(TFd list, const TOptions& options, TEnvironmentVariables environment,
         TGuardian* guardian = nullptr);
  ~TBatch();

  TBatch(const TBatch&) = delete;
  TBatch& operator=(const TBatch&) = delete;

  // Each line that ends, in the order they end.
  std::function<void(const TResult&)> OnResult;
  // A line for standard error, without "vornesk: " and the line end: a
  // line's error, or a warning ("warning: ...", not with --quiet).
  std::function<void(const std::string&)> OnMessage;
  // Once: every line has ended (0 when none failed, else 1), or the run was
  // stopped (1).
  std::function<void(int exitCode)> OnFinished;

  // Starts reading the list; returns at once.
  void Start();
  // Ends the run now: the lines under way are given up (their pages and
  // contexts closed, their half-written files removed), the lines that had
  // ended are reported, every browser is closed, and no result follows.
  void Stop();

  const TTally& Tally() const { return tally_; }

 private:
  // One line under way: its page and the capture run on it.
  struct TJob {
    TBatchLine line;
    // Null once the picture is drawn: the page is closed while its file is
    // written, and the browser may go without harm to the line.
    TEndpoint* endpoint = nullptr;
    std::unique_ptr<TPage> page;
    std::unique_ptr<TCaptureRun> run;
    std::chrono::steady_clock::time_point started;
    std::vector<std::string> warnings;
    std::vector<std::string> console;
    bool probed = false;  // its browser was asked whether it still answers
    int serial = 0;       // the job's own number, for what answers late
  };
  // A line to capture, and how often its browser went away under it.
  struct TPending {
    TBatchLine line;
    std::chrono::steady_clock::time_point started;
  };

  void Schedule();
  bool NextLine(TPending& next);
  TEndpoint* LeastBusy();
  void StartJob(TPending pending, TEndpoint& endpoint);
  void Drawn(TJob& job);
  void Finished(TJob& job);
  void Report(const TBatchLine& line, TResult result);
  void EndpointGone(TEndpoint& endpoint, const std::string& reason, bool started);
  TJob* Running(int serial);
  void DoAgain(TJob& job);
  std::unique_ptr<TJob> TakeJob(TJob& job);
  void Retire(std::unique_ptr<TJob> job);
  int PagesOpen() const;
  void CheckDone();
  void Warn(const std::string& text);

  TOptions options_;
  TEnvironmentVariables environment_;
  TGuardian* guardian_;
  TBatchList list_;
  std::unique_ptr<TListReader> reader_;
  bool listEnded_ = false;
  bool listFailed_ = false;     // the list could not be read to its end
  std::deque<TPending> again_;  // lines to do once more, first
  std::map<int, int> lost_;     // by line: how often its browser went away
  std::string lastLoss_;        // why a browser last went away
  std::vector<std::unique_ptr<TEndpoint>> endpoints_;
  TBackgroundWriter writer_;
  std::list<std::unique_ptr<TJob>> running_;
  int serials_ = 0;
  TTally tally_;
  bool done_ = false;
  // Lines that ended inside one of their own calls, destroyed once that
  // call has returned.
  std::vector<std::unique_ptr<TJob>> retired_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The whole batch run of the program: reads the list as it comes, runs it in
// the event loop with the results on standard output and a progress line on
// a terminal's standard error, and stops at once on SIGINT, SIGTERM, SIGHUP
// and SIGQUIT (recording the signal in `interruption`, which ends the program
// by it). Returns the exit status.
class TInterruption;
int RunBatch(const TOptions& options, const TEnvironmentVariables& environment,
             TInterruption& interruption, TGuardian* guardian = nullptr);

}  // namespace vornesk
