// Many captures in one run: the lines of a batch list spread over pages of
// one browser, or over a pool of browsers elsewhere, a fixed number at a
// time. Each page is the single capture's steps in a browser context of its
// own; one line's failure is that line's alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/BackgroundWriter.h"
#include "app/BatchFile.h"
#include "app/CaptureRun.h"
#include "app/Options.h"
#include "browser/Browser.h"
#include "browser/Page.h"

namespace vornesk {

// What became of one line.
struct TBatchResult {
  int line = 0;
  std::string url;
  std::string output;
  bool ok = false;
  std::string error;  // empty when ok
  std::int64_t ms = 0;
};

// {"line":…,"url":…,"output":…,"ok":…,"error":…,"ms":…} without the line end.
std::string ResultJson(const TBatchResult& result);

// The endpoints of a pool ("ws://…,http://host:port" split at the commas),
// or the one program (or "") of a browser started here.
std::vector<std::string> BrowserPlaces(const std::string& where);

class TBatch {
 public:
  // How often in a row a browser started here may die and be started again.
  static constexpr int kMostRestarts = 3;

  // The browser is the options' choice (BrowserChoice).
  TBatch(std::vector<TBatchLine> lines, const TOptions& options, TGuardian* guardian = nullptr);
  ~TBatch();

  TBatch(const TBatch&) = delete;
  TBatch& operator=(const TBatch&) = delete;

  // Each finished line, in the order they finish.
  std::function<void(const TBatchResult&)> OnResult;
  // A line for standard error, without "vornesk: " and the line end: a
  // line's error, or a warning ("warning: ...", not with --quiet).
  std::function<void(const std::string&)> OnMessage;
  // Once: every line has finished (0 when every image was written, else 1),
  // or the run was stopped (1).
  std::function<void(int exitCode)> OnFinished;

  // Starts the browsers and the first pages; returns at once.
  void Start();
  // Ends the run now: the writes that had ended are reported, every page
  // and browser is closed, and no result follows.
  void Stop();

  int Total() const { return total_; }
  int Finished() const { return finished_; }
  int Failed() const { return failed_; }

 private:
  struct TEndpoint {
    std::string where;
    std::unique_ptr<TBrowser> browser;
    int watch = 0;
    // A page opened ahead for the next line, while the others load.
    std::unique_ptr<TPage> spare;
    int inFlight = 0;
    int restarts = 0;  // deaths since the last capture written
    bool dropped = false;
  };
  // One line under way: its page and the capture run on it.
  struct TJob {
    TBatchLine line;
    // Null once the picture is drawn: the page is closed while its file is
    // written, and the browser may die without harm to the line.
    TEndpoint* endpoint = nullptr;
    std::unique_ptr<TPage> page;
    std::unique_ptr<TCaptureRun> run;
    std::chrono::steady_clock::time_point started;
  };

  void Launch(TEndpoint& endpoint);
  void Schedule();
  TEndpoint* LeastBusy();
  void StartJob(TBatchLine line, TEndpoint& endpoint);
  void PrepareSpare(TEndpoint& endpoint);
  void RetireSpare(TEndpoint& endpoint);
  void Drawn(TJob& job);
  int PagesOpen() const;
  void Finish(TJob& job);
  void Report(const TBatchLine& line, bool ok, const std::string& error, std::int64_t ms);
  void EndpointFailed(TEndpoint& endpoint, const std::string& reason, bool started);
  std::unique_ptr<TJob> TakeJob(TJob& job);
  void Retire(std::unique_ptr<TJob> job);
  void Retire(std::unique_ptr<TPage> page);
  void Retire(TEndpoint& endpoint);
  void CheckDone();
  void Warn(const std::string& text);

  TOptions options_;
  TGuardian* guardian_;
  std::deque<TBatchLine> queue_;
  std::map<int, int> browserDeaths_;  // by line: how often its browser died under it
  std::vector<std::unique_ptr<TEndpoint>> endpoints_;
  TBackgroundWriter writer_;
  std::list<std::unique_ptr<TJob>> running_;
  int total_ = 0;
  int finished_ = 0;
  int failed_ = 0;
  bool done_ = false;
  // Lines, pages and browsers that ended inside one of their own calls,
  // destroyed once that call has returned.
  std::vector<std::unique_ptr<TJob>> retiredJobs_;
  std::vector<std::unique_ptr<TPage>> retiredPages_;
  std::vector<std::unique_ptr<TBrowser>> retiredBrowsers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The whole batch run of the program: reads and checks the list, runs it in
// the event loop with the results on standard output and a progress bar on
// a terminal's standard error, and stops cleanly on SIGINT, SIGTERM and
// SIGHUP. Returns the exit status.
int RunBatch(const TOptions& options, TGuardian* guardian = nullptr);

}  // namespace vornesk
