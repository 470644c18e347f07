// One place a batch captures in: the browser started here, or one endpoint
// of a pool. It launches its browser when there is work, keeps one page
// opened ahead for the next line, answers whether the browser still answers,
// and holds the policy for a browser that goes away: one started here is
// started again a few times in a row, an endpoint elsewhere is set aside
// for the rest of the run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Options.h"
#include "browser/Browser.h"
#include "browser/Page.h"
#include "platform/Environment.h"
#include "platform/TimeLimits.h"

namespace vornesk {

class TGuardian;

class TEndpoint {
 public:
  // How often in a row a browser started here may go away and be started
  // again.
  static constexpr int kMostRestarts = 3;

  // `where`: a program (or "") or one endpoint.
  // `options` and `environment` must outlive the endpoint.
  TEndpoint(std::string where, const TOptions& options, const TEnvironmentVariables& environment,
            TGuardian* guardian);
  ~TEndpoint();

  TEndpoint(const TEndpoint&) = delete;
  TEndpoint& operator=(const TEndpoint&) = delete;

  const std::string& Where() const { return where_; }
  bool Remote() const { return IsEndpoint(where_); }
  bool SetAside() const { return setAside_; }

  // Pages of this place that hold a line.
  int inFlight = 0;

  // Once for each browser: it went away (`started`: after it had started) or
  // could not start. From the loop or from the browser's own report.
  std::function<void(const std::string& reason, bool started)> OnGone;

  // A page for the next line: the one opened ahead when there is one that
  // is still good, else a new one; the browser is launched when needed.
  std::unique_ptr<TPage> TakePage();
  // Opens a page ahead, with the options and viewport a next line likely
  // has.
  void PrepareSpare(const TOptions& options, int width, int height);
  void DropSpare();

  // Whether the browser answers a call within limits::kBrowserStillThere; `done` once,
  // from the loop.
  void Probe(std::function<void(bool answers)> done);

  // After OnGone: whether a browser is started again for the lines to come
  // (one started here that had started, not too often in a row); if not,
  // the place is set aside. The text is the warning to show.
  bool TryAgain(const std::string& reason, bool started, std::string& warning);
  // A line written: the restarts in a row start again from none.
  void Succeeded() { restarts_ = 0; }

  // Closes the browser (the contexts opened elsewhere, the program started
  // here) and everything of it. Browsers that went away before are let go
  // when the place goes.
  void Close();

 private:
  void Launch();
  void LetBrowserGo();

  std::string where_;
  const TOptions& options_;
  const TEnvironmentVariables& environment_;
  TGuardian* guardian_;
  std::unique_ptr<TBrowser> browser_;
  int watch_ = 0;
  std::unique_ptr<TPage> spare_;
  int restarts_ = 0;
  bool setAside_ = false;
  // Browsers and pages let go inside one of their own calls, destroyed once
  // that call has returned.
  std::vector<std::unique_ptr<TBrowser>> retiredBrowsers_;
  std::vector<std::unique_ptr<TPage>> retiredPages_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vornesk
