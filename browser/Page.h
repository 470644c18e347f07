// One page in the browser: the main window's WB. It opens its target,
// loads the address, tells once when the page is ready to be captured, and
// draws it. Its state is one value of TPageState; every wait it makes is
// bounded, and a page that never settles is captured as it stands or
// refused with a clear error, never waited on forever.
#pragma once

#include <QJsonObject>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "browser/Browser.h"
#include "browser/ConsoleLog.h"
#include "browser/PageSetup.h"
#include "browser/Settle.h"
#include "browser/TilePlan.h"
#include "platform/Bitmap.h"

namespace vornesk {

enum class TPageState {
  Idle,      // nothing asked yet
  Opening,   // starting the browser, opening the target
  Prepared,  // opened ahead of its address, its events on: waiting for Navigate
  Loading,   // navigating: waiting for the top-level load event
  Settling,  // loaded: waiting for the next frames
  Holding,   // the load limit ran out on a page that keeps navigating: its
             // scripts are off, the document it has begun finishes loading
  Rescuing,  // the load limit ran out: getting the page to a state to capture
  Ready,     // complete: reported once, captures may run
  Failed,    // an error was reported; nothing follows
  Closed,
};

class TPage {
 public:
  // The browser must outlive the page.
  explicit TPage(TBrowser& browser);
  ~TPage();

  TPage(const TPage&) = delete;
  TPage& operator=(const TPage&) = delete;

  // The viewport in CSS pixels: what the page lays out in. Set before
  // Navigate.
  void SetBounds(int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Device pixels per CSS pixel (1 unless asked). Set before Navigate.
  void SetScale(double scale) { scale_ = scale; }
  double Scale() const { return scale_; }
  // A phone's or tablet's viewport: its meta viewport counts, and its
  // scroll bars overlay the page. Set before Navigate.
  void SetMobile(bool mobile) { mobile_ = mobile; }

  // What the page is told before it loads. Set before Navigate.
  void SetSettings(TPageSettings settings) { setup_.SetSettings(std::move(settings)); }
  // The settings, and the status of the page's own document once loaded.
  const TPageSetup& Setup() const { return setup_; }

  // Starts the browser if need be and begins loading; returns at once.
  void Navigate(const std::string& address);
  // Opens the page ahead of its address, so that Navigate loads at once:
  // the browser started, the target opened, its events on, and the viewport
  // set when the bounds are. A failure on the way is reported through
  // OnError.
  void Prepare();

  TPageState State() const { return state_; }
  // Whether there is a document to draw.
  bool HasDocument() const { return document_; }
  // The address of the document the page shows: after redirects and the
  // navigations it made itself.
  const std::string& FinalUrl() const { return finalUrl_; }
  // Whether the load limit came before the page was ready, and what it cut
  // short ("The page had not finished loading after 30 seconds (still
  // waiting for ...)").
  bool LimitReached() const { return stuck_; }
  std::string LimitText() const;

  // Once per page, from the event loop: the top-level document has fired its
  // load event and the next frames are drawn (or the load limit ran out and
  // the page is captured as it stands, with a warning first).
  std::function<void()> OnNavigateComplete2;
  // Failures that belong to no call: a refused navigation, a browser that
  // died, a page that crashed or stopped responding. Once, from the loop.
  std::function<void(std::exception_ptr)> OnError;
  // Reports that do not stop the run.
  std::function<void(const std::string&)> OnWarning;
  // Each console message and uncaught error kept, when the settings ask for
  // them; from the loop.
  std::function<void(const std::string&)> OnConsole;
  const TConsoleLog& Console() const { return console_; }

  // How long a page may take to load before it is captured as it stands,
  // and whether that is said as a warning (not when it is an error instead).
  std::chrono::milliseconds LoadLimit{30000};
  bool WarnAtLimit = true;

  // What the page waits for between its load event and the capture.
  void SetSettleOptions(TSettleOptions options) { settleOptions_ = std::move(options); }

  // The page's clock stands still once it has settled: scripts that need
  // time (timers of their own) get it between these two.
  void LetTimeRun() {
    if (settling_) settling_->FreeClock();
  }
  void StopTime() {
    if (settling_) settling_->StopClock();
  }

  // Runs a script in the page; `done` runs once from the loop.
  void Evaluate(const std::string& expression, std::chrono::milliseconds limit,
                std::function<void(const TReply&)> done);

  // Where the viewport stands in the document and how large the document
  // is, as the page is laid out now; `done` runs once from the loop, or
  // `failed`.
  void ReadView(std::function<void(const TPageView& view)> done,
                std::function<void(std::exception_ptr)> failed);

  // Draws what the viewport shows at its scroll position into the render
  // raster (the image framed, see CaptureGeometry.h); or the error.
  void Draw(std::function<void(TBitmap raster)> done,
            std::function<void(std::exception_ptr)> failed);
  // Draws `area` of the document into the render raster of the area, in
  // tiles the engine renders reliably. `received`, when given, runs once the
  // browser has sent the last tile, before it is decoded: the page has
  // nothing more to give.
  void DrawArea(const TDrawArea& area, std::function<void(TBitmap raster)> done,
                std::function<void(std::exception_ptr)> failed,
                std::function<void()> received = {});

  // Closes the page (its browser context and everything in it); no report
  // follows.
  void Close() noexcept;

 private:
  void StartOpening();
  void Open();
  void OnOpened(const TPageTarget& target);
  void EnableEvents();
  void StartLoading();
  void SetViewport(TReplyHandler onReply);
  std::exception_ptr ViewportError(const TReply& reply) const;
  void SendNavigate(int generation);
  void OnNavigated(const TReply& reply);
  void OnEvent(const QString& method, const QJsonObject& params);
  void OnLoaded();
  void Settle();
  void StopSettling();
  void AwaitNextFrames();
  void OnLimit();
  void Hold();
  void Rescue(bool scriptsOff);
  void ReadView(std::function<void(const TPageView& view)> done,
                std::function<void(std::exception_ptr)> failed, bool again);
  void StopBusyScript();
  std::exception_ptr CallFailure(const TReply& reply) const;
  void Complete(bool asItStands);
  void Fail(std::exception_ptr error);
  struct TDrawing;
  void DrawNextTile(const std::shared_ptr<TDrawing>& drawing);
  void Call(const QString& method, const QJsonObject& params, std::chrono::milliseconds limit,
            TReplyHandler onReply);
  std::chrono::milliseconds LimitLeft() const;

  TBrowser& browser_;
  TPageState state_ = TPageState::Idle;
  int width_ = 0;
  int height_ = 0;
  double scale_ = 1;
  bool mobile_ = false;
  std::string url_;
  std::string finalUrl_;
  // The viewport set while the page was prepared (CSS width, height, scale).
  struct TViewport {
    int width = 0;
    int height = 0;
    double scale = 0;
    bool mobile = false;
    bool operator==(const TViewport&) const = default;
  };
  TViewport viewportSet_;
  TPageTarget target_;
  TPageSetup setup_;
  QString mainFrame_;
  bool document_ = false;
  bool stuck_ = false;             // captured as it stood at the load limit
  bool busy_ = false;              // a script held the renderer at the load limit
  std::exception_ptr failure_;     // why the page failed, once it has
  bool stoppedOnceReady_ = false;  // a script held the renderer as the page was drawn
  bool loadedAtLimit_ = false;     // the load event had fired by the load limit
  bool renavigated_ = false;       // the main frame navigated again after the first document
  bool frameLoading_ = false;      // the main frame has started loading and not stopped
  std::string awaited_;            // what settling still waited for at the load limit
  TSettleOptions settleOptions_;
  TNetworkActivity network_;
  TLiveSigns liveSigns_;
  TConsoleLog console_;
  std::unique_ptr<TSettling> settling_;
  bool settledOnce_ = false;  // settling ran, and may have stopped the page's clock
  int generation_ = 0;        // counts the page's navigations: a reply for an older one is stale
  int watch_ = 0;
  QTimer limit_;
  std::chrono::steady_clock::time_point deadline_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vornesk
