#include "app/Signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>

namespace vornesk {

namespace {

int signalPipe[2] = {-1, -1};

// A signal that comes once the event loop is gone, while the last of the
// clean-up runs: recorded for TInterruption, which acts on it at the very end.
volatile sig_atomic_t lateSignal = 0;

void OnLateSignal(int signal) {
  if (lateSignal == 0) lateSignal = signal;
}

void OnSignal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = write(signalPipe[1], &number, 1);
  errno = saved;
}

// SIGHUP too: a closed terminal must not leave the browser's profile behind.
// SIGQUIT (Ctrl-\) is an interruption as well; its core dump would only show
// a clean exit.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The dispositions found at start-up: a signal ignored then stays ignored.
struct sigaction previous[std::size(kSignals)];

}  // namespace

TSignalPipe::TSignalPipe(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    sigaction(kSignals[i], nullptr, &previous[i]);
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    unsigned char number = 0;
    while (read(signalPipe[0], &number, 1) == 1)
      if (onSignal_) onSignal_(number);
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // A signal that whoever started us ignores (nohup, a script's background
  // job) stays ignored.
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    if (previous[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
}

TSignalPipe::~TSignalPipe() {
  // What is left to clean up after the loop (the guardian, the toolkit's
  // folder) must not be cut short: from now on a signal is only recorded.
  struct sigaction late {};
  late.sa_handler = OnLateSignal;
  sigemptyset(&late.sa_mask);
  late.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    if (previous[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &late, nullptr);
  notifier_.reset();
  for (int& fd : signalPipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

TInterruption::TInterruption() : hasStderr_(fcntl(STDERR_FILENO, F_GETFD) != -1) {}

TInterruption::~TInterruption() {
  if (signal_ == 0) signal_ = lateSignal;
  if (signal_ == 0) return;
  if (hasStderr_) {
    // A standard error that is a closed pipe must not end us by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    static const char kMessage[] = "vornesk: interrupted\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  }
  if (signal_ == SIGQUIT) {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }
  ::signal(signal_, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_);
  // Not reached for these signals.
  std::_Exit(1);
}

}  // namespace vornesk
