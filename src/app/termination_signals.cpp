#include "app/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>

namespace tolvane {
namespace {

int gSignalPipe[2] = {-1, -1};
std::atomic<bool> gRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void onSignal(int signal) {
  gRequested.store(true);
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[0], &byte, 1);
}

}  // namespace

void TerminationSignals::catchFromNowOn() {
  if (gSignalPipe[0] >= 0) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) == 0) {
    ::fcntl(gSignalPipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(gSignalPipe[1], F_SETFL, O_NONBLOCK);
  }
  // Even without the pipe the signal is noted, and start-up looks at that.
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal ignored at start stays ignored: nohup ignores SIGHUP, and a shell without job
    // control ignores SIGINT for the jobs it starts in the background.
    struct sigaction inherited = {};
    if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

bool TerminationSignals::requested() {
  return gRequested.load();
}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  catchFromNowOn();
  if (gSignalPipe[1] < 0) return;
  // A signal that came before this object is still in the pipe: delivered at the first turn.
  notifier_ = std::make_unique<QSocketNotifier>(gSignalPipe[1], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    std::array<char, 16> bytes;
    while (::read(gSignalPipe[1], bytes.data(), bytes.size()) == qsizetype(bytes.size())) {
    }
    emit terminationRequested();
  });
}

// The signals stay caught: the process is ending in order already, and a signal meanwhile must
// not end it another way.
TerminationSignals::~TerminationSignals() = default;

}  // namespace tolvane
