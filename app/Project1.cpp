// The program's entry: `vornesk [OPTION...] URL [WIDTH HEIGHT [OUTPUT]]`.
#include <signal.h>
#include <sys/prctl.h>

#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include "app/Batch.h"
#include "app/CommandLine.h"
#include "app/Devices.h"
#include "app/Dialogs.h"
#include "app/Options.h"
#include "app/RuntimeFolder.h"
#include "app/Signals.h"
#include "app/Unit1.h"
#include "platform/Guardian.h"

int main(int argc, char** argv) {
  using namespace vornesk;
  // The environment is read here alone; what needs it is handed it.
  const TEnvironmentVariables environment = TEnvironmentVariables::OfThisProcess();
  // A wrong command line is refused before anything starts.
  TOptions options;
  try {
    options = ParseOptions(argc, argv, environment);
  } catch (const EUsageError& error) {
    std::cerr << UsageErrorLine(error) << std::endl;
    return 2;
  }
  if (options.help || options.version) {
    std::cout << (options.help ? HelpText() : "vornesk " VORNESK_VERSION "\n") << std::flush;
    return 0;
  }
  if (options.deviceList) {
    std::cout << DeviceList() << std::flush;
    return 0;
  }
  if (!options.quiet)
    for (const std::string& warning : options.warnings) ShowWarning(warning);

  // A browser that dies while we write to it must give an error, not end
  // us; and whatever it leaves behind becomes ours, so that every process
  // of the run can be reaped.
  signal(SIGPIPE, SIG_IGN);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // A file-size limit makes a write come up short, which the writers report
  // and clean up after; the signal would end the run half-way instead. The
  // browser starts with default dispositions all the same.
  signal(SIGXFSZ, SIG_IGN);
  // Declared first so that it acts last, once everything below is cleaned up.
  TInterruption interruption;
  // Forked now, while the program still has one thread; it ends, and is
  // reaped, before the interruption acts.
  const std::unique_ptr<TGuardian> guardian = TGuardian::Fork();

  // Many captures need no window.
  if (options.batch) return RunBatch(options, environment, interruption, guardian.get());

  // Qt reads options of its own from the arguments it is given; the page's
  // address and the sizes are none of its business.
  int qtArgc = 1;
  char name[] = "vornesk";
  char* qtArgv[] = {name, nullptr};
  const bool windows = HasDisplay(environment) && DisplayReachable(environment);
  if (HasDisplay(environment) && !windows && !options.quiet)
    ShowWarning("cannot open the display " + DisplayName(environment) +
                "; going on without a window");
  std::optional<TRuntimeFolder> runtime;
  if (windows && !environment.IsSet("XDG_RUNTIME_DIR")) {
    runtime.emplace();
    if (!runtime->Path().empty()) setenv("XDG_RUNTIME_DIR", runtime->Path().c_str(), 1);
  }
  std::unique_ptr<QCoreApplication> application;
  if (windows)
    application = std::make_unique<QApplication>(qtArgc, qtArgv);
  else
    application = std::make_unique<QCoreApplication>(qtArgc, qtArgv);
  QCoreApplication::setApplicationName(kApplicationTitle);

  // The handlers outlive the form, so that a second signal during the
  // clean-up cannot cut it short.
  TForm1* running = nullptr;
  const TSignalPipe stopOnSignal([&](int signal) {
    interruption.Record(signal);
    if (running != nullptr) running->Terminate(1);
  });
  TForm1 Form1(std::move(options), environment, guardian.get());
  running = &Form1;
  Form1.FormCreate();
  return Form1.Run();
}
