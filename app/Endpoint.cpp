#include "app/Endpoint.h"

#include <QTimer>

#include "app/Dialogs.h"
#include "app/PageOptions.h"
#include "platform/TimeLimits.h"

namespace vornesk {

TEndpoint::TEndpoint(std::string where, const TOptions& options,
                     const TEnvironmentVariables& environment, TGuardian* guardian)
    : where_(std::move(where)), options_(options), environment_(environment), guardian_(guardian) {}

TEndpoint::~TEndpoint() {
  Close();
}

void TEndpoint::Launch() {
  browser_ = std::make_unique<TBrowser>(where_, environment_, BrowserSwitches(options_), guardian_,
                                        BrowserNamedBy(options_));
  // A browser elsewhere has a proxy of its own: ours is set on our contexts.
  if (options_.proxy) browser_->SetContextProxy(*options_.proxy);
  TBrowser* const browser = browser_.get();
  const auto alive = std::weak_ptr<bool>(alive_);
  watch_ = browser->Watch([this, browser, alive](const std::string& reason) {
    if (!alive.expired() && browser_.get() == browser && OnGone) OnGone(reason, true);
  });
  // Registered before any page's, so that a browser that cannot start is
  // dealt with here before the pages hear of it.
  browser->Start([] {},
                 [this, browser, alive](std::exception_ptr error) {
                   if (!alive.expired() && browser_.get() == browser && OnGone)
                     OnGone(ExceptionText(error), false);
                 });
}

std::unique_ptr<TPage> TEndpoint::TakePage() {
  if (!browser_) Launch();
  // A spare whose failure is not reported yet is let go, not reused.
  if (spare_ && spare_->State() != TPageState::Opening && spare_->State() != TPageState::Prepared)
    DropSpare();
  if (spare_) return std::move(spare_);
  return std::make_unique<TPage>(*browser_);
}

void TEndpoint::PrepareSpare(const TOptions& options, int width, int height) {
  if (spare_ || !browser_ || setAside_) return;
  spare_ = std::make_unique<TPage>(*browser_);
  TPage* const spare = spare_.get();
  // A spare that fails is let go; the next line opens a page of its own.
  spare->OnError = [this, spare](std::exception_ptr) {
    if (spare_.get() == spare) DropSpare();
  };
  ConfigurePage(*spare, options);
  spare->SetBounds(width, height);
  spare->Prepare();
}

void TEndpoint::DropSpare() {
  if (!spare_) return;
  spare_->OnError = nullptr;
  spare_->Close();
  retiredPages_.push_back(std::move(spare_));
  QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) retiredPages_.clear();
  });
}

void TEndpoint::Probe(std::function<void(bool)> done) {
  if (!browser_) return QTimer::singleShot(0, [done] { done(false); });
  TBrowser* const browser = browser_.get();
  browser->Start(
      [this, browser, done, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired() || browser_.get() != browser) return done(false);
        browser->Client().Call("Browser.getVersion", {}, {}, limits::kBrowserStillThere,
                               [done](const TReply& reply) { done(reply.Ok()); });
      },
      [done](std::exception_ptr) { done(false); });
}

bool TEndpoint::TryAgain(const std::string& reason, bool started, std::string& warning) {
  LetBrowserGo();
  // A program that could not even start would fail the same way again.
  if (!Remote() && started && ++restarts_ <= kMostRestarts) {
    warning = "the browser ended (" + reason + "); starting it again";
    return true;
  }
  setAside_ = true;
  if (Remote())
    warning = "leaving out the browser at " + where_ + " for the rest of the run: " + reason;
  return false;
}

void TEndpoint::LetBrowserGo() {
  DropSpare();
  if (!browser_) return;
  browser_->Unwatch(watch_);
  // Kept until the place closes: a line whose picture is drawn may still be
  // writing its file, and its closed page refers to the browser until it
  // goes. What remains of a browser that went away is small.
  retiredBrowsers_.push_back(std::move(browser_));
}

void TEndpoint::Close() {
  DropSpare();
  retiredPages_.clear();
  if (browser_) {
    browser_->Unwatch(watch_);
    browser_->Close();
    browser_.reset();
  }
}

}  // namespace vornesk
