#include "app/Batch.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QImageReader>
#include <QTimer>
#include <cstdio>
#include <iostream>

#include "app/CommandLine.h"
#include "app/Dialogs.h"
#include "app/Output.h"
#include "app/PageOptions.h"
#include "app/Preparation.h"
#include "app/Signals.h"
#include "browser/CaptureGeometry.h"

namespace vornesk {

namespace {

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          quoted += escaped;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

// A message as standard error and the results show it: CR LF becomes LF.
std::string WithoutCarriageReturns(std::string text) {
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

std::string MessageText(std::exception_ptr error) {
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    text = e.Message();
  } catch (const std::bad_alloc&) {
    text = EOutOfMemory().Message();
  } catch (const std::exception& e) {
    text = e.what();
  }
  return WithoutCarriageReturns(std::move(text));
}

}  // namespace

std::string ResultJson(const TBatchResult& result) {
  return "{\"line\":" + std::to_string(result.line) + ",\"url\":" + JsonString(result.url) +
         ",\"output\":" + JsonString(result.output) + ",\"ok\":" + (result.ok ? "true" : "false") +
         ",\"error\":" + (result.ok ? std::string("null") : JsonString(result.error)) +
         ",\"ms\":" + std::to_string(result.ms) + "}";
}

std::vector<std::string> BrowserPlaces(const std::string& where) {
  if (!IsEndpoint(Trimmed(where))) return {where};
  std::vector<std::string> places;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = where.find(',', start);
    const std::string place = Trimmed(where.substr(start, comma - start));
    if (!place.empty()) places.push_back(place);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return places;
}

TBatch::TBatch(std::vector<TBatchLine> lines, const TOptions& options, TGuardian* guardian)
    : options_(options),
      guardian_(guardian),
      queue_(lines.begin(), lines.end()),
      writer_(options.jobs) {
  total_ = static_cast<int>(queue_.size());
  for (const std::string& place : BrowserPlaces(BrowserChoice(options_))) {
    auto endpoint = std::make_unique<TEndpoint>();
    endpoint->where = place;
    endpoints_.push_back(std::move(endpoint));
  }
}

TBatch::~TBatch() {
  Stop();
}

void TBatch::Start() {
  if (queue_.empty()) {
    done_ = true;
    QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.expired() && OnFinished) OnFinished(0);
    });
    return;
  }
  // A browser is started only when there is work for it: a pool larger
  // than the jobs leaves the rest alone.
  Schedule();
}

void TBatch::Launch(TEndpoint& endpoint) {
  endpoint.browser = std::make_unique<TBrowser>(endpoint.where, BrowserSwitches(options_),
                                                guardian_, BrowserNamedBy(options_));
  TEndpoint* const place = &endpoint;
  TBrowser* const browser = endpoint.browser.get();
  endpoint.watch = browser->Watch(
      [this, place](const std::string& reason) { EndpointFailed(*place, reason, true); });
  // Registered before any page's, so that a browser that cannot start is
  // dealt with here before the pages hear of it.
  browser->Start([] {},
                 [this, place, browser, alive = std::weak_ptr<bool>(alive_)](std::exception_ptr e) {
                   if (alive.expired() || place->browser.get() != browser) return;
                   EndpointFailed(*place, MessageText(e), false);
                 });
}

TBatch::TEndpoint* TBatch::LeastBusy() {
  TEndpoint* best = nullptr;
  for (const auto& endpoint : endpoints_)
    if (!endpoint->dropped && (best == nullptr || endpoint->inFlight < best->inFlight))
      best = endpoint.get();
  return best;
}

int TBatch::PagesOpen() const {
  int open = 0;
  for (const auto& job : running_)
    if (job->endpoint) ++open;
  return open;
}

void TBatch::Schedule() {
  // A line whose picture is drawn no longer holds a page; the pictures
  // waiting to be written are bounded too, for memory.
  while (!done_ && !queue_.empty() && PagesOpen() < options_.jobs &&
         writer_.Pending() <= options_.jobs) {
    TEndpoint* endpoint = LeastBusy();
    if (endpoint == nullptr) break;
    TBatchLine line = std::move(queue_.front());
    queue_.pop_front();
    StartJob(std::move(line), *endpoint);
  }
  CheckDone();
}

void TBatch::StartJob(TBatchLine line, TEndpoint& endpoint) {
  const auto started = std::chrono::steady_clock::now();
  // What the single capture refuses before it loads anything is refused
  // here without a page.
  const std::string extension = OutputExtension(line.output);
  std::string refusal;
  if (FormatForExtension(extension) == TImageFormat::Unsupported) {
    refusal = WithoutCarriageReturns(UnsupportedFormatMessage(extension));
  } else {
    try {
      CheckImageSize(line.width, line.height);
    } catch (...) {
      refusal = MessageText(std::current_exception());
    }
  }
  if (!refusal.empty()) return Report(line, false, refusal, 0);

  if (!endpoint.browser) Launch(endpoint);
  running_.push_back(std::make_unique<TJob>());
  TJob& job = *running_.back();
  job.line = std::move(line);
  job.endpoint = &endpoint;
  job.started = started;
  ++endpoint.inFlight;
  // A spare whose failure is not reported yet is let go, not reused.
  if (endpoint.spare && endpoint.spare->State() != TPageState::Opening &&
      endpoint.spare->State() != TPageState::Prepared)
    RetireSpare(endpoint);
  job.page =
      endpoint.spare ? std::move(endpoint.spare) : std::make_unique<TPage>(*endpoint.browser);
  ConfigurePage(*job.page, options_);
  job.page->SetBounds(job.line.width, job.line.height);
  TCaptureRequest request;
  request.output = {job.line.output, FormatForExtension(OutputExtension(job.line.output)),
                    options_.quality};
  request.extension = OutputExtension(job.line.output);
  request.area = {options_.fullPage, options_.selector};
  request.preparation = PreparationSteps(options_);
  request.userScripts = !options_.js.empty();
  request.failOnHttpError = options_.failOnHttpError;
  request.limit = std::chrono::milliseconds(options_.timeoutMs);
  request.guardian = guardian_;
  request.background = &writer_;
  job.run = std::make_unique<TCaptureRun>(*job.page, std::move(request));
  TJob* const running = &job;
  job.run->OnWarning = [this, running](const std::string& text) {
    Warn("line " + std::to_string(running->line.line) + ": " + text);
  };
  job.run->OnDrawn = [this, running] { Drawn(*running); };
  job.run->OnFinished = [this, running] { Finish(*running); };
  job.run->Start(job.line.url);
  PrepareSpare(endpoint);
}

void TBatch::PrepareSpare(TEndpoint& endpoint) {
  if (endpoint.spare || !endpoint.browser || queue_.empty()) return;
  endpoint.spare = std::make_unique<TPage>(*endpoint.browser);
  TPage* const spare = endpoint.spare.get();
  // A spare that fails is let go; the next line opens a page of its own.
  spare->OnError = [this, place = &endpoint, spare](std::exception_ptr) {
    if (place->spare.get() == spare) RetireSpare(*place);
  };
  // Most likely for the line at the front: its viewport is set ahead too.
  ConfigurePage(*spare, options_);
  spare->SetBounds(queue_.front().width, queue_.front().height);
  spare->Prepare();
}

void TBatch::RetireSpare(TEndpoint& endpoint) {
  Retire(std::move(endpoint.spare));
}

void TBatch::Drawn(TJob& job) {
  if (job.endpoint == nullptr) return;
  // The page has given its picture: the next line may have its place.
  --job.endpoint->inFlight;
  job.endpoint->restarts = 0;
  job.endpoint = nullptr;
  job.page->Close();
  // At once: the next page's first calls go out before this picture is
  // decoded, and the browser answers them meanwhile.
  Schedule();
}

std::unique_ptr<TBatch::TJob> TBatch::TakeJob(TJob& job) {
  const auto found = std::find_if(running_.begin(), running_.end(),
                                  [&job](const auto& running) { return running.get() == &job; });
  if (found == running_.end()) return nullptr;
  std::unique_ptr<TJob> taken = std::move(*found);
  running_.erase(found);
  return taken;
}

void TBatch::Finish(TJob& finished) {
  std::unique_ptr<TJob> job = TakeJob(finished);
  if (!job) return;
  const TCaptureOutcome& outcome = job->run->Outcome();
  bool ok = outcome.end == TCaptureOutcome::TEnd::Written;
  std::string error;
  if (outcome.end == TCaptureOutcome::TEnd::Failed) error = MessageText(outcome.error);
  if (outcome.end == TCaptureOutcome::TEnd::NoDocument)
    error = "The page has no document to capture";
  if (outcome.end == TCaptureOutcome::TEnd::UnsupportedFormat)
    error = WithoutCarriageReturns(UnsupportedFormatMessage(OutputExtension(job->line.output)));
  if (job->endpoint) {
    --job->endpoint->inFlight;
    if (ok) job->endpoint->restarts = 0;
    job->endpoint = nullptr;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - job->started)
                      .count();
  const TBatchLine line = job->line;
  Retire(std::move(job));
  Report(line, ok, error, ms);
  Schedule();
}

void TBatch::Report(const TBatchLine& line, bool ok, const std::string& error, std::int64_t ms) {
  ++finished_;
  if (!ok) {
    ++failed_;
    if (OnMessage) OnMessage("line " + std::to_string(line.line) + ": " + error);
  }
  if (OnResult) OnResult({line.line, line.url, line.output, ok, error, ms});
}

void TBatch::EndpointFailed(TEndpoint& endpoint, const std::string& reason, bool started) {
  if (done_ || endpoint.dropped) return;
  // Every page of that browser is gone with it.
  std::vector<TBatchLine> orphans;
  for (auto it = running_.begin(); it != running_.end();) {
    // A line whose picture is drawn is written whatever became of its page.
    if ((*it)->endpoint != &endpoint) {
      ++it;
      continue;
    }
    orphans.push_back((*it)->line);
    Retire(std::move(*it));
    it = running_.erase(it);
  }
  endpoint.inFlight = 0;
  Retire(endpoint);

  const bool local = !IsEndpoint(endpoint.where);
  std::string failure = reason;
  if (local && started && ++endpoint.restarts <= kMostRestarts) {
    Warn("the browser ended (" + reason + "); starting it again");
  } else {
    endpoint.dropped = true;
    if (!local) {
      Warn("leaving out the browser at " + endpoint.where + " for the rest of the run: " + reason);
    }
  }
  const bool anyLeft = LeastBusy() != nullptr;
  // The lines go back to the front of the queue in their order. A line
  // whose browser died under it twice fails; one whose endpoint was left
  // out goes to the others as if it had not been tried.
  for (auto it = orphans.rbegin(); it != orphans.rend(); ++it) {
    const bool triedTwice = local && started && ++browserDeaths_[it->line] > 1;
    if (!anyLeft || triedTwice)
      Report(*it, false, failure, 0);
    else
      queue_.push_front(std::move(*it));
  }
  if (!anyLeft) {
    while (!queue_.empty()) {
      Report(queue_.front(), false, failure, 0);
      queue_.pop_front();
    }
  }
  // Scheduled from the loop: this runs inside the dying browser's own call.
  QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    retiredJobs_.clear();
    retiredPages_.clear();
    retiredBrowsers_.clear();
    Schedule();
  });
}

void TBatch::Retire(std::unique_ptr<TJob> job) {
  if (!job) return;
  // The run first: it lets go of its page's reports.
  job->run->OnWarning = nullptr;
  job->run->OnDrawn = nullptr;
  job->run->OnFinished = nullptr;
  job->page->Close();
  retiredJobs_.push_back(std::move(job));
  QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    retiredJobs_.clear();
  });
}

void TBatch::Retire(std::unique_ptr<TPage> page) {
  if (!page) return;
  page->OnNavigateComplete2 = nullptr;
  page->OnError = nullptr;
  page->OnWarning = nullptr;
  page->Close();
  retiredPages_.push_back(std::move(page));
  QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    retiredPages_.clear();
    retiredBrowsers_.clear();
  });
}

void TBatch::Retire(TEndpoint& endpoint) {
  RetireSpare(endpoint);
  if (!endpoint.browser) return;
  endpoint.browser->Unwatch(endpoint.watch);
  // Its pages are gone before it is.
  retiredBrowsers_.push_back(std::move(endpoint.browser));
}

void TBatch::CheckDone() {
  if (done_ || !queue_.empty() || !running_.empty()) return;
  done_ = true;
  QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    for (auto& endpoint : endpoints_) RetireSpare(*endpoint);
    retiredJobs_.clear();
    retiredPages_.clear();
    for (auto& endpoint : endpoints_)
      if (endpoint->browser) endpoint->browser->Close();
    if (OnFinished) OnFinished(failed_ == 0 ? 0 : 1);
  });
}

void TBatch::Stop() {
  const bool wasRunning = !done_;
  done_ = true;
  queue_.clear();
  // A file half written is removed, one written stays; the lines that
  // ended before the stop, whose reports are still on their way, are
  // reported now, so that every file kept has its result.
  writer_.Stop();
  std::vector<TJob*> ended;
  for (const auto& job : running_)
    if (job->run->Step() == TCaptureRun::TStep::Done ||
        job->run->Step() == TCaptureRun::TStep::Failed)
      ended.push_back(job.get());
  for (TJob* job : ended) Finish(*job);
  for (auto& job : running_) Retire(std::move(job));
  running_.clear();
  for (auto& endpoint : endpoints_) RetireSpare(*endpoint);
  retiredJobs_.clear();
  retiredPages_.clear();
  for (auto& endpoint : endpoints_) {
    if (endpoint->browser) endpoint->browser->Close();
    Retire(*endpoint);
  }
  retiredBrowsers_.clear();
  if (wasRunning && OnFinished) {
    auto finished = std::move(OnFinished);
    finished(1);
  }
}

void TBatch::Warn(const std::string& text) {
  if (!options_.quiet && OnMessage) OnMessage("warning: " + text);
}

namespace {

// A one-line bar that redraws itself; other lines of standard error are
// written above it.
class TProgress {
 public:
  explicit TProgress(bool shown) : shown_(shown) {}

  void Message(const std::string& text) {
    Clear();
    std::cerr << "vornesk: " << text << std::endl;
    Draw();
  }

  void Update(int finished, int failed, int total) {
    finished_ = finished;
    failed_ = failed;
    total_ = total;
    Draw();
  }

  void Clear() {
    if (shown_ && drawn_) std::cerr << "\r\033[K" << std::flush;
    drawn_ = false;
  }

 private:
  void Draw() {
    if (!shown_ || total_ == 0) return;
    constexpr int kWidth = 30;
    const int filled = finished_ * kWidth / total_;
    std::cerr << "\r\033[K[" << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(kWidth - filled), '.') << "] " << finished_
              << "/" << total_;
    if (failed_ > 0) std::cerr << " (" << failed_ << " failed)";
    std::cerr << std::flush;
    drawn_ = true;
  }

  bool shown_;
  bool drawn_ = false;
  int finished_ = 0;
  int failed_ = 0;
  int total_ = 0;
};

}  // namespace

int RunBatch(const TOptions& options, TGuardian* guardian) {
  std::vector<TBatchLine> lines;
  try {
    lines = ParseBatch(ReadBatchText(*options.batch));
  } catch (const EUsageError& error) {
    std::cerr << UsageErrorLine(error) << std::endl;
    return 2;
  }

  int qtArgc = 1;
  char name[] = "vornesk";
  char* qtArgv[] = {name, nullptr};
  QCoreApplication application(qtArgc, qtArgv);
  QCoreApplication::setApplicationName(kApplicationTitle);
  // The browser's picture of a large page is larger than Qt's default limit
  // for a decoded image; each size was checked before its capture.
  QImageReader::setAllocationLimit(0);

  TProgress progress(!options.quiet && isatty(STDERR_FILENO) == 1);
  TBatch batch(std::move(lines), options, guardian);
  batch.OnResult = [&progress, &batch](const TBatchResult& result) {
    std::cout << ResultJson(result) << std::endl;
    progress.Update(batch.Finished(), batch.Failed(), batch.Total());
  };
  batch.OnMessage = [&progress](const std::string& text) { progress.Message(text); };
  batch.OnFinished = [](int exitCode) { QCoreApplication::exit(exitCode); };
  const TSignalPipe stopOnSignal([&batch](int) { batch.Stop(); });
  progress.Update(0, 0, batch.Total());
  batch.Start();
  const int exitCode = QCoreApplication::exec();
  batch.Stop();
  progress.Clear();
  return exitCode;
}

}  // namespace vornesk
