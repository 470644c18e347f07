#include "app/Unit1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "app/Dialogs.h"
#include "app/OptionRules.h"
#include "app/PageOptions.h"
#include "app/ResultLine.h"
#include "browser/CaptureGeometry.h"
#include "platform/Memory.h"

namespace vornesk {

namespace {

constexpr const char* kStatusText = "Taking a screen shot...";
constexpr const char* kInfoText = "example.org/vornesk";

QFont FormFont() {
  QFont font("Tahoma");
  if (!QFontDatabase::families().contains("Tahoma")) {
    font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
  }
  font.setPixelSize(11);
  return font;
}

}  // namespace

TFormWindow::TFormWindow() : P2(this), P(this), Label1(&P) {
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(kApplicationTitle);
  setFixedSize(kClientWidth, kClientHeight);
  setFont(FormFont());
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);

  P2.setGeometry(6, 32, 185, 41);
  P.setGeometry(0, 0, kClientWidth, kClientHeight);
  P.setText(kStatusText);
  P.setAlignment(Qt::AlignCenter);
  P.setAutoFillBackground(true);
  Label1.setGeometry(24, 64, 138, 13);
  Label1.setText(kInfoText);
  Label1.setWordWrap(false);
}

void TFormWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (OnClose) OnClose();
}

std::string UsageMessage() {
  return "Please specify parameters, eg:\r\n\r\n"
         "vornesk https://example.org 1024 768\r\n\r\n"
         "Second and third parameters (width and height) are optional";
}

TForm1::TForm1(TOptions options, TEnvironmentVariables environment, TGuardian* guardian)
    : browser_(BrowserChoice(options), std::move(environment), BrowserSwitches(options), guardian,
               BrowserNamedBy(options)),
      WB(browser_),
      options_(std::move(options)),
      guardian_(guardian) {
  ConfigurePage(WB, options_);
  // A browser elsewhere has a proxy of its own: ours is set on our context.
  if (options_.proxy) browser_.SetContextProxy(*options_.proxy);
  std::string path = params_.ParamStr(4);
  if (path.empty()) path = kDefaultOutputPath;
  TCaptureRequest request = CaptureRequestFor(options_, path);
  request.guardian = guardian_;
  started_ = std::chrono::steady_clock::now();
  run_ = std::make_unique<TCaptureRun>(WB, std::move(request));
  run_->OnWarning = [this](const std::string& text) {
    warnings_.push_back(text);
    if (!options_.quiet) ShowWarning(text);
  };
  run_->OnConsole = [this](const std::string& line) {
    console_.push_back(line);
    ShowConsoleLine(line);
  };
  run_->OnDrawn = [this] {
    // Nothing more is asked of a browser started here: it goes down while
    // the picture is decoded and written, and is reaped at the end. One that
    // runs elsewhere is left as before, after the writing.
    if (browser_.Remote()) return;
    WB.Close();
    browser_.Close(TBrowser::TEnd::Later);
  };
  run_->OnFinished = [this] { Finish(); };
  if (WindowMode()) {
    // The run ends by Terminate alone. Qt would end it as soon as a message
    // box closes, since a tool window does not count as one that keeps the
    // program running, and the window must stay open after an error.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    window_ = std::make_unique<TFormWindow>();
    window_->OnClose = [this] {
      if (!finished_) Terminate(imageWritten_ ? 0 : 1);
    };
  }
}

TForm1::~TForm1() {
  run_.reset();
  WB.Close();
  browser_.Close();
}

void TForm1::FormCreate() {
  const int count = params_.ParamCount();
  const std::string first = params_.ParamStr(1);
  // A request for help was answered before; "-h" here is an address.
  if (count == 0) {
    MessageDlg(UsageMessage(), TMsgDlgType::mtInformation);
    Terminate(0);
    return;
  }
  try {
    const TRequestedSize size = RequestedSize(options_, params_);
    const std::int64_t width = size.width;
    const std::int64_t height = size.height;
    CheckImageSize(width, height);
    // The raster of the view: a larger one (the whole page, an element) is
    // checked once its size is known.
    const double scale = size.scale;
    const TDrawArea view{0, 0, static_cast<int>(ScaledSize(width, scale)),
                         static_cast<int>(ScaledSize(height, scale))};
    CheckImageSize(view.width, view.height);
    CheckRasterFits(RasterWidth(view), RasterHeight(view));

    // The browser panel holds the page and the frame around it.
    if (window_)
      window_->P2.resize(
          static_cast<int>(std::min<std::int64_t>(width + 2 * kFrame, QWIDGETSIZE_MAX)),
          static_cast<int>(std::min<std::int64_t>(height + 2 * kFrame, QWIDGETSIZE_MAX)));
    WB.SetBounds(static_cast<int>(width), static_cast<int>(height));
    run_->Start(first);
  } catch (...) {
    // Refused before the page was asked for: the result line says so all
    // the same.
    if (options_.json) {
      TCaptureOutcome refused;
      refused.end = TCaptureOutcome::TEnd::Failed;
      refused.error = std::current_exception();
      PrintResult(refused);
    }
    HandleException(std::current_exception());
  }
}

void TForm1::Finish() {
  const TCaptureOutcome& outcome = run_->Outcome();
  if (options_.json) PrintResult(outcome);
  switch (outcome.end) {
    case TCaptureOutcome::TEnd::Failed:
      return HandleException(outcome.error);
    case TCaptureOutcome::TEnd::UnsupportedFormat:
      MessageDlg(UnsupportedFormatMessage(OutputExtension(
                     params_.ParamStr(4).empty() ? kDefaultOutputPath : params_.ParamStr(4))),
                 TMsgDlgType::mtError);
      break;
    case TCaptureOutcome::TEnd::Written:
      imageWritten_ = true;
      break;
    case TCaptureOutcome::TEnd::NoDocument:
      break;
  }
  Close();
}

void TForm1::PrintResult(const TCaptureOutcome& outcome) {
  std::string path = params_.ParamStr(4);
  if (path.empty()) path = kDefaultOutputPath;
  // Standard output holds the image itself.
  if (path == kStandardOutput) return;
  TResult result;
  result.url = params_.ParamStr(1);
  result.finalUrl = outcome.finalUrl;
  if (outcome.status > 0) result.status = outcome.status;
  result.output = path;
  result.format = std::string(FormatOptionValue(OutputFormat(options_, path)));
  if (outcome.width > 0 || outcome.height > 0) {
    result.width = outcome.width;
    result.height = outcome.height;
  }
  result.ok = outcome.end == TCaptureOutcome::TEnd::Written;
  if (result.ok) result.bytes = outcome.bytes;
  result.ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - started_)
                  .count();
  result.timedOut = outcome.timedOut;
  result.warnings = warnings_;
  if (outcome.end == TCaptureOutcome::TEnd::Failed) result.error = ExceptionText(outcome.error);
  if (outcome.end == TCaptureOutcome::TEnd::NoDocument)
    result.error = "The page has no document to capture";
  if (outcome.end == TCaptureOutcome::TEnd::UnsupportedFormat)
    result.error = WithoutCarriageReturns(UnsupportedFormatMessage(OutputExtension(path)));
  if (options_.logConsole) result.console = console_;
  std::cout << ResultJson(result) << std::endl;
}

void TForm1::HandleException(std::exception_ptr error) {
  if (finished_) return;
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    ShowErrorBox(e.Message());
  } catch (const std::bad_alloc&) {
    ShowErrorBox(EOutOfMemory().Message());
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  }
  // The browser has nothing more to do for this run.
  WB.Close();
  browser_.Close();
  // A window stays open until it is closed; without one the run is over.
  if (!window_) Terminate(1);
}

void TForm1::Close() {
  Terminate(imageWritten_ ? 0 : 1);
}

void TForm1::Terminate(int exitCode) {
  if (finished_) return;
  finished_ = true;
  exitCode_ = exitCode;
  WB.Close();
  if (window_) window_->close();
  QCoreApplication::exit(exitCode);
}

int TForm1::Run() {
  if (!finished_) {
    if (window_) window_->show();
    QCoreApplication::exec();
  }
  WB.Close();
  browser_.Close();
  return exitCode_;
}

}  // namespace vornesk
