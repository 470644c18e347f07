// The main window: a small tool window that says a capture is under way and
// hides the browser, and the handlers that drive the capture.
#pragma once

#include <QLabel>
#include <QWidget>
#include <memory>
#include <string>

#include "app/CaptureRun.h"
#include "app/CommandLine.h"
#include "app/Options.h"
#include "browser/Browser.h"
#include "browser/Page.h"
#include "platform/Environment.h"

namespace vornesk {

// The window itself, made only when there is a display.
class TFormWindow : public QWidget {
 public:
  TFormWindow();

  static constexpr int kClientWidth = 191;
  static constexpr int kClientHeight = 82;

  // Stacked in this order: P covers P2 and the browser entirely.
  QWidget P2;
  QLabel P;
  QLabel Label1;

  std::function<void()> OnClose;

 protected:
  void closeEvent(QCloseEvent* event) override;
};

class TForm1 {
 public:
  // Builds the window when dialogs are windows (WindowMode()).
  // `guardian`, when given, watches over the browser started for the run.
  TForm1(TOptions options, TEnvironmentVariables environment, TGuardian* guardian = nullptr);
  ~TForm1();

  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Reads the command line, sizes the browser and starts the capture run.
  // Errors are shown here; afterwards Finished() tells whether the run is
  // already over (the usage message, or an error without a window).
  void FormCreate();

  // Shows the window (if any) and runs the event loop until the run ends.
  int Run();

  // Ends the run: stops every wait and the event loop.
  void Terminate(int exitCode);

  bool Finished() const { return finished_; }
  TFormWindow* Window() const { return window_.get(); }

 private:
  TBrowser browser_;

 public:
  TPage WB;

 private:
  // The platform's handler around the program's handlers: shows the error
  // box, then ends the run when no window stays open to be closed.
  void HandleException(std::exception_ptr error);
  // The capture run has ended: its outcome shown, the window closed.
  void Finish();
  // --json: the capture's result line on standard output.
  void PrintResult(const TCaptureOutcome& outcome);
  void Close();

  TOptions options_;
  TGuardian* guardian_;
  const TParams& params_ = options_.params;
  std::unique_ptr<TCaptureRun> run_;
  std::chrono::steady_clock::time_point started_;
  std::vector<std::string> warnings_;
  std::vector<std::string> console_;
  std::unique_ptr<TFormWindow> window_;
  bool finished_ = false;
  bool imageWritten_ = false;
  int exitCode_ = 1;
};

// The text of the usage message.
std::string UsageMessage();

}  // namespace vornesk
