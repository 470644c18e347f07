// One capture of one page, from its address to its file: the steps in one
// enum, moved through by Enter(step) alone, each wait belonging to its step.
// The same run serves the single capture and every line of a batch. It
// reports only from the event loop, never from inside the call that made
// the report necessary, and a failure is a step like the others.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CaptureArea.h"
#include "app/Output.h"
#include "browser/Page.h"
#include "platform/Bitmap.h"

namespace vornesk {

class TBackgroundWriter;
class TGuardian;
struct TOptions;

// What a capture is asked for beyond what its page is told.
struct TCaptureRequest {
  TOutputTarget output;
  // The output's extension, for the message when its format is Unsupported.
  std::string extension;
  TAreaRequest area;
  // Expressions that prepare the page, in order (PreparationSteps).
  std::vector<std::string> preparation;
  // Scripts of the user's are among them: the page's clock runs for them.
  bool userScripts = false;
  bool failOnHttpError = false;
  // A capture cut short by the load limit, or whose wait was not met, is an
  // error rather than a picture as the page stands.
  bool strict = false;
  // The bound of each step in the page.
  std::chrono::milliseconds limit{30000};
  // Removes a half-written file should the run be killed; none when null.
  TGuardian* guardian = nullptr;
  // Encodes and writes the image off the event loop; on it when null.
  TBackgroundWriter* background = nullptr;
};

// What `options` ask of a capture written to `output`, the same for a single
// capture and a batch line; the guardian and the writer are the caller's.
TCaptureRequest CaptureRequestFor(const TOptions& options, const std::string& output);

// How a capture ended.
struct TCaptureOutcome {
  enum class TEnd {
    Written,
    NoDocument,         // nothing to draw: nothing written, nothing said
    UnsupportedFormat,  // drawn, and no writer for the extension
    Failed,
  };
  TEnd end = TEnd::Failed;
  std::exception_ptr error;  // with Failed
  int width = 0;             // the image, once drawn
  int height = 0;
  std::uint64_t bytes = 0;  // written
  // What the page was, once it had loaded.
  std::string finalUrl;   // after redirects
  int status = 0;         // of its document over HTTP; 0 for others
  bool timedOut = false;  // the load limit was reached
};

class TCaptureRun {
 public:
  enum class TStep {
    Idle,
    Loading,           // the page loads and settles
    Refusing,          // the page's own answer is checked
    Preparing,         // style sheets, scripts, hiding, animations
    HidingScrollbars,  // WBNoScrollbars
    FindingArea,       // the view, the whole page or the element
    Drawing,           // WBScreenShot: the render raster
    Writing,           // the frame trimmed, the image written
    Done,
    Failed,
  };

  // The page must outlive the run; the run sets the page's reports.
  TCaptureRun(TPage& WB, TCaptureRequest request);
  ~TCaptureRun();

  TCaptureRun(const TCaptureRun&) = delete;
  TCaptureRun& operator=(const TCaptureRun&) = delete;

  // Loads `address` into the page and captures it; returns at once.
  void Start(const std::string& address);

  TStep Step() const { return step_; }
  // Complete once the run is Done or Failed.
  const TCaptureOutcome& Outcome() const { return outcome_; }

  // The picture is in hand: the page has nothing more to give, and may go
  // while the image is written.
  std::function<void()> OnDrawn;
  // Reports that do not stop the run, and the page's console lines.
  std::function<void(const std::string&)> OnWarning;
  std::function<void(const std::string&)> OnConsole;
  // Once, when the run is Done or Failed.
  std::function<void()> OnFinished;

 private:
  void Enter(TStep step);
  void Fail(std::exception_ptr error);
  // The page's report that it is ready to be captured.
  void WBNavigateComplete2();
  void WBNoScrollbars();
  void WBScreenShot();
  void Write();
  // Runs `report` from the event loop, unless the run is gone by then.
  void Post(std::function<void()> report);
  // `work` as a callback that does nothing once the run is gone.
  template <class Work>
  auto Guarded(Work work);

  TPage& WB;
  TCaptureRequest request_;
  TStep step_ = TStep::Idle;
  std::string address_;
  TDrawArea area_;
  TBitmap raster_;
  TCaptureOutcome outcome_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vornesk
