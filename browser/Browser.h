// The browser that pages live in: a program started here (over the DevTools
// pipe) or an endpoint elsewhere (over a WebSocket). It opens each page in a
// browser context of its own, so pages share no cookies, storage or cache,
// and closes only what it opened.
#pragma once

#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "browser/BrowserProcess.h"
#include "browser/ProtocolClient.h"
#include "browser/Transport.h"
#include "platform/Environment.h"
#include "platform/TimeLimits.h"

class QNetworkAccessManager;

namespace vornesk {

// Whether `where` names DevTools endpoints (ws://, wss://, http://, https://)
// rather than a program.
bool IsEndpoint(const std::string& where);

// The endpoints of a list separated by commas, each without the blanks
// around it; empty entries are dropped.
std::vector<std::string> SplitEndpoints(const std::string& where);

// A page target opened for one capture.
struct TPageTarget {
  QString context;  // its browser context
  QString target;
  QString session;  // the flat session attached to it
};

class TBrowser {
 public:
  using TFailed = std::function<void(std::exception_ptr error)>;

  // `where`: a program (path or name on PATH), a DevTools endpoint, or empty
  // for the system's Chromium; `namedBy` says what chose it (an option or a
  // variable), for the error when it cannot be found. `extraArguments` go
  // to a browser started here, and `guardian` watches over its processes and
  // profile.
  // A browser started here gets `environment` (that of the program).
  TBrowser(std::string where, TEnvironmentVariables environment,
           std::vector<std::string> extraArguments = {}, TGuardian* guardian = nullptr,
           std::string namedBy = "--browser");
  ~TBrowser();

  TBrowser(const TBrowser&) = delete;
  TBrowser& operator=(const TBrowser&) = delete;

  bool Remote() const { return IsEndpoint(where_); }

  // The proxy of every context opened elsewhere (a browser started here is
  // given its proxy when it starts).
  void SetContextProxy(std::string proxy) { contextProxy_ = std::move(proxy); }

  // Starts the browser or connects to it, once; later calls wait for the
  // same outcome. Exactly one of the callbacks runs, from the event loop.
  void Start(std::function<void()> onReady, TFailed onFailed);

  // Valid once started.
  TProtocolClient& Client() { return *client_; }

  // Opens about:blank in a new browser context and attaches to it; the first
  // page of a browser started here is the one it opened itself.
  void OpenPage(std::function<void(const TPageTarget&)> onOpen, TFailed onFailed);
  // Closes the page's browser context and everything in it; does not wait.
  void ClosePage(const TPageTarget& page);

  // Tells `onGone` when the browser dies or the connection is lost, until
  // Unwatch with the returned token.
  int Watch(std::function<void(const std::string& reason)> onGone);
  void Unwatch(int token);

  // Closes what was opened (a browser elsewhere disposes of our contexts as
  // our connection goes, without being waited for) and ends a browser started
  // here with every process it started. With
  // TEnd::Later its processes are only killed, which takes no time: they are
  // reaped and the profile removed by the next Close() or the destructor, so
  // that a program with work left to do does it while the system takes the
  // browser down.
  enum class TEnd { Now, Later };
  void Close(TEnd end = TEnd::Now) noexcept;

 private:
  enum class TState { Idle, Starting, Ready, Failed, Closed };

  void StartLocal();
  void OpenInNewContext(std::function<void(const TPageTarget&)> onOpen, TFailed onFailed);
  void Attach(TPageTarget page, std::function<void(const TPageTarget&)> onOpen, TFailed onFailed);
  void TryNextEndpoint();
  void EndpointFailed(const std::string& reason);
  void Connect(const std::string& webSocketUrl);
  void Resolve(const std::string& endpoint);
  void Probe();
  void BecomeReady();
  void FailStart(std::exception_ptr error);
  void OnClosed(const std::string& reason);

  std::string where_;
  std::string namedBy_;
  TEnvironmentVariables environment_;
  std::string contextProxy_;
  // Of a list of endpoints: the one tried or in use, and the reasons the
  // ones before it failed.
  std::vector<std::string> endpoints_;
  std::size_t nextEndpoint_ = 0;
  std::string endpoint_;
  std::string reasons_;
  std::vector<std::string> extraArguments_;
  TGuardian* guardian_;
  TState state_ = TState::Idle;
  std::exception_ptr startError_;
  std::vector<std::pair<std::function<void()>, TFailed>> waiting_;

  std::unique_ptr<TBrowserProcess> process_;
  std::unique_ptr<TTransport> transport_;
  std::unique_ptr<TProtocolClient> client_;
  std::unique_ptr<QNetworkAccessManager> network_;
  std::set<QString> contexts_;  // opened by us and not yet closed
  std::set<QString> pages_;     // the browser's own first page, while we use it
  bool initialPageTaken_ = false;
  std::map<int, std::function<void(const std::string&)>> watchers_;
  int nextWatcher_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vornesk
