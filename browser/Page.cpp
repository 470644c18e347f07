#include "browser/Page.h"

#include <QByteArray>
#include <QJsonArray>
#include <cmath>
#include <cstring>

#include "browser/Address.h"
#include "browser/PictureDecoder.h"
#include "platform/Memory.h"
#include "platform/TimeLimits.h"

namespace vornesk {

namespace {

using std::chrono::milliseconds;

// Resolves once two frames have been produced after the load event: the
// first may still show the page as it was when the event fired.
constexpr const char* kNextFrame =
    "new Promise(done => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))";
// Resolves at the next frame, whose animation update comes first.
constexpr const char* kOneFrame = "new Promise(done => requestAnimationFrame(() => done(true)))";

std::exception_ptr BrowserError(const std::string& text) {
  return std::make_exception_ptr(EBrowserError(text));
}

std::string ExceptionText(const QJsonObject& details) {
  const QJsonObject exception = details.value("exception").toObject();
  const QString description = exception.value("description").toString();
  if (!description.isEmpty()) return description.section('\n', 0, 0).toStdString();
  // A thrown string, number or boolean has a value and no description.
  if (const QJsonValue value = exception.value("value");
      value.isString() || value.isDouble() || value.isBool())
    return value.toVariant().toString().toStdString();
  return details.value("text").toString().toStdString();
}

}  // namespace

TPage::TPage(TBrowser& browser) : browser_(browser) {
  watch_ = browser_.Watch([this](const std::string& reason) { Fail(BrowserError(reason)); });
  limit_.setSingleShot(true);
  limit_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&limit_, &QTimer::timeout, [this] { OnLimit(); });
}

TPage::~TPage() {
  Close();
  browser_.Unwatch(watch_);
}

void TPage::SetBounds(int width, int height) {
  width_ = width;
  height_ = height;
}

void TPage::SetViewport(TReplyHandler onReply) {
  // The screen is as large as the viewport, as on a window that fills it.
  Call("Emulation.setDeviceMetricsOverride",
       {{"width", width_},
        {"height", height_},
        {"screenWidth", width_},
        {"screenHeight", height_},
        {"deviceScaleFactor", scale_},
        {"mobile", mobile_}},
       limits::kBrowserCall, std::move(onReply));
}

std::exception_ptr TPage::ViewportError(const TReply& reply) const {
  return std::make_exception_ptr(
      EOutOfResources("The page cannot be shown at " + std::to_string(width_) + " x " +
                      std::to_string(height_) + " pixels: " + reply.error));
}

void TPage::Navigate(const std::string& address) {
  url_ = FixUpAddress(address);
  if (state_ == TPageState::Prepared) return StartLoading();
  if (state_ == TPageState::Opening) return;  // prepared ahead: it loads once open
  StartOpening();
}

void TPage::Prepare() {
  if (state_ == TPageState::Idle) StartOpening();
}

void TPage::StartOpening() {
  state_ = TPageState::Opening;
  limit_.start(limits::kBrowserStart);
  // A page dropped while its browser starts hears nothing of it.
  const std::weak_ptr<bool> alive = alive_;
  browser_.Start(
      [this, alive] {
        if (!alive.expired()) Open();
      },
      [this, alive](std::exception_ptr error) {
        if (!alive.expired()) Fail(error);
      });
}

void TPage::Open() {
  if (state_ != TPageState::Opening) return;
  browser_.OpenPage(
      [this, alive = std::weak_ptr<bool>(alive_)](const TPageTarget& target) {
        if (alive.expired()) return;
        if (state_ != TPageState::Opening) return browser_.ClosePage(target);
        OnOpened(target);
      },
      [this, alive = std::weak_ptr<bool>(alive_)](std::exception_ptr error) {
        if (!alive.expired()) Fail(error);
      });
}

void TPage::OnOpened(const TPageTarget& target) {
  target_ = target;
  mainFrame_ = target.target;
  browser_.Client().Listen(
      target_.session,
      [this](const QString& method, const QJsonObject& params) { OnEvent(method, params); });
  EnableEvents();
}

void TPage::EnableEvents() {
  // Turning the events on waits for the target's renderer to run: the part
  // of opening a page that is worth doing ahead, with the viewport that the
  // page will likely have. The navigation waits for the events to be on,
  // since a load event that fires before Page.enable has taken effect in the
  // renderer is never reported.
  const int generation = generation_;
  if (width_ > 0 && height_ > 0) {
    const TViewport viewport{width_, height_, scale_, mobile_};
    SetViewport([this, generation, viewport](const TReply& reply) {
      if (generation == generation_ && reply.Ok()) viewportSet_ = viewport;
    });
  }
  Call("Page.enable", {}, limits::kBrowserCall, [this, generation](const TReply& reply) {
    if (generation != generation_ || state_ != TPageState::Opening) return;
    if (!reply.Ok()) return Fail(BrowserError(reply.error));
    limit_.stop();
    state_ = TPageState::Prepared;
    if (!url_.empty()) StartLoading();
  });
}

void TPage::StartLoading() {
  state_ = TPageState::Loading;
  frameLoading_ = false;
  deadline_ = std::chrono::steady_clock::now() + LoadLimit;
  limit_.start(LoadLimit);
  // A viewport that was not set ahead, or not at this size, is set now;
  // its failure is the page's.
  if (!(viewportSet_ == TViewport{width_, height_, scale_, mobile_}))
    SetViewport([this](const TReply& reply) {
      if (!reply.Ok() && reply.status == TReply::TStatus::Error) Fail(ViewportError(reply));
    });
  const int generation = generation_;
  setup_.Apply(
      url_, mainFrame_,
      [this](const QString& method, const QJsonObject& params, TReplyHandler onReply) {
        Call(method, params, limits::kBrowserCall, std::move(onReply));
      },
      [this, generation] { SendNavigate(generation); },
      [this](std::exception_ptr error) { Fail(error); });
}

void TPage::SendNavigate(int generation) {
  if (generation != generation_ || state_ != TPageState::Loading) return;
  Call("Page.navigate", {{"url", QString::fromStdString(url_)}}, LoadLimit + limits::kBrowserCall,
       [this, generation](const TReply& navigated) {
         if (generation == generation_) OnNavigated(navigated);
       });
}

void TPage::OnNavigated(const TReply& reply) {
  if (state_ != TPageState::Loading && state_ != TPageState::Settling) return;
  if (reply.status == TReply::TStatus::TimedOut) return;  // the load limit decides
  if (reply.status == TReply::TStatus::Closed) return Fail(BrowserError(reply.error));
  if (!reply.Ok()) return Fail(std::make_exception_ptr(Exception(reply.error)));
  const QString errorText = reply.result.value("errorText").toString();
  if (errorText == "net::ERR_ABORTED")
    return Fail(std::make_exception_ptr(ENavigationAborted(errorText.toStdString())));
  if (!errorText.isEmpty())
    return Fail(std::make_exception_ptr(Exception(errorText.toStdString())));
  if (reply.result.value("isDownload").toBool())
    return Fail(std::make_exception_ptr(Exception("The address is a download, not a page")));
  if (const QString frame = reply.result.value("frameId").toString(); !frame.isEmpty())
    mainFrame_ = frame;
  document_ = true;
}

void TPage::OnEvent(const QString& method, const QJsonObject& params) {
  setup_.OnEvent(method, params);
  network_.OnEvent(method, params);
  liveSigns_.OnEvent(method, params);
  if (setup_.Settings().console)
    if (const auto line = console_.OnEvent(method, params); line && OnConsole) OnConsole(*line);
  if (settling_) settling_->OnEvent(method, params);
  if (method == "Page.loadEventFired") return OnLoaded();
  if (method == "Emulation.virtualTimeBudgetExpired" &&
      (stuck_ || state_ == TPageState::Rescuing)) {
    // A budget that ran out while a script held the renderer stops the
    // clock after the load limit set it free: the picture needs it running.
    Call("Emulation.setVirtualTimePolicy", {{"policy", "advance"}}, limits::kPageAnswer,
         [](const TReply&) {});
    return;
  }
  if (method == "Page.frameNavigated") {
    const QJsonObject frame = params.value("frame").toObject();
    if (frame.value("parentId").toString().isEmpty())
      finalUrl_ =
          (frame.value("url").toString() + frame.value("urlFragment").toString()).toStdString();
    return;
  }
  if (method == "Page.frameRequestedNavigation") {
    // A navigation a script asked for counts as under way before it starts,
    // so that the load limit does not take the page for one at rest.
    if (params.value("frameId").toString() == mainFrame_ &&
        params.value("disposition").toString() == "currentTab")
      frameLoading_ = true;
    return;
  }
  if (method == "Page.frameStoppedLoading") {
    if (params.value("frameId").toString() != mainFrame_) return;
    frameLoading_ = false;
    if (state_ == TPageState::Holding) Hold();
    return;
  }
  if (method == "Page.frameStartedLoading") {
    // The page navigates again before it has settled (a reload from its
    // load handler, a redirect by script): wait for that document instead.
    if (params.value("frameId").toString() != mainFrame_) return;
    frameLoading_ = true;
    if (document_) renavigated_ = true;
    if (state_ == TPageState::Settling) {
      ++generation_;
      StopSettling();
      state_ = TPageState::Loading;
    }
    return;
  }
  if (method == "Page.javascriptDialogOpening") {
    // Nobody is there to answer: every dialog is dismissed as it opens.
    Call("Page.handleJavaScriptDialog", {{"accept", false}, {"promptText", ""}},
         limits::kBrowserCall, [](const TReply&) {});
    return;
  }
  if (method == "Inspector.targetCrashed")
    return Fail(BrowserError("The page crashed in the browser"));
  if (method == "Target.detachedFromTarget")
    return Fail(std::make_exception_ptr(EPageGone("The page was closed in the browser")));
}

void TPage::OnLoaded() {
  if (state_ != TPageState::Loading && state_ != TPageState::Settling) return;
  document_ = true;
  state_ = TPageState::Settling;
  ++generation_;
  Settle();
}

void TPage::Settle() {
  StopSettling();
  settledOnce_ = true;
  const int generation = generation_;
  settling_ = std::make_unique<TSettling>(
      settleOptions_, network_, liveSigns_,
      [this](const QString& method, const QJsonObject& params, milliseconds limit,
             TReplyHandler onReply) { Call(method, params, limit, std::move(onReply)); },
      [this](const std::string& expression, milliseconds limit,
             std::function<void(const TReply&)> done) {
        Evaluate(expression, limit, std::move(done));
      },
      [this] { return LimitLeft(); });
  settling_->Start(
      [this, generation] {
        if (generation != generation_ || state_ != TPageState::Settling) return;
        // A settled page has drawn what it loaded; the picture makes the
        // renderer draw once more, with whatever changed since. Declarative
        // animations (SVG's among them) catch up with a clock that ran ahead
        // only at a frame's animation update, which the picture's own frame
        // does not always make: one frame is awaited for them.
        if (!settleOptions_.settle) return AwaitNextFrames();
        if (!settling_ || !settling_->RanOnVirtualTime()) return Complete(false);
        Evaluate(kOneFrame, std::min(LimitLeft(), limits::kPageFrame),
                 [this, generation](const TReply&) {
                   if (generation == generation_ && state_ == TPageState::Settling) Complete(false);
                 });
      },
      [this, generation](std::exception_ptr error) {
        if (generation == generation_ && state_ == TPageState::Settling) Fail(error);
      });
}

void TPage::StopSettling() {
  if (!settling_) return;
  settling_->Abandon();
  // Its own callbacks may be on the stack: it goes once they are done.
  QTimer::singleShot(0, [settling = std::shared_ptr<TSettling>(std::move(settling_))] {});
}

void TPage::AwaitNextFrames() {
  const int generation = generation_;
  Evaluate(kNextFrame, LimitLeft(), [this, generation](const TReply& frames) {
    if (generation != generation_ || state_ != TPageState::Settling) return;
    if (frames.Ok()) return Complete(false);
    // The document went away under the script (a navigation is starting);
    // ask the one that replaces it. A script that never answers is left to
    // the load limit.
    if (LimitLeft().count() > 0)
      QTimer::singleShot(50, &limit_, [this, generation] {
        if (generation == generation_ && state_ == TPageState::Settling) AwaitNextFrames();
      });
  });
}

void TPage::OnLimit() {
  switch (state_) {
    case TPageState::Opening:
      return Fail(
          BrowserError("The browser did not answer within " + SecondsText(limits::kBrowserStart)));
    case TPageState::Loading:
    case TPageState::Settling:
      if (!document_)
        return Fail(BrowserError("The page did not answer within " + SecondsText(LoadLimit)));
      if (settling_) awaited_ = settling_->Awaiting();
      loadedAtLimit_ = state_ == TPageState::Settling;
      StopSettling();
      // A clock that settling stopped would hold back the frame the capture
      // needs while a fetch is under way: it runs freely from here on.
      if (settleOptions_.settle && settledOnce_)
        Call("Emulation.setVirtualTimePolicy", {{"policy", "advance"}}, limits::kPageAnswer,
             [](const TReply&) {});
      ++generation_;
      if (renavigated_) {
        // A page that keeps navigating is held where it stands: no script
        // starts the next navigation.
        Call("Emulation.setScriptExecutionDisabled", {{"value", true}}, limits::kPageAnswer,
             [](const TReply&) {});
        if (frameLoading_) {
          // A document stopped while it is parsed is never drawn, and a
          // navigation under way may commit at any moment: with no script
          // left to start the next one, the one under way finishes first,
          // briefly.
          state_ = TPageState::Holding;
          limit_.start(limits::kPageFrame);
          return;
        }
        return Hold();
      }
      state_ = TPageState::Rescuing;
      return Rescue(false);
    case TPageState::Holding:
      return Hold();
    default:
      return;
  }
}

void TPage::Hold() {
  limit_.stop();
  state_ = TPageState::Rescuing;
  ++generation_;
  // A navigation that did not finish in time is dropped: the document that
  // stands is the one drawn.
  if (frameLoading_) Call("Page.stopLoading", {}, limits::kPageAnswer, [](const TReply&) {});
  Rescue(true);
}

void TPage::Rescue(bool scriptsOff) {
  // What the page shows is captured as it stands; a script that holds the
  // renderer is stopped first, since the picture needs the renderer to
  // produce a frame.
  const int generation = generation_;
  Evaluate("0", limits::kPageAnswer, [this, generation, scriptsOff](const TReply& probe) {
    if (generation != generation_ || state_ != TPageState::Rescuing) return;
    // With scripts off no animation frame callback ever runs; the picture
    // itself makes the renderer draw. A clock that a busy script held still
    // may have stopped once more meanwhile: it runs again first.
    if (scriptsOff) {
      if (!busy_ || !settledOnce_ || !settleOptions_.settle) return Complete(true);
      return Call("Emulation.setVirtualTimePolicy", {{"policy", "advance"}}, limits::kPageAnswer,
                  [this, generation](const TReply&) {
                    if (generation == generation_ && state_ == TPageState::Rescuing) Complete(true);
                  });
    }
    if (probe.Ok()) {
      Evaluate(kNextFrame, limits::kPageFrame, [this, generation](const TReply&) {
        if (generation == generation_ && state_ == TPageState::Rescuing) Complete(true);
      });
      return;
    }
    // A script holds the renderer: it is stopped, and the page is drawn as
    // it last stood.
    busy_ = true;
    Call("Runtime.terminateExecution", {}, limits::kPageAnswer, [](const TReply&) {});
    Call("Emulation.setScriptExecutionDisabled", {{"value", true}}, limits::kPageAnswer,
         [](const TReply&) {});
    Rescue(true);
  });
}

void TPage::Complete(bool asItStands) {
  if (state_ == TPageState::Ready || state_ == TPageState::Failed || state_ == TPageState::Closed)
    return;
  limit_.stop();
  stuck_ = asItStands;
  if (asItStands && WarnAtLimit && OnWarning) {
    std::string text = LimitText();
    text[0] = 't';
    OnWarning(text + "; capturing it as it stands");
  }
  state_ = TPageState::Ready;
  QTimer::singleShot(0, &limit_, [this] {
    if (state_ == TPageState::Ready && OnNavigateComplete2) OnNavigateComplete2();
  });
}

std::string TPage::LimitText() const {
  if (busy_ && loadedAtLimit_)
    return "The page stopped responding after it had loaded: a script kept it busy until the "
           "load limit of " +
           SecondsText(LoadLimit);
  return "The page had not finished loading after " + SecondsText(LoadLimit) +
         (awaited_.empty() ? "" : " (still waiting for " + awaited_ + ")");
}

void TPage::Fail(std::exception_ptr error) {
  if (state_ == TPageState::Failed || state_ == TPageState::Closed) return;
  const bool report = state_ != TPageState::Ready;
  state_ = TPageState::Failed;
  failure_ = error;
  limit_.stop();
  ++generation_;
  // Once ready, the calls under way fail by themselves.
  if (!report) return;
  QTimer::singleShot(0, &limit_, [this, error] {
    if (OnError) OnError(error);
  });
}

void TPage::Call(const QString& method, const QJsonObject& params, milliseconds limit,
                 TReplyHandler onReply) {
  // A page that was closed tells its callers nothing more: the session
  // answers its waiting calls Closed, for the page alone to know.
  browser_.Client().Call(method, params, target_.session, limit,
                         [this, alive = std::weak_ptr<bool>(alive_), onReply](const TReply& reply) {
                           if (!alive.expired() && state_ != TPageState::Closed) onReply(reply);
                         });
}

milliseconds TPage::LimitLeft() const {
  const auto left =
      std::chrono::duration_cast<milliseconds>(deadline_ - std::chrono::steady_clock::now());
  return std::max(left, milliseconds(0));
}

void TPage::Evaluate(const std::string& expression, milliseconds limit,
                     std::function<void(const TReply&)> done) {
  Call("Runtime.evaluate",
       {{"expression", QString::fromStdString(expression)},
        {"awaitPromise", true},
        {"returnByValue", true}},
       limit, [done](const TReply& reply) {
         if (!reply.Ok()) return done(reply);
         if (reply.result.contains("exceptionDetails"))
           return done({TReply::TStatus::Thrown,
                        {},
                        ExceptionText(reply.result.value("exceptionDetails").toObject()),
                        {}});
         done({TReply::TStatus::Ok, reply.result.value("result").toObject(), {}, {}});
       });
}

// One drawing under way: the raster being filled and the tiles still to
// come, one screenshot each.
struct TPage::TDrawing {
  TBitmap raster;
  std::vector<TTile> tiles;
  std::size_t next = 0;
  bool retried = false;  // a tile of a stuck page was asked for again
  bool beyondViewport = false;
  double zoom = 1;  // the clip's scale: the view's own
  std::function<void(TBitmap)> done;
  std::function<void(std::exception_ptr)> failed;
  std::function<void()> received;
};

void TPage::ReadView(std::function<void(const TPageView&)> done,
                     std::function<void(std::exception_ptr)> failed) {
  ReadView(std::move(done), std::move(failed), false);
}

void TPage::ReadView(std::function<void(const TPageView&)> done,
                     std::function<void(std::exception_ptr)> failed, bool again) {
  // Read by the engine from its layout, without a script: a page whose
  // scripts were stopped has a view all the same.
  Call("Page.getLayoutMetrics", {}, limits::kPageAnswer + limits::kPageFrame,
       [this, done, failed, again](const TReply& reply) {
         if (reply.status == TReply::TStatus::TimedOut && !again && state_ != TPageState::Failed) {
           if (stuck_)
             Call("Page.stopLoading", {}, limits::kPageAnswer, [](const TReply&) {});
           else
             StopBusyScript();
           return ReadView(done, failed, true);
         }
         if (!reply.Ok()) return failed(CallFailure(reply));
         const QJsonObject visual = reply.result.value("cssVisualViewport").toObject();
         const QJsonObject content = reply.result.value("cssContentSize").toObject();
         done({visual.value("pageX").toDouble(), visual.value("pageY").toDouble(),
               visual.value("clientWidth").toDouble(), visual.value("clientHeight").toDouble(),
               content.value("width").toDouble(), content.value("height").toDouble(),
               visual.value("scale").toDouble(1)});
       });
}

std::exception_ptr TPage::CallFailure(const TReply& reply) const {
  // A call that failed with its page fails for the page's reason.
  return failure_ ? failure_ : BrowserError(reply.error);
}

void TPage::StopBusyScript() {
  // A script that took the renderer after the page was ready would hold
  // the picture back for ever: it is stopped, no script runs again, and
  // the page is drawn as it last stood. Stopping it is answered off the
  // renderer's busy thread.
  Call("Runtime.terminateExecution", {}, limits::kPageAnswer, [](const TReply&) {});
  Call("Emulation.setScriptExecutionDisabled", {{"value", true}}, limits::kPageAnswer,
       [](const TReply&) {});
  if (stoppedOnceReady_) return;
  stoppedOnceReady_ = true;
  if (OnWarning)
    OnWarning(
        "the page stopped responding after it had loaded: a script kept it busy; "
        "capturing it as it stands");
}

void TPage::Draw(std::function<void(TBitmap)> done,
                 std::function<void(std::exception_ptr)> failed) {
  ReadView(
      [this, done, failed](const TPageView& view) {
        try {
          DrawArea(ViewArea(view, width_, height_, scale_), done, failed);
        } catch (...) {
          failed(std::current_exception());
        }
      },
      failed);
}

void TPage::DrawArea(const TDrawArea& area, std::function<void(TBitmap)> done,
                     std::function<void(std::exception_ptr)> failed,
                     std::function<void()> received) {
  auto drawing = std::make_shared<TDrawing>();
  drawing->done = std::move(done);
  drawing->failed = std::move(failed);
  drawing->received = std::move(received);
  drawing->beyondViewport = area.beyondViewport;
  try {
    // Refused before the raster is made: the kernel would promise the
    // memory and end the program while the raster is being filled.
    CheckRasterFits(RasterWidth(area), RasterHeight(area));
    drawing->raster =
        TBitmap(static_cast<int>(RasterWidth(area)), static_cast<int>(RasterHeight(area)));
  } catch (...) {
    return QTimer::singleShot(
        0, [drawing, error = std::current_exception()] { drawing->failed(error); });
  }
  drawing->tiles = PlanTiles(area, scale_ * area.zoom);
  drawing->zoom = area.zoom;
  // A picture of more than one tile makes the compositor raster more than
  // it holds at once, which a clock that settling stopped would hold back:
  // the clock runs again for it.
  if (drawing->tiles.size() > 1 && settledOnce_ && settleOptions_.settle)
    Call("Emulation.setVirtualTimePolicy", {{"policy", "advance"}}, limits::kPageAnswer,
         [](const TReply&) {});
  DrawNextTile(drawing);
}

void TPage::DrawNextTile(const std::shared_ptr<TDrawing>& drawing) {
  // An area without pixels has no tiles: its raster is the frame alone.
  if (drawing->tiles.empty())
    return QTimer::singleShot(0, [drawing] { drawing->done(std::move(drawing->raster)); });
  const TTile tile = drawing->tiles[drawing->next++];
  // The clip is in CSS pixels and comes back at the device scale.
  QJsonObject params{{"format", "png"},
                     {"fromSurface", true},
                     {"optimizeForSpeed", true},
                     {"clip", QJsonObject{{"x", tile.cssLeft},
                                          {"y", tile.cssTop},
                                          {"width", tile.cssWidth},
                                          {"height", tile.cssHeight},
                                          {"scale", drawing->zoom}}}};
  if (drawing->beyondViewport) params.insert("captureBeyondViewport", true);
  // Once asked again, a picture comes soon or not at all.
  const milliseconds limit = stuck_ || drawing->retried ? limits::kStuckDraw : limits::kDraw;
  Call("Page.captureScreenshot", params, limit, [this, drawing, tile](const TReply& reply) {
    if (reply.status == TReply::TStatus::TimedOut && !drawing->retried &&
        state_ != TPageState::Failed) {
      // A page held where it stood may have been caught between two
      // documents, and a ready one by a script that took the renderer:
      // once more, with its loading or that script stopped.
      drawing->retried = true;
      --drawing->next;
      if (stuck_)
        Call("Page.stopLoading", {}, limits::kPageAnswer, [](const TReply&) {});
      else
        StopBusyScript();
      return DrawNextTile(drawing);
    }
    if (!reply.Ok() && failure_) return drawing->failed(failure_);
    if (reply.status == TReply::TStatus::TimedOut)
      return drawing->failed(BrowserError("The page did not respond within " +
                                          SecondsText(stuck_ ? LoadLimit : limits::kDraw)));
    if (!reply.Ok()) return drawing->failed(BrowserError(reply.error));
    // A page drawn on no background keeps the alpha it has.
    const TPictureAlpha alpha =
        setup_.Settings().transparentBackground ? TPictureAlpha::Keep : TPictureAlpha::Opaque;
    const auto decode = [drawing, tile, alpha, picture = reply.Data()] {
      try {
        DecodePictureInto(picture, drawing->raster, RasterPosition(tile.left),
                          RasterPosition(tile.top), tile.width, tile.height, alpha);
      } catch (...) {
        drawing->failed(std::current_exception());
        return false;
      }
      return true;
    };
    if (drawing->next < drawing->tiles.size()) {
      if (decode()) DrawNextTile(drawing);
      return;
    }
    // The page has nothing more to give: told first, the last tile is
    // decoded on the next turn of the loop, so that whoever was told may
    // let the page (or its browser) go meanwhile.
    if (drawing->received) drawing->received();
    QTimer::singleShot(0, [drawing, decode] {
      if (decode()) drawing->done(std::move(drawing->raster));
    });
  });
}

void TPage::Close() noexcept {
  if (state_ == TPageState::Closed) return;
  state_ = TPageState::Closed;
  ++generation_;
  settling_.reset();
  limit_.stop();
  if (!target_.session.isEmpty()) browser_.ClosePage(target_);
  target_ = {};
}

}  // namespace vornesk
