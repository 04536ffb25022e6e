// From the stop press to the commit notification: the controller, the recognizer's stop and
// decode with a tiny model, and the rewrite request to a local fake of the cloud service. With
// a tiny model the decode is short, so this is mostly our own overhead around it.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cmath>

#include "cloud/tolvane_api_service.h"
#include "dictation/global_hotkey_manager.h"
#include "dictation/online_llm_service.h"
#include "dictation/tolvane_input_controller.h"
#include "platform/keychain.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "settings/app_settings.h"
#include "settings/notifications.h"
#include "speech/speech_recognizer.h"
#include "stores/user_dictionary.h"
#include "support/fake_cloud_server.h"
#include "support/fakes/scripted_audio_engine.h"
#include "support/temp_environment.h"
#include "support/wait.h"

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
    test::ScriptedAudioEngine* engine = nullptr;
    SpeechRecognizer recognizer([&] {
      auto scripted = std::make_unique<test::ScriptedAudioEngine>(
          AudioFormat{16000, 1, AudioFormat::SampleType::Int16}, oneSecondOfTone());
      engine = scripted.get();
      return scripted;
    });
    recognizer.prepare();
    test::waitUntil([&] { return recognizer.isReady(); }, std::chrono::seconds(60));
    GlobalHotkeyManager hotkeys;
    TolvaneInputController controller(recognizer, rewriter, settings, hotkeys);
    int commits = 0;
    QObject context;
    NotificationCenter::defaultCenter().addObserver(Notifications::commitText, &context,
                                                    [&](const Notification&) { ++commits; });

    for (auto _ : state) {
      state.PauseTiming();
      pressHotkey();
      test::waitUntil([&] { return controller.isRecording() && engine && engine->isRunning(); });
      engine->waitUntilPlayed(std::chrono::seconds(5));
      const int before = commits;
      state.ResumeTiming();
      pressHotkey();
      test::waitUntil([&] { return commits > before; }, std::chrono::seconds(10));
      state.PauseTiming();
      test::waitUntil([&] { return controller.recordingState() == RecordingState::idle; });
      state.ResumeTiming();
    }
  }
  Keychain::setShared(nullptr);
}

void BM_StopToCommitSignedIn(benchmark::State& state) {
  stopToCommit(state, true);
}
void BM_StopToCommitSignedOut(benchmark::State& state) {
  stopToCommit(state, false);
}
BENCHMARK(BM_StopToCommitSignedIn)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_StopToCommitSignedOut)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
