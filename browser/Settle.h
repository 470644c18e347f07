// Between the load event and the capture: the page settles. Its network goes
// quiet, its fonts and the images in view arrive, the timers and animations
// it has due soon run in the engine's virtual time (in milliseconds of real
// time), and whatever the user asked to wait for turns up. Every step is
// bounded by the page's load limit; a page that schedules work forever stops
// at the virtual-time budget. From then on the page's clock stands still, so
// that what is captured is the page at one moment; the waits the user asks
// for give it time again.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "browser/ProtocolClient.h"
#include "platform/TimeLimits.h"

namespace vornesk {

struct TSettleOptions {
  bool settle = true;  // network, fonts, images and virtual time; off: the load event alone
  std::chrono::milliseconds wait{0};     // a fixed wait at the end
  std::optional<std::string> waitFor;    // a selector that must match a visible element
  std::optional<std::string> waitUntil;  // an expression that must be truthy
};

// The page's requests in flight, as its Network events tell them.
class TNetworkActivity {
 public:
  using TClock = std::chrono::steady_clock;

  void OnEvent(const QString& method, const QJsonObject& params);

  // Requests that hold the capture at `now`.
  int Pending(TClock::time_point now) const;
  // When a request last started or ended, and last started.
  TClock::time_point LastChange() const { return lastChange_; }
  TClock::time_point LastStart() const { return lastStart_; }

 private:
  std::map<QString, TClock::time_point> inFlight_;
  TClock::time_point lastChange_ = TClock::now();
  TClock::time_point lastStart_ = TClock::now();
};

// What makes a page change by itself that its document does not show, as
// its events tell: frames (inside shadow roots too), a refresh its server
// asked for, and pictures of the kinds that can be animated.
class TLiveSigns {
 public:
  using TClock = std::chrono::steady_clock;

  struct TPicture {
    QString request;
    bool png = false;  // an animated PNG is rare: looked into only on a still page
    TClock::time_point arrived;
    bool loaded = false;
    double bytes = 0;  // as loaded
  };

  void OnEvent(const QString& method, const QJsonObject& params);

  // Frames or a refresh: the page is not still.
  bool Live() const { return !frames_.empty() || refresh_; }
  const std::vector<TPicture>& Pictures() const { return pictures_; }

 private:
  std::set<QString> frames_;  // attached below the top-level frame
  bool refresh_ = false;
  std::vector<TPicture> pictures_;
};

class TSettling {
 public:
  using TCall = std::function<void(const QString& method, const QJsonObject& params,
                                   std::chrono::milliseconds limit, TReplyHandler onReply)>;
  using TEvaluate =
      std::function<void(const std::string& expression, std::chrono::milliseconds limit,
                         std::function<void(const TReply&)> done)>;

  // The pictures looked into for animations, and the largest: a still page
  // with a picture left out (but a PNG too large to look into) is taken for
  // a live one.
  static constexpr std::size_t kMostPicturesLookedInto = 16;
  static constexpr double kLargestPictureLookedInto = 2 << 20;

  // `network` and `signs` must outlive the settling; `left` tells the time
  // left before the load limit.
  TSettling(TSettleOptions options, const TNetworkActivity& network, const TLiveSigns& signs,
            TCall call, TEvaluate evaluate, std::function<std::chrono::milliseconds()> left);
  ~TSettling();

  TSettling(const TSettling&) = delete;
  TSettling& operator=(const TSettling&) = delete;

  // Runs the steps; `done` once settled, or `failed` (a script to wait for
  // that throws). Neither runs after the object is gone.
  void Start(std::function<void()> done, std::function<void(std::exception_ptr)> failed);

  // The page's events, for virtual time.
  void OnEvent(const QString& method, const QJsonObject& params);

  // What is still awaited, for the warning when the limit cuts it short.
  std::string Awaiting() const;

  // Stops the steps (the load limit came first).
  void Abandon();

  // Lets the page's clock run for `budget` more, when settling stopped it.
  void RunClock(std::chrono::milliseconds budget);
  // Lets the page's clock run on without a budget (hurrying past idle
  // time), until StopClock.
  void FreeClock();
  // Whether the page has run on virtual time.
  bool RanOnVirtualTime() const { return virtualTime_; }
  // Stops the page's clock again; false when it was not running on virtual
  // time.
  bool StopClock();

 private:
  enum class TStep {
    Idle,
    Quiet,
    Pictures,  // which pictures are animations, and for how long
    VirtualTime,
    PicturesPlay,  // animations that end soon play to their end
    WaitFor,
    WaitUntil,
    FixedWait,
    ClockStopping,
    Done
  };

  void Enter(TStep step);
  void EndVirtualTime(bool stalled);
  void CheckQuiet();
  void WaitInPage(const std::string& expression, TStep next);
  void LookIntoPicture(std::size_t index);
  void PicturesLookedInto();

  TSettleOptions options_;
  const TNetworkActivity& network_;
  const TLiveSigns& signs_;
  TCall call_;
  TEvaluate evaluate_;
  std::function<std::chrono::milliseconds()> left_;
  std::function<void()> done_;
  std::function<void(std::exception_ptr)> failed_;

  TStep step_ = TStep::Idle;
  bool virtualTime_ = false;   // the page runs on virtual time
  bool contentReady_ = false;  // fonts and images in view
  bool looksStill_ = false;    // nothing in the document can run
  bool realClock_ = false;     // a still page keeps its real clock
  bool pictureLeftOut_ = false;
  bool picturesMove_ = false;
  // The end of the latest animation that ends within the virtual-time
  // budget: the engine plays pictures on its own real clock.
  std::chrono::steady_clock::time_point picturesEnd_{};
  bool timersRun_ = false;  // the virtual-time budget has been spent
  bool stalled_ = false;    // a fetch held the clock: it runs on freely
  std::chrono::steady_clock::time_point started_;
  QTimer timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vornesk
