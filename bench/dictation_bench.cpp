// From the stop press to the commit notification: the controller, the recognizer's stop and
// decode with a tiny model, and the rewrite request to a local fake of the cloud service.
// "decode_ms" is the recognizer's own work on the recording (from its log lines), "overhead_ms"
// everything else between the press and the commit. Waits are event-driven.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>

#include "cloud/tolvane_api_service.h"
#include "dictation/global_hotkey_manager.h"
#include "dictation/online_llm_service.h"
#include "dictation/tolvane_input_controller.h"
#include "platform/keychain.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "run_benchmarks.h"
#include "settings/app_settings.h"
#include "settings/notifications.h"
#include "speech/speech_recognizer.h"
#include "stores/user_dictionary.h"
#include "support/fake_cloud_server.h"
#include "support/fakes/scripted_audio_engine.h"
#include "support/temp_environment.h"

using namespace tolvane;

namespace {

QByteArray oneSecondOfTone() {
  QByteArray bytes(16000 * 2, Qt::Uninitialized);
  auto* out = reinterpret_cast<std::int16_t*>(bytes.data());
  for (int i = 0; i < 16000; ++i) out[i] = std::int16_t(16000 * std::sin(0.1727 * i));
  return bytes;
}

void pressHotkey() {
  NotificationCenter::defaultCenter().post(Notifications::globalHotkey,
                                           {{Notifications::Key::isKeyDown, true}});
}

// Does `action` and runs the event loop until `name` is posted: no polling, no sleeps.
bool doAndWaitFor(const std::function<void()>& action, const QString& name,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  QEventLoop loop;
  QObject context;
  bool posted = false;
  NotificationCenter::defaultCenter().addObserver(name, &context, [&](const Notification&) {
    posted = true;
    loop.quit();  // once the handler that posted has returned
  });
  QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
  action();
  if (!posted) loop.exec();
  return posted;
}

using Clock = std::chrono::steady_clock;

// When the recognizer began and ended turning the last recording into text, taken from its own
// log lines (written on its queue as they happen).
class DecodeClock {
 public:
  DecodeClock() {
    sink_ = Log::addSink([this](Log::Level, const QString& line) {
      const auto now = Clock::now();
      std::lock_guard lock(mutex_);
      if (line.startsWith(QStringLiteral("[ASR] 📊 音频时长"))) begin_ = now;
      if (line.startsWith(QStringLiteral("[ASR] 📝 识别结果"))) end_ = now;
    });
  }
  ~DecodeClock() { Log::removeSink(sink_); }
  double lastSeconds() const {
    std::lock_guard lock(mutex_);
    return std::chrono::duration<double>(end_ - begin_).count();
  }

 private:
  mutable std::mutex mutex_;
  Clock::time_point begin_, end_;
  int sink_;
};

void stopToCommit(benchmark::State& state, bool signedIn) {
  Log::setEchoToStderr(false);
  test::TempEnvironment env;
  MemoryKeychain keychain;
  Keychain::setShared(&keychain);
  const QString model = env.dataHome() + "/Tolvane/Models/ASR/paraformer";
  QDir().mkpath(model);
  for (const char* name : {"model.int8.onnx", "tokens.txt"}) {
    QFile::copy(QStringLiteral(TOLVANE_TINY_MODELS_DIR) + "/paraformer-zh-tiny/" + name,
                model + "/" + name);
  }
  test::FakeCloudServer server;
  server.start();
  {
    AppSettings settings;
    TolvaneApiService api(settings);
    UserDictionary dictionary(settings, api);
    OnlineLLMService rewriter(settings, dictionary, QString::fromStdString(server.baseUrl()));
    if (signedIn) {
      const auto account = server.addAccount("13800000000", "pw");
      settings.setAuthToken(QString::fromStdString(server.issueToken(account.userId)));
    }
    std::atomic<test::ScriptedAudioEngine*> engine = nullptr;  // made on the capture queue
    SpeechRecognizer recognizer([&] {
      auto scripted = std::make_unique<test::ScriptedAudioEngine>(
          AudioFormat{16000, 1, AudioFormat::SampleType::Int16}, oneSecondOfTone());
      engine = scripted.get();
      return scripted;
    });
    {
      QEventLoop loop;
      QObject::connect(&recognizer, &SpeechRecognizer::loadFinished, &loop, &QEventLoop::quit);
      recognizer.prepare();
      loop.exec();
      const QDeadlineTimer made(std::chrono::seconds(10));
      while (!engine && !made.hasExpired()) QThread::msleep(1);
    }
    GlobalHotkeyManager hotkeys;
    TolvaneInputController controller(recognizer, rewriter, settings, hotkeys);
    DecodeClock decodeClock;
    double total = 0, decode = 0;

    for (auto _ : state) {
      // The press starts the engine on the recognizer's capture queue, after it has posted:
      // the recording is awaited from its start.
      const int starts = engine ? engine.load()->starts() : 0;
      if (!doAndWaitFor(pressHotkey, Notifications::startRecording) || !engine ||
          !engine.load()->waitUntilStarted(starts + 1, std::chrono::seconds(5)) ||
          !engine.load()->waitUntilPlayed(std::chrono::seconds(5))) {
        state.SkipWithError("the recording did not start");
        break;
      }
      const auto begin = Clock::now();
      if (!doAndWaitFor(pressHotkey, Notifications::commitText)) {
        state.SkipWithError("nothing was committed");
        break;
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
      state.SetIterationTime(seconds);
      total += seconds;
      decode += decodeClock.lastSeconds();
      // The controller is idle again in the turn that committed.
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["decode_ms"] = 1000 * decode / n;
    state.counters["overhead_ms"] = 1000 * (total - decode) / n;
  }
  Keychain::setShared(nullptr);
}

void BM_StopToCommitSignedIn(benchmark::State& state) {
  stopToCommit(state, true);
}
void BM_StopToCommitSignedOut(benchmark::State& state) {
  stopToCommit(state, false);
}
BENCHMARK(BM_StopToCommitSignedIn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);
BENCHMARK(BM_StopToCommitSignedOut)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  return tolvane::bench::runBenchmarks();
}
