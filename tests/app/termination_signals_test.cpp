#include "app/termination_signals.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

using namespace tolvane;

namespace {

// Runs `body` in a child process of its own (the signals' dispositions are the process's);
// answers its exit status, -1 when a signal ended it.
int inChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A process started with a signal ignored (by nohup, by a shell for a background job) keeps
// ignoring it, and still ends in order on the others.
TEST(TerminationSignalsTest, ASignalIgnoredAtStartStaysIgnored) {
  struct Case {
    const char* name;
    std::vector<int> ignored;  // at start
    int ending;                // then sent, and asks to end
  };
  const std::vector<Case> cases = {
      {"none ignored, SIGHUP", {}, SIGHUP},        {"none ignored, SIGINT", {}, SIGINT},
      {"SIGHUP ignored", {SIGHUP}, SIGTERM},       {"SIGINT ignored", {SIGINT}, SIGTERM},
      {"both ignored", {SIGHUP, SIGINT}, SIGTERM},
  };
  for (const Case& start : cases) {
    SCOPED_TRACE(start.name);
    const int status = inChild([&] {
      struct sigaction caught = {};
      ::sigaction(SIGTERM, nullptr, &caught);
      if (caught.sa_handler != SIG_DFL) return 100;  // something in this program caught it before
      // As from a terminal, whatever this test program was started with; then the case's own.
      for (int signal : {SIGHUP, SIGINT}) ::signal(signal, SIG_DFL);
      for (int signal : start.ignored) ::signal(signal, SIG_IGN);
      TerminationSignals::catchFromNowOn();
      for (int signal : start.ignored) {
        ::raise(signal);
        if (TerminationSignals::requested()) return signal;
      }
      ::raise(start.ending);
      return TerminationSignals::requested() ? 0 : 101;
    });
    EXPECT_NE(status, 100) << "the signals were caught in this test program already";
    EXPECT_NE(status, 101) << "the ending signal was not caught";
    EXPECT_EQ(status, 0) << "a signal ignored at start asked to end (its number), or ended the "
                            "process (-1)";
  }
}

}  // namespace
