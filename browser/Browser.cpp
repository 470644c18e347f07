/*
 * Holds one browser: a program started here and reached over pipes, or a comma-separated list of
 * DevTools endpoints tried in turn until one answers. Start takes state_ from Idle through
 * Starting to Ready or Failed, and callers wait in waiting_ until BecomeReady or FailStart
 * releases them; Close makes it Closed for good. OpenPage, Attach and OpenInNewContext chain calls
 * through client_, while contexts_ and pages_ record what ClosePage and Close must give back.
 * Every callback deferred with QTimer holds a weak_ptr to alive_ and does nothing once the object
 * is destroyed.
 */
#include "browser/Browser.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTimer>

#include "browser/PipeTransport.h"
#include "browser/WebSocketTransport.h"
#include "platform/TimeLimits.h"

namespace vornesk {

namespace {

std::exception_ptr BrowserError(const std::string& text) {
  return std::make_exception_ptr(EBrowserError(text));
}

// A page that could not be opened: the browser may be shutting down.
std::exception_ptr PageGone(const std::string& text) {
  return std::make_exception_ptr(EPageGone(text));
}

std::string ConnectError(const std::string& endpoint, const std::string& reason) {
  return "Cannot connect to the browser at " + endpoint + ": " + reason;
}

// A reply's error as the user should read it.
std::string ReplyError(const TReply& reply) {
  // A call that ran out of time has no text of its own, so the message names the limit it
  // exceeded.
  if (reply.status == TReply::TStatus::TimedOut)
    return "The browser did not answer within " + SecondsText(limits::kBrowserCall);
  return reply.error;
}

}  // namespace

bool IsEndpoint(const std::string& where) {
  const auto first = where.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  const std::string_view start = std::string_view(where).substr(first);
  for (const char* scheme : {"ws://", "wss://", "http://", "https://"})
    if (start.starts_with(scheme)) return true;
  return false;
}

std::vector<std::string> SplitEndpoints(const std::string& where) {
  std::vector<std::string> endpoints;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = where.find(',', start);
    std::string endpoint = where.substr(start, comma - start);
    const auto first = endpoint.find_first_not_of(" \t");
    if (first != std::string::npos)
      endpoints.push_back(endpoint.substr(first, endpoint.find_last_not_of(" \t") - first + 1));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return endpoints;
}

TBrowser::TBrowser(std::string where, TEnvironmentVariables environment,
                   std::vector<std::string> extraArguments, TGuardian* guardian,
                   std::string namedBy)
    : where_(std::move(where)),
      namedBy_(std::move(namedBy)),
      environment_(std::move(environment)),
      extraArguments_(std::move(extraArguments)),
      guardian_(guardian) {}

TBrowser::~TBrowser() {
  Close();
}

void TBrowser::Start(std::function<void()> onReady, TFailed onFailed) {
  switch (state_) {
    case TState::Ready:
      // Already ready: the answer still comes from the event loop, never from inside Start, and
      // not at all if this object is destroyed first.
      QTimer::singleShot(0, [onReady, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) onReady();
      });
      return;
    case TState::Failed:
    case TState::Closed: {
      // A browser closed without a failure of its own has no startError_, hence the generic error.
      std::exception_ptr error =
          startError_ ? startError_ : BrowserError("The browser ended unexpectedly");
      QTimer::singleShot(0, [onFailed, error, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) onFailed(error);
      });
      return;
    }
    case TState::Starting:
      waiting_.emplace_back(std::move(onReady), std::move(onFailed));
      return;
    case TState::Idle:
      break;
  }
  waiting_.emplace_back(std::move(onReady), std::move(onFailed));
  state_ = TState::Starting;
  if (!Remote()) return StartLocal();
  // Of several endpoints, the first that answers.
  endpoints_ = SplitEndpoints(where_);
  nextEndpoint_ = 0;
  reasons_.clear();
  TryNextEndpoint();
}

void TBrowser::TryNextEndpoint() {
  // Every endpoint has been tried. With a single endpoint, the error names it and gives its reason
  // alone. With several, it names where_ and lists the reasons EndpointFailed gathered.
  if (nextEndpoint_ == endpoints_.size()) {
    if (endpoints_.size() == 1) return FailStart(BrowserError(ConnectError(endpoint_, reasons_)));
    return FailStart(
        BrowserError("Cannot connect to any of the browsers at " + where_ + " (" + reasons_ + ")"));
  }
  endpoint_ = endpoints_[nextEndpoint_++];
  if (endpoint_.starts_with("ws")) return Connect(endpoint_);
  Resolve(endpoint_);
}

void TBrowser::EndpointFailed(const std::string& reason) {
  if (state_ != TState::Starting) return;
  if (!reasons_.empty()) reasons_ += "; ";
  reasons_ += endpoints_.size() == 1 ? reason : endpoint_ + ": " + reason;
  // Called from inside the connection's own callbacks: it goes on the next
  // turn of the loop.
  if (client_) client_->OnClosed = nullptr;
  if (transport_) transport_->Close();
  // The client, transport and network manager are destroyed only after their running callbacks
  // have returned. The state check drops the retry if Close or another outcome came in between.
  QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired() || state_ != TState::Starting) return;
    client_.reset();
    transport_.reset();
    network_.reset();
    TryNextEndpoint();
  });
}

void TBrowser::StartLocal() {
  try {
    // FindBrowser and the process constructor throw when no browser is found or it cannot be
    // started; either becomes a failed start.
    process_ = std::make_unique<TBrowserProcess>(FindBrowser(environment_, where_, namedBy_),
                                                 environment_, extraArguments_, guardian_);
  } catch (...) {
    return FailStart(std::current_exception());
  }
  transport_ =
      std::make_unique<TPipeTransport>(process_->TakeCommandPipe(), process_->TakeEventPipe());
  client_ = std::make_unique<TProtocolClient>(*transport_);
  client_->OnClosed = [this](const std::string& reason) { OnClosed(reason); };
  // The pipe is open as soon as the program runs: calls queue in it.
  QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
    // Ready on the next turn of the loop, after Start has returned. The ready step is skipped if
    // the start was closed or failed meanwhile.
    if (!alive.expired() && state_ == TState::Starting) BecomeReady();
  });
}

void TBrowser::Resolve(const std::string& endpoint) {
  // The browser's WebSocket address is published at /json/version.
  network_ = std::make_unique<QNetworkAccessManager>();
  // On success, the published WebSocket address is connected to; any failure moves on to the next
  // endpoint.
  ResolveEndpoint(
      *network_, endpoint, {}, [this](const std::string& webSocketUrl) { Connect(webSocketUrl); },
      [this](const std::string& reason) { EndpointFailed(reason); });
}

void TBrowser::Connect(const std::string& webSocketUrl) {
  auto socket = std::make_unique<TWebSocketTransport>();
  TWebSocketTransport* opening = socket.get();
  transport_ = std::move(socket);
  client_ = std::make_unique<TProtocolClient>(*transport_);
  client_->OnClosed = [this](const std::string& reason) { OnClosed(reason); };
  opening->Open(
      webSocketUrl, limits::kBrowserStart, [this] { Probe(); },
      [this](const std::string& reason) { EndpointFailed(reason); });
}

void TBrowser::Probe() {
  // An endpoint that takes the connection and then says nothing would hold
  // every page opened there: it must answer first.
  client_->Call("Browser.getVersion", {}, {}, limits::kEndpointAnswer, [this](const TReply& reply) {
    if (reply.Ok()) return BecomeReady();
    // A time-out is reported with the limit it exceeded; other errors pass on as the reply states
    // them.
    if (reply.status == TReply::TStatus::TimedOut)
      return EndpointFailed("it did not answer within " + SecondsText(limits::kEndpointAnswer));
    EndpointFailed(reply.error);
  });
}

void TBrowser::BecomeReady() {
  if (state_ != TState::Starting) return;
  state_ = TState::Ready;
  // The queue is moved out before any callback runs, so a callback that calls Close, which clears
  // waiting_, cannot disturb the loop. The loop stops at once if a callback destroys the browser.
  auto waiting = std::move(waiting_);
  const std::weak_ptr<bool> alive = alive_;
  for (auto& [onReady, onFailed] : waiting) {
    onReady();
    if (alive.expired()) return;
  }
}

void TBrowser::FailStart(std::exception_ptr error) {
  if (state_ != TState::Starting) return;
  state_ = TState::Failed;
  startError_ = error;
  auto waiting = std::move(waiting_);
  // The callbacks are copied into the timer and run on the next turn of the loop. The loop stops
  // if one of them destroys the browser.
  QTimer::singleShot(0, [waiting, error, alive = std::weak_ptr<bool>(alive_)] {
    for (const auto& [onReady, onFailed] : waiting) {
      if (alive.expired()) return;
      onFailed(error);
    }
  });
}

void TBrowser::OnClosed(const std::string& reason) {
  if (state_ == TState::Closed) return;
  if (state_ == TState::Starting) {
    if (Remote()) return EndpointFailed(reason);
    return FailStart(BrowserError(reason));
  }
  const bool wasReady = state_ == TState::Ready;
  state_ = TState::Failed;
  // Kept for later Start calls, which answer with this error. A remote reason is prefixed with the
  // endpoint in use.
  startError_ = BrowserError(Remote() ? ConnectError(endpoint_, reason) : reason);
  contexts_.clear();
  // Only a browser that was ready tells its watchers; one that had already failed has nothing more
  // to report.
  if (!wasReady) return;
  const std::weak_ptr<bool> alive = alive_;
  // Watchers run from a copy, so one may Unwatch others or itself. The contains check skips any
  // watcher an earlier callback removed, and the loop stops if a callback destroys the browser.
  auto watchers = watchers_;
  for (const auto& [token, onGone] : watchers) {
    if (alive.expired()) return;
    if (watchers_.contains(token)) onGone(reason);
  }
}

int TBrowser::Watch(std::function<void(const std::string&)> onGone) {
  // Tokens count up from 1 and are not handed out twice, so an old token does not remove a newer
  // watcher.
  watchers_[nextWatcher_] = std::move(onGone);
  return nextWatcher_++;
}

void TBrowser::Unwatch(int token) {
  watchers_.erase(token);
}

void TBrowser::OpenPage(std::function<void(const TPageTarget&)> onOpen, TFailed onFailed) {
  // A browser started here opens a page of its own as it starts, and its
  // renderer is ready by the time we ask: the first page takes it. Its
  // profile is new and private, so the page shares nothing with anyone.
  if (!Remote() && !initialPageTaken_) {
    initialPageTaken_ = true;
    client_->Call(
        "Target.getTargets", {}, {}, limits::kBrowserCall,
        [this, onOpen, onFailed](const TReply& reply) {
          for (const QJsonValue& target : reply.result.value("targetInfos").toArray()) {
            const QJsonObject info = target.toObject();
            if (info.value("type").toString() != "page" || info.value("attached").toBool())
              continue;
            // An empty context marks the browser's own page, which ClosePage closes alone instead
            // of disposing of a context.
            return Attach({{}, info.value("targetId").toString(), {}}, onOpen, onFailed);
          }
          // No unattached page was listed, so OpenPage runs again and, with initialPageTaken_ now
          // set, opens a new context.
          OpenPage(onOpen, onFailed);
        });
    return;
  }
  OpenInNewContext(onOpen, onFailed);
}

void TBrowser::Attach(TPageTarget page, std::function<void(const TPageTarget&)> onOpen,
                      TFailed onFailed) {
  client_->Call("Target.attachToTarget", {{"targetId", page.target}, {"flatten", true}}, {},
                limits::kBrowserCall,
                [this, page, onOpen, onFailed](const TReply& attached) mutable {
                  if (!attached.Ok()) {
                    // For a page in a new context, this disposes of the context. The browser's own
                    // page is not in pages_ yet, so ClosePage does nothing for it.
                    ClosePage(page);
                    return onFailed(PageGone(ReplyError(attached)));
                  }
                  page.session = attached.result.value("sessionId").toString();
                  if (page.context.isEmpty()) pages_.insert(page.target);
                  onOpen(page);
                });
}

void TBrowser::OpenInNewContext(std::function<void(const TPageTarget&)> onOpen, TFailed onFailed) {
  // Disposed by the browser itself should our connection drop.
  QJsonObject context{{"disposeOnDetach", true}};
  if (Remote() && !contextProxy_.empty()) {
    // Every request through it, local addresses included, as on a browser
    // started here.
    context.insert("proxyServer", QString::fromStdString(contextProxy_));
    context.insert("proxyBypassList", "<-loopback>");
  }
  client_->Call("Target.createBrowserContext", context, {}, limits::kBrowserCall,
                [this, onOpen, onFailed](const TReply& created) {
                  if (!created.Ok()) return onFailed(PageGone(ReplyError(created)));
                  TPageTarget page;
                  page.context = created.result.value("browserContextId").toString();
                  contexts_.insert(page.context);
                  client_->Call("Target.createTarget",
                                {{"url", "about:blank"}, {"browserContextId", page.context}}, {},
                                limits::kBrowserCall,
                                [this, page, onOpen, onFailed](const TReply& target) mutable {
                                  if (!target.Ok()) {
                                    ClosePage(page);
                                    return onFailed(PageGone(ReplyError(target)));
                                  }
                                  page.target = target.result.value("targetId").toString();
                                  Attach(page, onOpen, onFailed);
                                });
                });
}

void TBrowser::ClosePage(const TPageTarget& page) {
  if (page.context.isEmpty()) {
    // The browser's own first page: closed alone.
    if (!pages_.erase(page.target)) return;
    if (!page.session.isEmpty()) client_->Forget(page.session);
    if (state_ == TState::Ready)
      client_->Call("Target.closeTarget", {{"targetId", page.target}}, {}, limits::kBrowserCall,
                    [](const TReply&) {});
    return;
  }
  if (!contexts_.contains(page.context)) return;
  contexts_.erase(page.context);
  if (!page.session.isEmpty()) client_->Forget(page.session);
  if (state_ != TState::Ready) return;
  client_->Call("Target.disposeBrowserContext", {{"browserContextId", page.context}}, {},
                limits::kBrowserCall, [](const TReply&) {});
}

void TBrowser::Close(TEnd end) noexcept {
  if (state_ == TState::Closed) {
    // A second Close with TEnd::Now reaps what an earlier TEnd::Later only killed and removes its
    // profile.
    if (end == TEnd::Now) process_.reset();
    return;
  }
  const bool ready = state_ == TState::Ready;
  state_ = TState::Closed;
  // A browser that runs elsewhere keeps running: what we opened there is
  // taken back. Nothing is waited for: each context was made to go with our
  // connection, which closes next.
  if (ready && Remote() && client_)
    for (const QString& context : contexts_)
      client_->Call("Target.disposeBrowserContext", {{"browserContextId", context}}, {},
                    limits::kBrowserCall, [](const TReply&) {});
  contexts_.clear();
  waiting_.clear();
  watchers_.clear();
  // Cleared before the transport closes, so that closing does not come back through OnClosed.
  if (client_) client_->OnClosed = nullptr;
  client_.reset();
  if (transport_) transport_->Close();
  transport_.reset();
  // TEnd::Later only kills the processes. Otherwise, destroying the process object reaps every
  // member it can find within limits::kBrowserReap and removes the profile.
  if (end == TEnd::Later && process_)
    process_->Kill();
  else
    process_.reset();
  network_.reset();
}

}  // namespace vornesk
