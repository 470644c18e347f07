#include "app/Batch.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <iostream>

#include "app/Dialogs.h"
#include "app/Output.h"
#include "app/PageOptions.h"
#include "app/Signals.h"
#include "browser/BrowserProcess.h"
#include "platform/TimeLimits.h"

namespace vornesk {

namespace {

// How a line's failure may have to do with its browser: not at all; a
// page of it that failed by itself, or the browser gone (asked at once); a
// navigation given up, which a browser that shuts down does to every page;
// or a page closed without a crash, as such a browser closes them. The last
// two are asked once the browser has had a moment to go.
enum class TBrowserPart { None, Failed, Aborted, Closed };

TBrowserPart BrowserPart(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const EPageGone&) {
    return TBrowserPart::Closed;
  } catch (const ENavigationAborted&) {
    return TBrowserPart::Aborted;
  } catch (const EBrowserError&) {
    return TBrowserPart::Failed;
  } catch (...) {
    return TBrowserPart::None;
  }
}

// What the line asks of its capture run.
TCaptureRequest LineRequest(const TBatchLine& line, TGuardian* guardian,
                            TBackgroundWriter* writer) {
  TCaptureRequest request = CaptureRequestFor(line.options, line.output);
  request.guardian = guardian;
  request.background = writer;
  return request;
}

}  // namespace

TBatch::TBatch(TFd list, const TOptions& options, TEnvironmentVariables environment,
               TGuardian* guardian)
    : options_(options),
      environment_(std::move(environment)),
      guardian_(guardian),
      list_(options_),
      writer_(options.jobs) {
  reader_ = std::make_unique<TListReader>(
      std::move(list), [this] { Schedule(); },
      [this](const std::string& error) {
        listEnded_ = true;
        tally_.total = tally_.Done() + static_cast<int>(running_.size() + again_.size());
        if (!error.empty() && OnMessage) OnMessage("--batch: the list cannot be read: " + error);
        if (!error.empty()) listFailed_ = true;
        CheckDone();
      });
  const std::string where = BrowserChoice(options_);
  for (const std::string& place :
       IsEndpoint(where) ? SplitEndpoints(where) : std::vector<std::string>{where}) {
    endpoints_.push_back(std::make_unique<TEndpoint>(place, options_, environment_, guardian_));
    TEndpoint* const endpoint = endpoints_.back().get();
    endpoint->OnGone = [this, endpoint](const std::string& reason, bool started) {
      EndpointGone(*endpoint, reason, started);
    };
  }
}

TBatch::~TBatch() {
  Stop();
}

void TBatch::Start() {
  // The browsers start when the first line comes: an empty list starts
  // none.
  Schedule();
}

TEndpoint* TBatch::LeastBusy() {
  TEndpoint* best = nullptr;
  for (const auto& endpoint : endpoints_)
    if (!endpoint->SetAside() && (best == nullptr || endpoint->inFlight < best->inFlight))
      best = endpoint.get();
  return best;
}

int TBatch::PagesOpen() const {
  int open = 0;
  for (const auto& job : running_)
    if (job->endpoint) ++open;
  return open;
}

bool TBatch::NextLine(TPending& next) {
  if (!again_.empty()) {
    next = std::move(again_.front());
    again_.pop_front();
    return true;
  }
  while (const std::optional<TListLine> raw = reader_->Take()) {
    const auto started = std::chrono::steady_clock::now();
    TLineVerdict verdict = list_.Read(*raw);
    switch (verdict.kind) {
      case TLineVerdict::TKind::Skip:
        continue;
      case TLineVerdict::TKind::Capture:
        next = {std::move(verdict.line), started};
        return true;
      case TLineVerdict::TKind::Exists: {
        TResult result;
        result.ok = true;
        result.skipped = true;
        result.format =
            std::string(FormatOptionValue(OutputFormat(verdict.line.options, verdict.line.output)));
        Report(verdict.line, std::move(result));
        continue;
      }
      case TLineVerdict::TKind::Fail: {
        TResult result;
        result.error = verdict.error;
        Report(verdict.line, std::move(result));
        continue;
      }
    }
  }
  return false;
}

void TBatch::Schedule() {
  // A line whose picture is drawn no longer holds a page; the pictures
  // waiting to be written are bounded too, for memory.
  while (!done_ && PagesOpen() < options_.jobs && writer_.Pending() <= options_.jobs) {
    TEndpoint* endpoint = LeastBusy();
    TPending next;
    if (!NextLine(next)) break;
    if (endpoint == nullptr) {
      // Why the last of them went, when one did.
      TResult result;
      result.error = lastLoss_.empty() ? "No browser is left to capture the page" : lastLoss_;
      Report(next.line, std::move(result));
      continue;
    }
    StartJob(std::move(next), *endpoint);
  }
  CheckDone();
}

void TBatch::StartJob(TPending pending, TEndpoint& endpoint) {
  running_.push_back(std::make_unique<TJob>());
  TJob& job = *running_.back();
  job.line = std::move(pending.line);
  job.endpoint = &endpoint;
  job.started = pending.started;
  job.serial = ++serials_;
  ++endpoint.inFlight;
  // What the line's own options had to say.
  for (const std::string& warning : job.line.options.warnings) {
    job.warnings.push_back(warning);
    Warn("line " + std::to_string(job.line.line) + ": " + warning);
  }
  job.page = endpoint.TakePage();
  ConfigurePage(*job.page, job.line.options);
  job.page->SetBounds(job.line.width, job.line.height);
  job.run = std::make_unique<TCaptureRun>(*job.page, LineRequest(job.line, guardian_, &writer_));
  TJob* const running = &job;
  job.run->OnWarning = [this, running](const std::string& text) {
    running->warnings.push_back(text);
    Warn("line " + std::to_string(running->line.line) + ": " + text);
  };
  if (job.line.options.logConsole)
    job.run->OnConsole = [this, running](const std::string& text) {
      running->console.push_back(text);
      if (OnMessage) OnMessage("line " + std::to_string(running->line.line) + ": console: " + text);
    };
  job.run->OnDrawn = [this, running] { Drawn(*running); };
  job.run->OnFinished = [this, running] { Finished(*running); };
  job.run->Start(job.line.url);
  // Most likely for a line like this one: its viewport is set ahead too.
  if (!listEnded_ || !again_.empty())
    endpoint.PrepareSpare(options_, job.line.width, job.line.height);
}

void TBatch::Drawn(TJob& job) {
  if (job.endpoint == nullptr) return;
  // The page has given its picture: the next line may have its place.
  --job.endpoint->inFlight;
  job.endpoint->Succeeded();
  job.endpoint = nullptr;
  job.page->Close();
  // At once: the next page's first calls go out before this picture is
  // decoded, and the browser answers them meanwhile.
  Schedule();
}

void TBatch::DoAgain(TJob& job) {
  std::unique_ptr<TJob> lost = TakeJob(job);
  if (!lost) return;
  if (lost->endpoint) {
    --lost->endpoint->inFlight;
    lost->endpoint = nullptr;
  }
  const std::string error = ExceptionText(lost->run->Outcome().error);
  TPending again{lost->line, lost->started};
  Retire(std::move(lost));
  if (++lost_[again.line.line] > 1) {
    TResult result;
    result.error = error;
    Report(again.line, std::move(result));
  } else {
    again_.push_front(std::move(again));
  }
  Schedule();
}

TBatch::TJob* TBatch::Running(int serial) {
  for (const auto& job : running_)
    if (job->serial == serial) return job.get();
  return nullptr;
}

std::unique_ptr<TBatch::TJob> TBatch::TakeJob(TJob& job) {
  const auto found = std::find_if(running_.begin(), running_.end(),
                                  [&job](const auto& running) { return running.get() == &job; });
  if (found == running_.end()) return nullptr;
  std::unique_ptr<TJob> taken = std::move(*found);
  running_.erase(found);
  return taken;
}

void TBatch::Finished(TJob& job) {
  const TCaptureOutcome& outcome = job.run->Outcome();
  // A line whose browser may have gone away under it is kept until the
  // browser says whether it still answers: if not, the line is done again
  // elsewhere with the others of that browser. A page the browser closed is
  // done again once, whatever the browser answers.
  const TBrowserPart part = outcome.end == TCaptureOutcome::TEnd::Failed
                                ? BrowserPart(outcome.error)
                                : TBrowserPart::None;
  if (part != TBrowserPart::None && job.endpoint != nullptr && !done_ && !job.probed) {
    job.probed = true;
    const auto ask = [this, part, serial = job.serial, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.expired()) return;
      TJob* const asking = Running(serial);
      if (asking == nullptr) return;
      if (asking->endpoint == nullptr) return Finished(*asking);
      asking->endpoint->Probe([this, part, serial, alive](bool answers) {
        if (alive.expired()) return;
        // Gone with its browser meanwhile: the line is taken care of.
        TJob* const waiting = Running(serial);
        if (waiting == nullptr) return;
        if (waiting->endpoint == nullptr || (answers && part != TBrowserPart::Closed))
          return Finished(*waiting);
        if (answers) return DoAgain(*waiting);
        EndpointGone(*waiting->endpoint, ExceptionText(waiting->run->Outcome().error), true);
      });
    };
    if (part == TBrowserPart::Closed || part == TBrowserPart::Aborted)
      QTimer::singleShot(limits::kBrowserGoingAway, ask);
    else
      ask();
    return;
  }
  std::unique_ptr<TJob> ended = TakeJob(job);
  if (!ended) return;
  if (ended->endpoint) {
    --ended->endpoint->inFlight;
    if (outcome.end == TCaptureOutcome::TEnd::Written) ended->endpoint->Succeeded();
    ended->endpoint = nullptr;
  }
  TResult result;
  result.ok = outcome.end == TCaptureOutcome::TEnd::Written;
  if (outcome.end == TCaptureOutcome::TEnd::Failed) result.error = ExceptionText(outcome.error);
  if (outcome.end == TCaptureOutcome::TEnd::NoDocument)
    result.error = "The page has no document to capture";
  if (outcome.end == TCaptureOutcome::TEnd::UnsupportedFormat)
    result.error =
        WithoutCarriageReturns(UnsupportedFormatMessage(OutputExtension(ended->line.output)));
  result.finalUrl = outcome.finalUrl;
  if (outcome.status > 0) result.status = outcome.status;
  result.format =
      std::string(FormatOptionValue(OutputFormat(ended->line.options, ended->line.output)));
  if (outcome.width > 0 || outcome.height > 0) {
    result.width = outcome.width;
    result.height = outcome.height;
  }
  if (result.ok) result.bytes = outcome.bytes;
  result.timedOut = outcome.timedOut;
  result.warnings = std::move(ended->warnings);
  if (ended->line.options.logConsole) result.console = std::move(ended->console);
  result.ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - ended->started)
                  .count();
  const TBatchLine line = ended->line;
  Retire(std::move(ended));
  Report(line, std::move(result));
  Schedule();
}

void TBatch::Report(const TBatchLine& line, TResult result) {
  result.line = line.line;
  result.url = line.url;
  result.output = line.output;
  if (result.skipped)
    ++tally_.skipped;
  else if (result.ok)
    ++tally_.written;
  else
    ++tally_.failed;
  if (!result.ok && OnMessage) OnMessage("line " + std::to_string(line.line) + ": " + result.error);
  if (OnResult) OnResult(result);
}

void TBatch::EndpointGone(TEndpoint& endpoint, const std::string& reason, bool started) {
  if (done_) return;
  // Every page of that browser is gone with it; a line whose picture is
  // drawn is written whatever became of its page.
  std::vector<TPending> orphans;
  for (auto it = running_.begin(); it != running_.end();) {
    if ((*it)->endpoint != &endpoint) {
      ++it;
      continue;
    }
    orphans.push_back({(*it)->line, (*it)->started});
    Retire(std::move(*it));
    it = running_.erase(it);
  }
  endpoint.inFlight = 0;
  lastLoss_ = reason;
  std::string warning;
  endpoint.TryAgain(reason, started, warning);
  if (!warning.empty()) Warn(warning);
  // The lines go back to the front in their order, to be done once more
  // (elsewhere when the endpoint was set aside); a line whose browser went
  // away under it twice fails, so that a page that takes its browser down
  // with it does not do so for ever.
  for (auto it = orphans.rbegin(); it != orphans.rend(); ++it) {
    if (++lost_[it->line.line] > 1) {
      TResult result;
      result.error = reason;
      Report(it->line, std::move(result));
      continue;
    }
    again_.push_front(std::move(*it));
  }
  // Scheduled from the loop: this may run inside the browser's own call.
  QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) Schedule();
  });
}

void TBatch::Retire(std::unique_ptr<TJob> job) {
  if (!job) return;
  // The run first: it lets go of its page's reports.
  job->run->OnWarning = nullptr;
  job->run->OnConsole = nullptr;
  job->run->OnDrawn = nullptr;
  job->run->OnFinished = nullptr;
  job->page->Close();
  retired_.push_back(std::move(job));
  QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) retired_.clear();
  });
}

void TBatch::CheckDone() {
  if (done_ || !listEnded_ || !again_.empty() || !running_.empty()) return;
  done_ = true;
  QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    retired_.clear();
    for (auto& endpoint : endpoints_) endpoint->Close();
    if (OnFinished) OnFinished(tally_.failed == 0 && !listFailed_ ? 0 : 1);
  });
}

void TBatch::Stop() {
  const bool wasRunning = !done_;
  done_ = true;
  if (reader_) reader_->Stop();
  again_.clear();
  // A file half written is removed, one written stays; the lines that
  // ended before the stop, whose reports are still on their way, are
  // reported now, so that every file kept has its result.
  writer_.Stop();
  std::vector<TJob*> ended;
  for (const auto& job : running_)
    if (job->run->Step() == TCaptureRun::TStep::Done ||
        (job->run->Step() == TCaptureRun::TStep::Failed && job->endpoint == nullptr))
      ended.push_back(job.get());
  for (TJob* job : ended) Finished(*job);
  // The rest are given up at once: their pages and contexts closed.
  for (auto& job : running_) Retire(std::move(job));
  running_.clear();
  retired_.clear();
  for (auto& endpoint : endpoints_) endpoint->Close();
  if (wasRunning && OnFinished) {
    auto finished = std::move(OnFinished);
    finished(1);
  }
}

void TBatch::Warn(const std::string& text) {
  if (!options_.quiet && OnMessage) OnMessage("warning: " + text);
}

int RunBatch(const TOptions& options, const TEnvironmentVariables& environment,
             TInterruption& interruption, TGuardian* guardian) {
  TFd list;
  try {
    list = OpenList(*options.batch);
  } catch (const EUsageError& error) {
    std::cerr << UsageErrorLine(error) << std::endl;
    return 2;
  }

  int qtArgc = 1;
  char name[] = "vornesk";
  char* qtArgv[] = {name, nullptr};
  QCoreApplication application(qtArgc, qtArgv);
  QCoreApplication::setApplicationName(kApplicationTitle);

  TProgress progress(!options.quiet && isatty(STDERR_FILENO) == 1);
  TBatch batch(std::move(list), options, environment, guardian);
  batch.OnResult = [&progress, &batch](const TResult& result) {
    std::cout << ResultJson(result) << std::endl;
    progress.Update(batch.Tally());
  };
  batch.OnMessage = [&progress](const std::string& text) { progress.Message(text); };
  batch.OnFinished = [](int exitCode) { QCoreApplication::exit(exitCode); };
  bool interrupted = false;
  const TSignalPipe stopOnSignal([&](int signal) {
    interruption.Record(signal);
    interrupted = true;
    batch.Stop();
  });
  progress.Update(batch.Tally());
  batch.Start();
  const int exitCode = QCoreApplication::exec();
  batch.Stop();
  if (interrupted)
    progress.Clear();
  else
    progress.Finish(batch.Tally());
  return exitCode;
}

}  // namespace vornesk
