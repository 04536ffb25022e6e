#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <vector>

namespace tolvane::bench {

// Runs the benchmarks chosen on the command line (after benchmark::Initialize) and gives the
// program's exit status: 1 when any of them reported an error, so that a run of every benchmark
// can tell which ones failed.
inline int runBenchmarks() {
  class Reporter : public benchmark::ConsoleReporter {
   public:
    // As the library's own: coloured on a terminal, counters as name=value.
    Reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}
    bool failed = false;
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const Run& run : runs) failed = failed || run.error_occurred;
      ConsoleReporter::ReportRuns(runs);
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.failed ? 1 : 0;
}

// Starts this program again under `wrapper` (a script of tests/support that runs its arguments
// beside a private service of its own); returns only when that could not be started.
inline int runUnder(const char* wrapper, int argc, char** argv) {
  std::vector<char*> args{const_cast<char*>(wrapper)};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(wrapper, args.data());
  return 1;
}

}  // namespace tolvane::bench
