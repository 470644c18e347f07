// The capture steps and the window, in process: the choice of writer, the
// texts of the boxes and the tool window's layout.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "app/Dialogs.h"
#include "app/Output.h"
#include "app/Unit1.h"
#include "platform/Exceptions.h"
#include "tests/support/Raises.h"
#include "tests/support/TempDir.h"

namespace vornesk {
namespace {

namespace fs = std::filesystem;

TEST(FormatForExtension, OnlyTheThreeLowerCaseExtensionsChooseAWriter) {
  EXPECT_EQ(FormatForExtension(".bmp"), TImageFormat::Bmp);
  EXPECT_EQ(FormatForExtension(".jpg"), TImageFormat::Jpeg);
  EXPECT_EQ(FormatForExtension(".png"), TImageFormat::Png);
  for (const char* other : {"", ".", ".jpeg", ".PNG", ".gif", ".png/x", ".bmp "})
    EXPECT_EQ(FormatForExtension(other), TImageFormat::Unsupported) << other;
  // The extension is lower-cased before it is compared.
  EXPECT_EQ(FormatForExtension(OutputExtension("shot.PnG")), TImageFormat::Png);
}

TEST(Messages, AreTheProgramsOwnTexts) {
  EXPECT_EQ(UnsupportedFormatMessage(".jpeg"),
            "Unsupported image format: .jpeg\r\nSupported formats: .bmp, .png, .jpg");
  EXPECT_EQ(UsageMessage(),
            "Please specify parameters, eg:\r\n\r\nvornesk https://example.org 1024 768\r\n\r\n"
            "Second and third parameters (width and height) are optional");
  EXPECT_EQ(DialogCaption(TMsgDlgType::mtInformation), "Information");
  EXPECT_EQ(DialogCaption(TMsgDlgType::mtError), "Error");
}

TEST(ErrorBoxText, AppendsAFullStopAfterCharactersAboveIt) {
  struct Case {
    const char* message;
    const char* shown;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Stream write error", "Stream write error."},
           {"net::ERR_FILE_NOT_FOUND", "net::ERR_FILE_NOT_FOUND."},
           {"Ends with a full stop.", "Ends with a full stop."},
           {"Ends with a comma,", "Ends with a comma,"},   // ',' is 44
           {"Ends with a slash/", "Ends with a slash/."},  // '/' is 47
           {"Ends with a digit 7", "Ends with a digit 7."},
           {"Ends with a space ", "Ends with a space "},
           {"", ""},
       })
    EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.message;
}

// The window, under Qt's offscreen platform.
class MainWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // As the program's entry does: a browser that ends must not end us.
    signal(SIGPIPE, SIG_IGN);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A session's runtime folder; without one Qt makes its own in /tmp.
    runtime_ = std::make_unique<testing::TempDir>();
    fs::permissions(runtime_->Path(), fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime_->Path().c_str(), 1);
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QApplication>(argc, argv);
  }
  static void TearDownTestSuite() {
    application_.reset();
    runtime_.reset();
  }
  static std::unique_ptr<testing::TempDir> runtime_;
  static std::unique_ptr<QApplication> application_;
};
std::unique_ptr<testing::TempDir> MainWindow::runtime_;
std::unique_ptr<QApplication> MainWindow::application_;

TEST_F(MainWindow, IsASmallToolWindowWithTheCentredStatusText) {
  TOptions options;
  options.params = TParams(std::vector<std::string>{"about:blank"});
  TForm1 form(std::move(options), TEnvironmentVariables::OfThisProcess());
  TFormWindow* window = form.Window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Vornesk");
  EXPECT_TRUE(window->windowFlags() & Qt::Tool);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(window->size(), QSize(191, 82));
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_EQ(window->P.text(), "Taking a screen shot...");
  EXPECT_EQ(window->P.alignment(), Qt::AlignCenter);
  EXPECT_EQ(window->P.geometry(), QRect(0, 0, 191, 82));
  EXPECT_EQ(QFontInfo(window->font()).pixelSize(), 11);
  EXPECT_EQ(window->Label1.geometry(), QRect(24, 64, 138, 13));
  EXPECT_FALSE(window->Label1.wordWrap());
  EXPECT_FALSE(window->Label1.text().isEmpty());
  EXPECT_LE(QFontMetrics(window->Label1.font()).horizontalAdvance(window->Label1.text()), 138)
      << "the informational line does not fit its label";
  // The status panel lies above the browser panel and hides it.
  const QObjectList& children = window->children();
  EXPECT_LT(children.indexOf(&window->P2), children.indexOf(&window->P));
}

TEST_F(MainWindow, StaysOpenAfterAnErrorBoxUntilItIsClosed) {
  // A browser that ends at once: its error arrives while the event loop runs.
  TOptions options;
  options.params = TParams(std::vector<std::string>{"about:blank", "64", "48"});
  options.browser = "/bin/true";
  options.browserNamedBy = "VORNESK_BROWSER";
  TForm1 form(options, TEnvironmentVariables::OfThisProcess());
  form.FormCreate();
  ASSERT_FALSE(form.Finished());
  TFormWindow* window = form.Window();

  std::string shown;
  bool openAfterBox = false;
  QTimer dismiss;
  QObject::connect(&dismiss, &QTimer::timeout, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr) return;
    shown = box->windowTitle().toStdString();
    dismiss.stop();
    box->close();
    // Timers on the window die with it, should the run be over by then.
    QTimer::singleShot(300, window, [&] {
      openAfterBox = !form.Finished() && window->isVisible();
      window->close();
    });
  });
  dismiss.start(20);
  QTimer::singleShot(30000, window, [window] { window->close(); });

  EXPECT_EQ(form.Run(), 1);
  EXPECT_EQ(shown, "Vornesk");
  EXPECT_TRUE(openAfterBox) << "the run ended when the error box was dismissed";
}

}  // namespace
}  // namespace vornesk
