/*
 * Runs one capture as a state machine over TStep. Start enters Loading, and each step either acts
 * and enters the next one at once or starts a page call whose callback enters the next step,
 * through Refusing, Preparing, HidingScrollbars, FindingArea, Drawing and Writing to Done. Every
 * callback is wrapped by Guarded, so none touches a destroyed run, and most also check that their
 * step is still current, so a late reply after Fail is dropped. Done and Failed post OnFinished to
 * the event loop.
 */
#include "app/CaptureRun.h"

#include <QTimer>
#include <filesystem>

#include "app/BackgroundWriter.h"
#include "app/OptionRules.h"
#include "app/PageOptions.h"
#include "app/Preparation.h"
#include "browser/CaptureGeometry.h"
#include "imaging/WebpWriter.h"
#include "platform/Exceptions.h"
#include "platform/TimeLimits.h"

namespace vornesk {

TCaptureRequest CaptureRequestFor(const TOptions& options, const std::string& output) {
  TCaptureRequest request;
  request.output = {output, OutputFormat(options, output), OutputQuality(options),
                    options.omitBackground};
  request.extension = OutputExtension(output);
  request.area = {options.fullPage, options.selector,
                  request.output.format == TImageFormat::Webp ? kWebpMaxSide : kLargestImage};
  request.preparation = PreparationSteps(options);
  request.userScripts = !options.js.empty();
  request.failOnHttpError = options.failOnHttpError;
  request.strict = options.strict;
  request.limit = std::chrono::milliseconds(options.timeoutMs);
  return request;
}

namespace {

constexpr const char* kNoScrollbars =
    "try { document.body.style.overflowX = 'hidden'; } catch (e) {}\n"
    "try { document.body.style.overflowY = 'hidden'; } catch (e) {}\n";

}  // namespace

template <class Work>
auto TCaptureRun::Guarded(Work work) {
  // Only a weak reference is held: once the run is destroyed, alive_ goes with it and the callback
  // does nothing.
  return [alive = std::weak_ptr<bool>(alive_), work = std::move(work)](auto&&... arguments) {
    if (!alive.expired()) work(std::forward<decltype(arguments)>(arguments)...);
  };
}

TCaptureRun::TCaptureRun(TPage& page, TCaptureRequest request)
    : WB(page), request_(std::move(request)) {
  // Strict, the load limit is an error, not a warning before a picture.
  WB.WarnAtLimit = !request_.strict;
  // Any report the page already had is replaced; the destructor sets them to null rather than
  // restoring earlier ones.
  WB.OnNavigateComplete2 = Guarded([this] { WBNavigateComplete2(); });
  WB.OnError = Guarded([this](std::exception_ptr error) { Fail(error); });
  WB.OnWarning = Guarded([this](const std::string& text) {
    if (OnWarning) OnWarning(text);
  });
  WB.OnConsole = Guarded([this](const std::string& line) {
    if (OnConsole) OnConsole(line);
  });
}

TCaptureRun::~TCaptureRun() {
  WB.OnNavigateComplete2 = nullptr;
  WB.OnError = nullptr;
  WB.OnWarning = nullptr;
  WB.OnConsole = nullptr;
}

void TCaptureRun::Start(const std::string& address) {
  address_ = address;
  Enter(TStep::Loading);
}

void TCaptureRun::Enter(TStep step) {
  step_ = step;
  switch (step) {
    case TStep::Loading:
      // Loading waits for the page's navigate-complete report, which enters Refusing.
      return WB.Navigate(address_);
    case TStep::Refusing:
      outcome_.finalUrl = WB.FinalUrl();
      // A status is HTTP's: file: and data: documents have none.
      if (const TDocumentResponse& document = WB.Setup().Document();
          document.url.starts_with("http://") || document.url.starts_with("https://"))
        outcome_.status = document.status;
      outcome_.timedOut = WB.LimitReached();
      // The HTTP refusal is checked before the strict load limit, so a refused document fails with
      // its HTTP error text even when the limit was also reached.
      if (RefusedDocument(WB.Setup().Document(), request_.failOnHttpError))
        return Fail(std::make_exception_ptr(Exception(HttpErrorText(WB.Setup().Document()))));
      if (request_.strict && WB.LimitReached())
        return Fail(std::make_exception_ptr(Exception(WB.LimitText())));
      return Enter(TStep::Preparing);
    case TStep::Preparing:
      // Scripts of the user's may wait on timers of their own.
      if (request_.userScripts) WB.LetTimeRun();
      // The step check drops a reply that arrives after the run has failed; the page's clock is
      // stopped again only on the success path.
      return PreparePage(WB, request_.preparation, request_.limit, Guarded([this] {
                           if (step_ != TStep::Preparing) return;
                           if (request_.userScripts) WB.StopTime();
                           Enter(TStep::HidingScrollbars);
                         }),
                         Guarded([this](std::exception_ptr error) { Fail(error); }));
    case TStep::HidingScrollbars:
      return WBNoScrollbars();
    case TStep::FindingArea:
      return FindCaptureArea(WB, request_.area, request_.limit,
                             Guarded([this](const TDrawArea& area) {
                               if (step_ != TStep::FindingArea) return;
                               area_ = area;
                               Enter(TStep::Drawing);
                             }),
                             Guarded([this](std::exception_ptr error) { Fail(error); }));
    case TStep::Drawing:
      return WBScreenShot();
    case TStep::Writing:
      return Write();
    case TStep::Done:
    case TStep::Failed:
      // The console's last word: how much of it was left out.
      if (const std::string note = WB.Console().DroppedNote(); !note.empty() && OnConsole)
        OnConsole(note);
      // OnFinished is posted rather than called, so it never runs inside the call that ended the
      // run, such as a synchronous Fail.
      return Post([this] {
        // A copy: the owner may let the run go from inside it.
        if (const auto finished = OnFinished) finished();
      });
    case TStep::Idle:
      return;
  }
}

void TCaptureRun::Fail(std::exception_ptr error) {
  // Once the run is Done or Failed, later errors are ignored, so a second error neither replaces
  // the first nor posts OnFinished again.
  if (step_ == TStep::Done || step_ == TStep::Failed) return;
  outcome_.end = TCaptureOutcome::TEnd::Failed;
  outcome_.error = error;
  Enter(TStep::Failed);
}

void TCaptureRun::WBNavigateComplete2() {
  // Reports that arrive outside Loading are ignored.
  if (step_ == TStep::Loading) Enter(TStep::Refusing);
}

void TCaptureRun::WBNoScrollbars() {
  // A page without a body keeps its scroll bars, and one that does not
  // answer is captured as it is: the capture goes on either way.
  WB.Evaluate(kNoScrollbars, limits::kHideScrollbars, Guarded([this](const TReply&) {
                if (step_ == TStep::HidingScrollbars) Enter(TStep::FindingArea);
              }));
}

void TCaptureRun::WBScreenShot() {
  if (!WB.HasDocument()) {
    // No document ends as Done with NoDocument, not as a failure, and nothing is drawn.
    outcome_.end = TCaptureOutcome::TEnd::NoDocument;
    return Enter(TStep::Done);
  }
  WB.DrawArea(area_, Guarded([this](TBitmap raster) {
                if (step_ != TStep::Drawing) return;
                raster_ = std::move(raster);
                Enter(TStep::Writing);
              }),
              Guarded([this](std::exception_ptr error) { Fail(error); }), Guarded([this] {
                // The drawn report is posted too, so OnDrawn never runs inside the page's
                // callback.
                Post([this] {
                  if (const auto drawn = OnDrawn) drawn();
                });
              }));
}

void TCaptureRun::Write() {
  TBitmap capture;
  try {
    capture = TrimFrame(std::move(raster_));
  } catch (...) {
    return Fail(std::current_exception());
  }
  // The size is recorded before the format check, so an UnsupportedFormat outcome still carries
  // the image's dimensions.
  outcome_.width = capture.Width();
  outcome_.height = capture.Height();
  // The extension is looked at only once the page is drawn, as it always
  // was: the message comes after the rendering.
  if (request_.output.format == TImageFormat::Unsupported) {
    outcome_.end = TCaptureOutcome::TEnd::UnsupportedFormat;
    return Enter(TStep::Done);
  }
  // Standard output is always written on the event loop, even when a background writer is given.
  if (request_.background != nullptr && request_.output.path != kStandardOutput) {
    const std::string path = request_.output.path;
    try {
      request_.background->Write(std::move(capture), request_.output, request_.guardian,
                                 Guarded([this, path](std::exception_ptr failure) {
                                   if (step_ != TStep::Writing) return;
                                   if (failure) return Fail(failure);
                                   std::error_code ignored;
                                   // If the size cannot be read, the outcome reports 0 bytes but
                                   // is still Written.
                                   const auto size = std::filesystem::file_size(path, ignored);
                                   outcome_.bytes = ignored ? 0 : size;
                                   outcome_.end = TCaptureOutcome::TEnd::Written;
                                   Enter(TStep::Done);
                                 }));
    } catch (...) {
      // No thread to write it on.
      Fail(std::current_exception());
    }
    return;
  }
  try {
    // WriteImage's result is the byte count kept in the outcome.
    outcome_.bytes = WriteImage(capture, request_.output, request_.guardian);
  } catch (...) {
    return Fail(std::current_exception());
  }
  outcome_.end = TCaptureOutcome::TEnd::Written;
  Enter(TStep::Done);
}

void TCaptureRun::Post(std::function<void()> report) {
  // A zero-delay single shot runs on a later turn of the event loop, and Guarded drops it if the
  // run is gone by then.
  QTimer::singleShot(0, Guarded(std::move(report)));
}

}  // namespace vornesk
