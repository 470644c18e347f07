#include "browser/Settle.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include "browser/AnimatedImage.h"
#include "platform/Exceptions.h"
#include "platform/TimeLimits.h"

namespace vornesk {

namespace {

using std::chrono::milliseconds;

// Web fonts loaded, and every image that shows in the viewport loaded or
// failed, lazy ones included. Waits on events, not on timers: the page's
// clock may be a virtual one that stands still. Answers whether nothing on
// the page can run: no script or handler, no frame (whose document might
// run one), no animation, media or timed refresh. Such a page has no timers
// for virtual time to run, and virtual time makes every later frame slower.
constexpr const char* kContentReady = R"js((async () => {
  if (document.fonts) await document.fonts.ready;
  const inView = element => {
    const box = element.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && box.bottom > 0 && box.right > 0 &&
        box.top < innerHeight && box.left < innerWidth;
  };
  // A lazy image in view loads when the page next lays out; the page's clock
  // may not get there.
  for (const image of document.images)
    if (image.loading === 'lazy' && inView(image)) image.loading = 'eager';
  const waiting = Array.from(document.images).filter(image => !image.complete && inView(image));
  await Promise.all(waiting.map(image => new Promise(done => {
    image.addEventListener('load', done, {once: true});
    image.addEventListener('error', done, {once: true});
  })));
  const live = 'script, iframe, frame, object, embed, video, audio, marquee, ' +
      'meta[http-equiv="refresh" i]';
  const timedSvg = /^(animate|animateMotion|animateTransform|set|discard)$/;
  const svg = 'http://www.w3.org/2000/svg';
  // The document and every shadow root in it, which selectors do not enter.
  const roots = [document];
  for (let i = 0; i < roots.length; ++i)
    for (const element of roots[i].querySelectorAll('*'))
      if (element.shadowRoot) roots.push(element.shadowRoot);
  const handlers = root => root === document
      ? document.evaluate("count(//@*[starts-with(name(), 'on')])", document, null,
                          XPathResult.NUMBER_TYPE, null).numberValue > 0
      : Array.from(root.querySelectorAll('*')).some(
            element => Array.from(element.attributes).some(a => a.name.startsWith('on')));
  const still = roots.every(root => !root.querySelector(live) && !handlers(root) &&
      root.getAnimations().length === 0 &&
      !Array.from(root.querySelectorAll('*')).some(
          element => element.namespaceURI === svg && timedSvg.test(element.localName)));
  // A page that has not drawn its first frame when the clock runs ahead
  // keeps drawing its frames at real time, and its animations stay near
  // their start; one frame drawn first makes later frames follow the clock.
  if (!still && !document.timeline.currentTime)
    await new Promise(done => requestAnimationFrame(done));
  return still;
})())js";

std::string Quoted(const std::string& text) {
  // A JSON string is a JavaScript string literal.
  const QByteArray json =
      QJsonDocument(QJsonArray{QString::fromStdString(text)}).toJson(QJsonDocument::Compact);
  return json.mid(1, json.size() - 2).toStdString();
}

std::string WaitForElement(const std::string& selector) {
  return "new Promise(done => { const check = () => { const e = document.querySelector(" +
         Quoted(selector) +
         "); if (e && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== "
         "'hidden') done(true); else setTimeout(check, 50); }; check(); })";
}

std::string WaitForTruth(const std::string& expression) {
  return "new Promise((done, fail) => { const check = () => { try { Promise.resolve((() => (" +
         expression +
         "\n))()).then(value => value ? done(true) : setTimeout(check, 50), fail); } catch (e) { "
         "fail(e); } }; check(); })";
}

}  // namespace

void TNetworkActivity::OnEvent(const QString& method, const QJsonObject& params) {
  if (method == "Network.requestWillBeSent") {
    // Streams never end by design: they do not hold the capture.
    const QString type = params.value("type").toString();
    if (type == "EventSource" || type == "WebSocket") return;
    inFlight_.emplace(params.value("requestId").toString(), TClock::now());
    lastChange_ = lastStart_ = TClock::now();
  } else if (method == "Network.loadingFinished" || method == "Network.loadingFailed") {
    if (inFlight_.erase(params.value("requestId").toString()) > 0) lastChange_ = TClock::now();
  }
}

int TNetworkActivity::Pending(TClock::time_point now) const {
  int pending = 0;
  for (const auto& [id, started] : inFlight_)
    if (now - started < limits::kLongRequest) ++pending;
  return pending;
}

void TLiveSigns::OnEvent(const QString& method, const QJsonObject& params) {
  if (method == "Page.frameAttached") {
    if (!params.value("parentFrameId").toString().isEmpty())
      frames_.insert(params.value("frameId").toString());
  } else if (method == "Page.frameDetached") {
    frames_.erase(params.value("frameId").toString());
  } else if (method == "Network.responseReceived") {
    const QString type = params.value("type").toString();
    const QJsonObject response = params.value("response").toObject();
    if (type == "Document") {
      // A refresh asked for in the response's headers rather than the
      // document's own.
      const QJsonObject headers = response.value("headers").toObject();
      for (auto header = headers.begin(); header != headers.end(); ++header)
        if (header.key().compare("refresh", Qt::CaseInsensitive) == 0) refresh_ = true;
    } else if (type == "Image") {
      const QString mimeType = response.value("mimeType").toString();
      if (mimeType == "image/gif" || mimeType == "image/png" || mimeType == "image/apng" ||
          mimeType == "image/webp")
        pictures_.push_back(
            {params.value("requestId").toString(), mimeType == "image/png", TClock::now()});
    }
  } else if (method == "Network.loadingFinished") {
    const QString request = params.value("requestId").toString();
    for (TPicture& picture : pictures_)
      if (picture.request == request) {
        picture.loaded = true;
        picture.bytes = params.value("encodedDataLength").toDouble();
      }
  }
}

TSettling::TSettling(TSettleOptions options, const TNetworkActivity& network,
                     const TLiveSigns& signs, TCall call, TEvaluate evaluate,
                     std::function<milliseconds()> left)
    : options_(std::move(options)),
      network_(network),
      signs_(signs),
      call_(std::move(call)),
      evaluate_(std::move(evaluate)),
      left_(std::move(left)) {
  timer_.setTimerType(Qt::PreciseTimer);
}

TSettling::~TSettling() = default;

void TSettling::Start(std::function<void()> done, std::function<void(std::exception_ptr)> failed) {
  done_ = std::move(done);
  failed_ = std::move(failed);
  started_ = std::chrono::steady_clock::now();
  Enter(options_.settle ? TStep::Quiet : TStep::WaitFor);
}

void TSettling::Enter(TStep step) {
  step_ = step;
  timer_.stop();
  QObject::disconnect(&timer_, nullptr, nullptr, nullptr);
  const std::weak_ptr<bool> alive = alive_;
  switch (step) {
    case TStep::VirtualTime:
      // Timers and animations due soon run at once; the clock stands still
      // while a fetch is under way, so that what the fetch brings is drawn.
      RunClock(limits::kVirtualTimeBudget);
      timer_.setSingleShot(true);
      QObject::connect(&timer_, &QTimer::timeout, [this] { EndVirtualTime(true); });
      timer_.start(limits::kVirtualTimeReal);
      return;
    case TStep::Quiet:
      contentReady_ = false;
      evaluate_(kContentReady, left_(), [this, alive](const TReply& ready) {
        if (alive.expired() || step_ != TStep::Quiet) return;
        contentReady_ = true;
        looksStill_ = ready.Ok() && ready.result.value("value").toBool() && !signs_.Live();
        CheckQuiet();
      });
      timer_.setSingleShot(false);
      QObject::connect(&timer_, &QTimer::timeout, [this] { CheckQuiet(); });
      timer_.start(10);
      return;
    case TStep::Pictures:
      pictureLeftOut_ = picturesMove_ = false;
      return LookIntoPicture(0);
    case TStep::PicturesPlay: {
      const auto left =
          std::chrono::duration_cast<milliseconds>(picturesEnd_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Enter(TStep::WaitFor);
      timer_.setSingleShot(true);
      QObject::connect(&timer_, &QTimer::timeout, [this] { Enter(TStep::WaitFor); });
      timer_.start(std::min(left, left_()));
      return;
    }
    case TStep::WaitFor:
      if (!options_.waitFor) return Enter(TStep::WaitUntil);
      return WaitInPage(WaitForElement(*options_.waitFor), TStep::WaitUntil);
    case TStep::WaitUntil:
      if (!options_.waitUntil) return Enter(TStep::FixedWait);
      return WaitInPage(WaitForTruth(*options_.waitUntil), TStep::FixedWait);
    case TStep::FixedWait:
      if (options_.wait.count() <= 0) return Enter(TStep::ClockStopping);
      RunClock(options_.wait);
      timer_.setSingleShot(true);
      QObject::connect(&timer_, &QTimer::timeout, [this] { Enter(TStep::ClockStopping); });
      timer_.start(options_.wait);
      return;
    case TStep::ClockStopping:
      // Settled once the clock stands: a budget still running out would
      // stop a clock the page is given later (for a script that prepares
      // it) as well.
      if (!StopClock()) return Enter(TStep::Done);
      timer_.setSingleShot(true);
      QObject::connect(&timer_, &QTimer::timeout, [this] { Enter(TStep::Done); });
      timer_.start(limits::kClockStop);
      return;
    case TStep::Done:
      if (done_) done_();
      return;
    case TStep::Idle:
      return;
  }
}

void TSettling::OnEvent(const QString& method, const QJsonObject&) {
  if (method != "Emulation.virtualTimeBudgetExpired") return;
  if (step_ == TStep::ClockStopping) return Enter(TStep::Done);
  EndVirtualTime(false);
}

void TSettling::EndVirtualTime(bool stalled) {
  if (step_ != TStep::VirtualTime) return;
  timersRun_ = true;
  // A budget that ran out leaves the clock standing. One held still by a
  // fetch that does not end (a stream) is let run instead: while a fetch is
  // under way a standing clock holds back the page's frames too.
  if (stalled) {
    stalled_ = true;
    call_("Emulation.setVirtualTimePolicy", {{"policy", "advance"}}, left_(), [](const TReply&) {});
  }
  Enter(TStep::Quiet);
}

void TSettling::RunClock(milliseconds budget) {
  // Without settling the page keeps the real clock it loaded with.
  if (!options_.settle || stalled_ || realClock_) return;
  virtualTime_ = true;
  call_(
      "Emulation.setVirtualTimePolicy",
      {{"policy", "pauseIfNetworkFetchesPending"}, {"budget", static_cast<double>(budget.count())}},
      left_(), [](const TReply&) {});
}

void TSettling::FreeClock() {
  if (!options_.settle || stalled_ || realClock_) return;
  virtualTime_ = true;
  call_("Emulation.setVirtualTimePolicy", {{"policy", "advance"}}, left_(), [](const TReply&) {});
}

bool TSettling::StopClock() {
  // A clock let run because a fetch held it keeps running.
  if (!virtualTime_ || stalled_) return false;
  // Runs the clock out at once: a fetch still under way (a stream that never
  // ends) no longer holds it, and the page stands still as it does after a
  // budget that ran out by itself. An explicit pause would hold back the
  // fetch and the next frame as well.
  call_("Emulation.setVirtualTimePolicy", {{"policy", "advance"}, {"budget", 1.0}}, left_(),
        [](const TReply&) {});
  return true;
}

void TSettling::CheckQuiet() {
  if (step_ != TStep::Quiet || !contentReady_) return;
  const auto now = TNetworkActivity::TClock::now();
  if (network_.Pending(now) > 0) return;
  // Requests made after the load event may lead to more (a fetch, then what
  // it names): a short quiet window shows there are none. A page that made
  // none since is quiet already.
  if (network_.LastStart() >= started_ && now - network_.LastChange() < limits::kQuietWindow)
    return;
  // Once before the page's timers run, so that they run with what it
  // loaded; once after, for what they brought.
  if (!timersRun_) return Enter(TStep::Pictures);
  Enter(TStep::PicturesPlay);
}

void TSettling::LookIntoPicture(std::size_t index) {
  const std::vector<TLiveSigns::TPicture>& pictures = signs_.Pictures();
  // Past the last one, or past as many as are looked into.
  if (index == pictures.size() || index == kMostPicturesLookedInto) {
    pictureLeftOut_ = pictureLeftOut_ || index < pictures.size();
    return PicturesLookedInto();
  }
  const TLiveSigns::TPicture& picture = pictures[index];
  if (picture.png && !looksStill_) return LookIntoPicture(index + 1);
  if (!picture.loaded || picture.bytes > kLargestPictureLookedInto) {
    // A PNG that large is a photograph far more often than an animation:
    // taking it for one would run the clock of every still page that shows
    // a few. Larger GIFs and WebPs are animations as often as not.
    if (!picture.loaded || !picture.png) pictureLeftOut_ = true;
    return LookIntoPicture(index + 1);
  }
  const std::weak_ptr<bool> alive = alive_;
  const auto arrived = picture.arrived;
  call_("Network.getResponseBody", {{"requestId", picture.request}}, left_(),
        [this, alive, index, arrived](const TReply& reply) {
          if (alive.expired() || step_ != TStep::Pictures) return;
          const QString text = reply.result.value("body").toString();
          const QByteArray body = reply.result.value("base64Encoded").toBool()
                                      ? QByteArray::fromBase64(text.toLatin1())
                                      : text.toUtf8();
          // A body the browser no longer holds may be an animation too.
          if (!reply.Ok()) pictureLeftOut_ = true;
          const TImageAnimation animation = ImageAnimation(
              std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
          if (animation.kind != TImageAnimation::TKind::Still) picturesMove_ = true;
          if (animation.kind == TImageAnimation::TKind::Finite &&
              animation.length <= limits::kVirtualTimeBudget)
            picturesEnd_ = std::max(picturesEnd_, arrived + animation.length);
          LookIntoPicture(index + 1);
        });
}

void TSettling::PicturesLookedInto() {
  // A page on which nothing can run has no timers to run: it skips virtual
  // time, unless one of its pictures is an animation.
  if (looksStill_ && !picturesMove_ && !pictureLeftOut_) {
    timersRun_ = true;
    // It keeps the real clock for good: virtual time first started for a
    // wait of the user's leaves the engine drawing no frame at all.
    realClock_ = true;
    return Enter(TStep::WaitFor);
  }
  Enter(TStep::VirtualTime);
}

void TSettling::WaitInPage(const std::string& expression, TStep next) {
  // What is waited for may come from the page's timers: its clock runs for
  // as long as the load limit leaves.
  RunClock(left_());
  const std::weak_ptr<bool> alive = alive_;
  const TStep step = step_;
  evaluate_(expression, left_(), [this, alive, next, step](const TReply& evaluation) {
    if (alive.expired() || step_ != step) return;
    if (evaluation.Ok()) {
      StopClock();
      return Enter(next);
    }
    // What the page itself reported; a wait the load limit cut short is
    // reported there.
    if (evaluation.status == TReply::TStatus::TimedOut) return;
    if (failed_) failed_(std::make_exception_ptr(Exception(evaluation.error)));
  });
}

std::string TSettling::Awaiting() const {
  switch (step_) {
    case TStep::VirtualTime:
      return "the page's timers";
    case TStep::Pictures:
      return "the page's pictures";
    case TStep::PicturesPlay:
      return "the page's animated pictures";
    case TStep::Quiet: {
      const int pending = network_.Pending(TNetworkActivity::TClock::now());
      if (!contentReady_) return "fonts and images in view";
      if (pending > 0) return std::to_string(pending) + " network request(s)";
      return "the network to go quiet";
    }
    case TStep::WaitFor:
      return "an element matching " + *options_.waitFor;
    case TStep::WaitUntil:
      return "the expression " + *options_.waitUntil;
    case TStep::FixedWait:
      return "the wait of " + std::to_string(options_.wait.count()) + " ms";
    default:
      return {};
  }
}

void TSettling::Abandon() {
  step_ = TStep::Done;
  timer_.stop();
}

}  // namespace vornesk
