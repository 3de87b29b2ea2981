#include "cli/stop_signal.h"

#include <signal.h>
#include <unistd.h>

#include <iterator>

#include "run/files.h"

namespace dravik {

namespace {

volatile sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int signal) {
  if (g_stopSignal != 0) {
    RemovePendingFiles();
    // End the progress bar's line, so the shell's prompt starts on its own.
    if (isatty(STDERR_FILENO) == 1) {
      const char newline = '\n';
      (void)!write(STDERR_FILENO, &newline, 1);
    }
    _exit(128 + signal);
  }
  g_stopSignal = signal;
  // A write waiting on a pipe nobody reads would hold the stop for good.
  StopWaitingForWrites();
}

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM};
// Which of STOP_SIGNALS the process was started with ignored, as a shell gives
// a background job of a script SIGINT: those stay ignored.
bool g_ignored[std::size(STOP_SIGNALS)] = {};
bool g_ignoredKnown = false;

void LearnIgnoredSignals() {
  if (g_ignoredKnown) return;
  g_ignoredKnown = true;
  for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i) {
    struct sigaction current = {};
    g_ignored[i] = sigaction(STOP_SIGNALS[i], nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
  }
}

}  // namespace

void InstallStopHandlers() {
  LearnIgnoredSignals();
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Blocking both while one is handled keeps the two-step logic race-free.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  // No SA_RESTART: a write or open waiting on a pipe or a device must come
  // back with EINTR to see the stop, not wait on (every loop of the file layer
  // makes an interrupted call again until a stop is asked).
  action.sa_flags = 0;
  for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i) {
    if (!g_ignored[i]) sigaction(STOP_SIGNALS[i], &action, nullptr);
  }
  // Only now: a stop left pending by a launcher comes in through the handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigprocmask(SIG_UNBLOCK, &signals, nullptr);
}

void ReleaseStopHandlers() {
  RemoveStopHandlers();
  if (const int signal = g_stopSignal; signal != 0) {
    g_stopSignal = 0;
    kill(getpid(), signal);
  }
}

void RemoveStopHandlers() {
  LearnIgnoredSignals();
  for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i) {
    signal(STOP_SIGNALS[i], g_ignored[i] ? SIG_IGN : SIG_DFL);
  }
}

int StopRequested() { return g_stopSignal; }

}  // namespace dravik
