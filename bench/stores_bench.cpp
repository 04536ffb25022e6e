// Saving the statistics store with a full history, as every recorded dictation does (to the disk,
// and the hand-over alone that the caller waits for), and recording one dictation (totals,
// history entry, save) end to end.

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "cloud/tolvane_api_service.h"
#include "platform/keychain.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "settings/app_settings.h"
#include "stores/usage_stats.h"

using namespace tolvane;

namespace {

// A throw-away home for the settings files and an in-memory keychain.
class BenchEnvironment {
 public:
  BenchEnvironment() {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      qputenv(name, dir_.path().toUtf8());
    }
    Keychain::setShared(&keychain_);
  }
  // The writer thread finishes the saves still queued before the folder goes.
  ~BenchEnvironment() {
    UserDefaults::flush();
    Keychain::setShared(nullptr);
  }

 private:
  QTemporaryDir dir_;
  MemoryKeychain keychain_;
};

// A statistics store with a full history of long dictations.
struct FullHistory {
  FullHistory() {
    const QString raw =
        QStringLiteral("今天下午三点在会议室讨论一下第三季度的产品路线图然后把结论发给大家");
    const QString text =
        QStringLiteral("今天下午三点在会议室讨论第三季度的产品路线图，然后把结论发给大家。");
    for (qsizetype i = 0; i < UsageStats::historyLimit; ++i) stats.recordDictation(text, raw, 4.2);
    UserDefaults::flush();
  }
  BenchEnvironment environment;
  AppSettings settings;
  TolvaneApiService api{settings};
  UsageStats stats{settings, api, UserDefaults::standard()};
};

// The save of a full history until it is on the disk: the hand-over, the encoding and the
// atomic write with its fsync on the writer thread.
void BM_SaveFullHistory(benchmark::State& state) {
  FullHistory full;
  for (auto _ : state) {
    full.stats.saveStats();
    UserDefaults::flush();
  }
  state.SetItemsProcessed(state.iterations() * full.stats.history().size());
}
BENCHMARK(BM_SaveFullHistory)->Unit(benchmark::kMicrosecond);

// What a save of a full history costs its caller: handing it to the writer thread.
void BM_HandOverFullHistorySave(benchmark::State& state) {
  FullHistory full;
  for (auto _ : state) full.stats.saveStats();
  state.SetItemsProcessed(state.iterations() * full.stats.history().size());
}
BENCHMARK(BM_HandOverFullHistorySave)->Unit(benchmark::kMicrosecond);

// What the commit of each dictation costs the main thread while signed out: the history is full,
// so each new entry drops the oldest.
void BM_RecordDictation(benchmark::State& state) {
  BenchEnvironment environment;
  AppSettings settings;
  TolvaneApiService api(settings);
  UsageStats stats(settings, api, UserDefaults::standard());
  const QString text = QStringLiteral("今天下午三点在会议室讨论第三季度的产品路线图。");
  for (qsizetype i = 0; i < UsageStats::historyLimit; ++i) stats.recordDictation(text, text, 4.2);

  for (auto _ : state) stats.recordDictation(text, text, 4.2);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordDictation)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  QCoreApplication app(argc, argv);
  Log::setEchoToStderr(false);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
