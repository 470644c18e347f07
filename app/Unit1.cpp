#include "app/Unit1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>

#include "app/Capture.h"
#include "app/CaptureArea.h"
#include "app/Dialogs.h"
#include "app/Preparation.h"
#include "platform/Memory.h"

namespace vornesk {

namespace {

// The largest image in each direction: JPEG's own bound, kept for every
// format so that one rule holds. Larger pages are drawn in tiles.
constexpr std::int64_t kLargestImage = 65500;

constexpr const char* kStatusText = "Taking a screen shot...";
constexpr const char* kInfoText = "example.org/vornesk";

// A page that does not answer in this time keeps its scroll bars.
constexpr std::chrono::milliseconds kNoScrollbarsLimit{5000};

constexpr const char* kNoScrollbars =
    "try { document.body.style.overflowX = 'hidden'; } catch (e) {}\n"
    "try { document.body.style.overflowY = 'hidden'; } catch (e) {}\n";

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

void CheckImageSize(std::int64_t width, std::int64_t height) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (width < 0 || height < 0)
    throw EOutOfResources("Invalid image size " + size + ": width and height cannot be negative");
  const std::int64_t largest = kLargestImage;
  if (width > largest || height > largest)
    throw EOutOfResources("Image size " + size + " is too large: the largest is " +
                          std::to_string(largest) + " x " + std::to_string(largest) + " pixels");
}

namespace {

// --browser wins over VORNESK_BROWSER.
std::string BrowserChoice(const TOptions& options) {
  if (options.browser) return *options.browser;
  const char* chosen = std::getenv("VORNESK_BROWSER");
  return chosen != nullptr ? chosen : "";
}

// Switches for a browser started here: a proxy for every request, local
// addresses included, since they would otherwise bypass it.
std::vector<std::string> BrowserSwitches(const TOptions& options) {
  if (!options.proxy) return {};
  return {"--proxy-server=" + *options.proxy, "--proxy-bypass-list=<-loopback>"};
}

TPageSettings PageSettings(const TOptions& options) {
  TPageSettings settings;
  for (const TNameValue& header : options.headers)
    settings.headers.emplace_back(header.name, header.value);
  for (const TNameValue& cookie : options.cookies)
    settings.cookies.emplace_back(cookie.name, cookie.value);
  if (options.user) settings.credentials.emplace(options.user->user, options.user->password);
  settings.userAgent = options.userAgent;
  if (options.media) settings.media = *options.media == TMediaType::print ? "print" : "screen";
  if (options.colorScheme)
    settings.colorScheme = *options.colorScheme == TColorScheme::dark ? "dark" : "light";
  settings.reducedMotion = options.reducedMotion;
  settings.ignoreCertificateErrors = options.insecure;
  return settings;
}

// Whether the page's own answer ends the run: authentication that was asked
// for and not given or not accepted always does, since what came instead is
// not the page; any other error status when asked to.
bool RefusedDocument(const TDocumentResponse& document, bool failOnHttpError) {
  if (document.status == 401 || document.status == 407) return true;
  return failOnHttpError && document.status >= 400;
}

TOptions WithParams(TParams params) {
  TOptions options;
  options.params = std::move(params);
  return options;
}

}  // namespace

TForm1::TForm1(TParams params) : TForm1(WithParams(std::move(params))) {}

TForm1::TForm1(TOptions options)
    : browser_(BrowserChoice(options), BrowserSwitches(options)),
      WB(browser_),
      options_(std::move(options)) {
  WB.LoadLimit = std::chrono::milliseconds(options_.timeoutMs);
  WB.SetSettings(PageSettings(options_));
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
  WB.OnNavigateComplete2 = [this] {
    try {
      WBNavigateComplete2(&WB, params_.ParamStr(1));
    } catch (...) {
      HandleException(std::current_exception());
    }
  };
  WB.OnError = [this](std::exception_ptr error) { HandleException(error); };
  if (!options_.quiet) WB.OnWarning = ShowWarning;
}

TForm1::~TForm1() {
  WB.Close();
  browser_.Close();
}

void TForm1::FormCreate() {
  const int count = params_.ParamCount();
  const std::string first = params_.ParamStr(1);
  if (count == 0 || (count == 1 && (first == "-h" || first == "--help"))) {
    MessageDlg(UsageMessage(), TMsgDlgType::mtInformation);
    Terminate(0);
    return;
  }
  try {
    const std::int64_t width = StrToIntDef(params_.ParamStr(2), kDefaultWidth);
    const std::int64_t height = StrToIntDef(params_.ParamStr(3), kDefaultHeight);
    CheckImageSize(width, height);
    CheckImageSize(ScaledSize(width, options_.scale), ScaledSize(height, options_.scale));
    const std::int64_t frame = 2 * FrameAt(options_.scale);
    CheckRasterFits(ScaledSize(width, options_.scale) + frame,
                    ScaledSize(height, options_.scale) + frame);
    if (options_.proxy && browser_.Remote())
      throw Exception("--proxy applies only to a browser that Vornesk starts; the browser at " +
                      BrowserChoice(options_) + " uses the proxy it was started with");
    const int p2Width = static_cast<int>(width + 2 * kFrame);
    const int p2Height = static_cast<int>(height + 2 * kFrame);
    if (window_)
      window_->P2.resize(std::min(p2Width, QWIDGETSIZE_MAX), std::min(p2Height, QWIDGETSIZE_MAX));
    WB.SetBounds(p2Width, p2Height);
    WB.SetScale(options_.scale);
    WB.Navigate(first);
  } catch (...) {
    HandleException(std::current_exception());
  }
}

void TForm1::WBNavigateComplete2(TPage*, const std::string&) {
  if (RefusedDocument(WB.Setup().Document(), options_.failOnHttpError))
    throw Exception(HttpErrorText(WB.Setup().Document()));
  auto failed = [this](std::exception_ptr error) { HandleException(error); };
  PreparePage(
      WB, PreparationSteps(options_), std::chrono::milliseconds(options_.timeoutMs),
      [this, failed] {
        WBNoScrollbars([this, failed] {
          const TAreaRequest request{WB.Width() - 2 * kFrame, WB.Height() - 2 * kFrame,
                                     options_.fullPage, options_.selector};
          FindCaptureArea(
              WB, request, std::chrono::milliseconds(options_.timeoutMs),
              [this, failed](const TCaptureArea& area) {
                std::string path = params_.ParamStr(4);
                if (path.empty()) path = kDefaultOutputPath;
                WBScreenShot(
                    WB, area.area, area.frame, path,
                    TOutputSettings{options_.format, options_.quality},
                    [this](bool written) {
                      imageWritten_ = written;
                      Close();
                    },
                    failed);
              },
              failed);
        });
      },
      failed);
}

void TForm1::WBNoScrollbars(std::function<void()> then) {
  // A page without a body keeps its scroll bars, and one that does not
  // answer is captured as it is: the capture goes on either way.
  WB.Evaluate(kNoScrollbars, kNoScrollbarsLimit, [then](const TEvaluation&) { then(); });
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
