// The recognizer end to end through the real speech library, fed by a scripted audio engine.
#include "speech/speech_recognizer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <optional>

#include "platform/notification_center.h"
#include "settings/notifications.h"
#include "speech/model_check.h"
#include "speech/sherpa_onnx_api.h"
#include "support/app_process.h"
#include "support/fakes/scripted_audio_engine.h"
#include "support/log_capture.h"
#include "support/temp_environment.h"
#include "support/tiny_model.h"
#include "support/wait.h"

using namespace tolvane;

namespace {

// Interleaved 16-bit stereo at 48 kHz: a 440 Hz tone (or silence) for the given seconds.
QByteArray stereo48k(double seconds, double amplitude) {
  // Example: 2.0 s gives 96000 frames and 384000 bytes, four per frame.
  const auto frames = static_cast<qsizetype>(seconds * 48000);
  QByteArray bytes(frames * 4, Qt::Uninitialized);
  auto* out = reinterpret_cast<std::int16_t*>(bytes.data());
  for (qsizetype i = 0; i < frames; ++i) {
    const auto v =
        static_cast<std::int16_t>(amplitude * 32767 * std::sin(2 * M_PI * 440 * i / 48000.0));
    // Both channels carry the same sample.
    out[2 * i] = out[2 * i + 1] = v;
  }
  return bytes;
}

// The format that matches the layout of stereo48k's bytes.
const AudioFormat kStereo48k{48000, 2, AudioFormat::SampleType::Int16};

class SpeechRecognizerTest : public ::testing::Test {
 protected:
  // A recognizer whose engine plays `audio`, prepared and (when a model loads) ready. The outcome
  // of its load goes to `loaded`, watched from before the load starts: the load may finish before
  // the engine is made.
  std::unique_ptr<SpeechRecognizer> prepared(QByteArray audio) {
    // The factory runs on the capture queue, so the engine comes back through the atomic engine_;
    // audio is captured by value.
    auto recognizer = std::make_unique<SpeechRecognizer>([this, audio] {
      auto engine = std::make_unique<test::ScriptedAudioEngine>(kStereo48k, audio);
      engine_ = engine.get();
      return engine;
    });
    // Cleared before prepare, so the wait below sees this recognizer's engine and not the previous
    // one's.
    engine_ = nullptr;
    loaded.reset();
    // Connected before prepare because the load may finish first; using the recognizer as context
    // ends the connection along with it.
    QObject::connect(recognizer.get(), &SpeechRecognizer::loadFinished, recognizer.get(),
                     [this](bool ready) { loaded = ready; });
    recognizer->prepare();  // makes the engine on the recognizer's capture queue
    EXPECT_TRUE(test::waitUntil([&] { return engine_ != nullptr; }));
    return recognizer;
  }

  test::TempEnvironment env;
  test::LogCapture log;
  std::atomic<test::ScriptedAudioEngine*> engine_ = nullptr;  // made on the capture queue
  std::optional<bool> loaded;  // whether the last prepared recognizer's load made it ready
};

TEST_F(SpeechRecognizerTest, RecordsAndRecognisesWithLevels) {
  // The resources folder points at nothing, so the only model found is the one installed below.
  env.set("TOLVANE_RESOURCES_DIR", (env.root() + "/no-resources").toUtf8());
  ASSERT_TRUE(test::installTinyModel("paraformer-zh-tiny", "model"));
  std::vector<float> levels;
  int ready = 0;
  QObject context;
  auto& center = NotificationCenter::defaultCenter();
  // Both observers are tied to `context`, which lives only for this test.
  center.addObserver(Notifications::audioLevel, &context, [&](const Notification& n) {
    levels.push_back(n.userInfo.value(Notifications::Key::level).toFloat());
  });
  center.addObserver(Notifications::asrReady, &context, [&](const Notification&) { ++ready; });

  // 2 s of tone, then 0.5 s of silence: 2.5 s, which the expected log line gives as 40000 samples
  // at 16 kHz.
  auto recognizer = prepared(stereo48k(2.0, 0.5) + stereo48k(0.5, 0.0));
  // Allows up to 30 s for the model to load.
  ASSERT_TRUE(test::waitUntil([&] { return recognizer->isReady(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(test::waitUntil([&] { return ready == 1; }));

  recognizer->startRecording();
  EXPECT_TRUE(recognizer->isListening());
  // Waits until the engine has delivered all its audio, so the stop has the full 2.5 s to decode.
  ASSERT_TRUE(engine_.load()->waitUntilPlayed(std::chrono::seconds(10)));
  EXPECT_EQ(recognizer->stopRecording(), "你好世界");
  EXPECT_FALSE(recognizer->isListening());
  ASSERT_TRUE(test::waitUntil([&] { return !levels.empty(); }));
  EXPECT_GT(*std::max_element(levels.begin(), levels.end()), 0.9f);

  const QStringList lines = log.lines();
  EXPECT_TRUE(lines.contains("[ASR] 🔥 音频引擎已预热"));
  EXPECT_TRUE(lines.contains("[ASR] ✅ 离线模型初始化成功 (Paraformer)"));
  EXPECT_TRUE(lines.contains("[ASR] 🎚 硬件采样率: 48000 Hz"));
  EXPECT_TRUE(lines.contains("[ASR] 📝 识别结果: 你好世界"));
  // 2.5 s at 16 kHz, nothing lost at the stop.
  EXPECT_TRUE(lines.contains("[ASR] 📊 音频时长: 2.5 秒 (40000 样本)"))
      << lines.join('\n').toStdString();

  // Once stopped, a further stop has nothing to decode and returns an empty text.
  EXPECT_EQ(recognizer->stopRecording(), "") << "a second stop";
}

TEST_F(SpeechRecognizerTest, SilenceAndLongRecordings) {
  ASSERT_TRUE(test::installTinyModel("sense-voice-tiny", "sense-voice"));
  // Amplitude 0.001 is under the gate, so there is one "too quiet" line and an empty result.
  auto quiet = prepared(stereo48k(1.0, 0.001));
  ASSERT_TRUE(test::waitUntil([&] { return quiet->isReady(); }, std::chrono::seconds(30)));
  quiet->startRecording();
  ASSERT_TRUE(engine_.load()->waitUntilPlayed(std::chrono::seconds(10)));
  EXPECT_EQ(quiet->stopRecording(), "");
  EXPECT_EQ(log.linesStartingWith("[ASR] 录音过安静").size(), 1);

  // 35 s of steady tone is cut at 25 s for want of a pause, and each piece decodes to "hello".
  auto longer = prepared(stereo48k(35.0, 0.5));
  ASSERT_TRUE(test::waitUntil([&] { return longer->isReady(); }, std::chrono::seconds(30)));
  longer->startRecording();
  ASSERT_TRUE(engine_.load()->waitUntilPlayed(std::chrono::seconds(60)));
  EXPECT_EQ(longer->stopRecording(), "hellohello");
  EXPECT_EQ(log.lines().filter("[ASR] 🔪 分段 1: 0.0s - 25.0s").size(), 1);
  EXPECT_EQ(log.lines().filter("[ASR] 📊 共 2 段解码完成").size(), 1);
}

TEST_F(SpeechRecognizerTest, WithoutAUsableModelTheRecognizerStaysUnavailable) {
  env.set("TOLVANE_RESOURCES_DIR", (env.root() + "/no-resources").toUtf8());
  auto none = prepared(stereo48k(1.0, 0.5));
  // Waits until the indented line naming sherpa-onnx-paraformer is logged, then checks the
  // not-found line.
  ASSERT_TRUE(test::waitUntil(
      [&] { return !log.linesStartingWith("[ASR]    sherpa-onnx-paraformer").isEmpty(); }));
  EXPECT_EQ(log.linesStartingWith("[ASR] ❌ 找不到离线模型文件").size(), 1);
  // The start is refused, so the later stop has nothing to return.
  none->startRecording();
  EXPECT_FALSE(none->isListening());
  EXPECT_EQ(log.linesStartingWith("[ASR] ❌ 引擎未就绪，无法开始录音").size(), 1);
  EXPECT_EQ(none->stopRecording(), "");
}

// Files that would end the process if the library loaded them here. An empty model file is no
// model file: it is not even tried.
TEST_F(SpeechRecognizerTest, BrokenModelFilesLeaveItUnavailableAndUsAlive) {
  const QString failedLoad = QStringLiteral("[ASR] ❌ 离线模型加载失败，请检查模型文件是否完整");
  const QString noModel = QStringLiteral("[ASR] ❌ 找不到离线模型文件");
  const std::pair<const char*, QString> cases[] = {{"garbage-model", failedLoad},
                                                   {"truncated-model", failedLoad},
                                                   {"empty-model", noModel},
                                                   {"garbage-tokens", failedLoad},
                                                   {"missing-metadata", failedLoad}};
  for (const auto& [variant, line] : cases) {
    // A fresh home for each case, so the broken install from the case before is gone.
    test::TempEnvironment home;
    home.set("TOLVANE_RESOURCES_DIR", (home.root() + "/no-resources").toUtf8());
    ASSERT_TRUE(test::installTinyModel(QStringLiteral("broken/") + variant, "broken"));
    // Cleared for each case, so exactly one failure line belongs to this variant.
    log.clear();
    auto recognizer = prepared(stereo48k(1.0, 0.5));
    // Waits on loadFinished rather than isReady, which never turns true here.
    ASSERT_TRUE(test::waitUntil([&] { return loaded.has_value(); }, std::chrono::seconds(30)))
        << variant;
    EXPECT_FALSE(*loaded) << variant;
    EXPECT_EQ(log.linesStartingWith(line).size(), 1) << variant;
  }
}

TEST_F(SpeechRecognizerTest, TheApplicationSurvivesAGarbageModel) {
  ASSERT_TRUE(test::installTinyModel("broken/garbage-model", "broken"));
  // Runs the built application in its own process, with the broken model installed under env.
  test::AppProcess tolvane(QStringLiteral(TOLVANE_EXECUTABLE));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // offscreen, so no display is needed.
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("TMPDIR", env.root());  // its single-instance lock goes with the test
  tolvane.process().setProcessEnvironment(environment);
  tolvane.start();
  EXPECT_TRUE(
      tolvane.waitForOutput("[Tolvane] ⚠️ 语音识别不可用", std::chrono::seconds(60)));
  // terminate() is expected to end a process that is still running, and to end it normally.
  EXPECT_TRUE(tolvane.terminate()) << "still running, and ends normally";
  const QString output = tolvane.output();
  EXPECT_TRUE(output.contains("[ASR] ❌ 离线模型加载失败，请检查模型文件是否完整"))
      << output.toStdString();
  EXPECT_TRUE(output.contains("[Tolvane] ⚠️ 语音识别不可用"));
}

TEST_F(SpeechRecognizerTest, ASecondStartIsIgnored) {
  ASSERT_TRUE(test::installTinyModel("paraformer-zh-tiny", "model"));
  auto recognizer = prepared(stereo48k(1.0, 0.5));
  ASSERT_TRUE(test::waitUntil([&] { return recognizer->isReady(); }, std::chrono::seconds(30)));
  recognizer->startRecording();
  ASSERT_TRUE(engine_.load()->waitUntilPlayed(std::chrono::seconds(10)));
  recognizer->startRecording();  // neither restarts the engine nor clears the buffer
  EXPECT_EQ(recognizer->stopRecording(), "你好世界");
  // Two starts, but only one start line.
  EXPECT_EQ(log.linesStartingWith("[ASR] 🎙 开始录音").size(), 1);
}

}  // namespace

namespace {

// A long recording gives its buffer's memory back once it is decoded or dropped; a short one
// keeps it for the next dictation.
TEST_F(SpeechRecognizerTest, ALongRecordingGivesItsMemoryBack) {
  ASSERT_TRUE(test::installTinyModel("paraformer-zh-tiny", "model"));
  // Mono float at 16 kHz, so each four bytes below are one sample and 240 s are 3840000 samples.
  const AudioFormat mono16k{16000, 1, AudioFormat::SampleType::Float};
  const auto seconds = [&](double length) {
    // Quiet, so that the silence gate spares the decode.
    return QByteArray(qsizetype(length * 16000) * qsizetype(sizeof(float)), '\0');
  };
  struct Case {
    const char* name;
    double seconds;
    bool cancel;
    bool kept;
  };
  // Ten seconds keep a capacity of at least 160000 samples. Four minutes leave it at zero, whether
  // the recording is stopped or cancelled.
  const Case cases[] = {
      {"ten seconds, decoded", 10, false, true},
      {"four minutes, decoded", 240, false, false},
      {"four minutes, cancelled", 240, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This test keeps its own engine pointer because the recognizer is not built by prepared().
    std::atomic<test::ScriptedAudioEngine*> engine = nullptr;  // made on the capture queue
    SpeechRecognizer recognizer([&] {
      auto scripted = std::make_unique<test::ScriptedAudioEngine>(mono16k, seconds(c.seconds));
      engine = scripted.get();
      return scripted;
    });
    recognizer.prepare();
    ASSERT_TRUE(test::waitUntil([&] { return recognizer.isReady(); }, std::chrono::seconds(30)));
    recognizer.startRecording();
    ASSERT_TRUE(test::waitUntil([&] { return engine != nullptr; }));
    ASSERT_TRUE(engine.load()->waitUntilPlayed(std::chrono::seconds(30)));
    if (c.cancel) {
      recognizer.cancelRecording();
      EXPECT_FALSE(recognizer.isListening());
    } else {
      // Silence, so the gate yields an empty text.
      EXPECT_EQ(recognizer.stopRecording(), "");
    }
    const std::size_t samples = std::size_t(c.seconds * 16000);
    if (c.kept) {
      EXPECT_GE(recognizer.bufferCapacity(), samples);
    } else {
      EXPECT_EQ(recognizer.bufferCapacity(), 0u);
    }
  }
}

}  // namespace

namespace {

// A model that passed the child-process check is not checked again at the next start while its
// files and the library are unchanged. With a checking program that fails everything, only a
// remembered check lets the model load.
TEST_F(SpeechRecognizerTest, APassedModelCheckIsRememberedWhileTheFilesHold) {
  env.set("TOLVANE_RESOURCES_DIR", (env.root() + "/no-resources").toUtf8());
  // The folder where installTinyModel puts the model named "model".
  const QString folder = env.dataHome() + "/Tolvane/Models/ASR/model";
  struct Case {
    const char* name;
    std::function<void()> change;
    bool ready;
  };
  // Sets the modification time an hour back without changing the contents.
  const auto touch = [](const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                 QFileDevice::FileModificationTime));
  };
  // Rewrites the record file with `from` replaced by `to`, after asserting that `from` is there.
  const auto editRecord = [](const QString& from, const QString& to) {
    QFile file(ModelCheck::recordFile());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QString record = QString::fromUtf8(file.readAll());
    ASSERT_TRUE(record.contains(from));
    file.resize(0);
    file.write(QString(record).replace(from, to).toUtf8());
  };
  // Only the unchanged case keeps the remembered check; every other change forces a new check,
  // which /bin/false fails.
  const Case cases[] = {
      {"unchanged", [] {}, true},
      {"model modified", [&] { touch(folder + "/model.int8.onnx"); }, false},
      {"token list modified", [&] { touch(folder + "/tokens.txt"); }, false},
      {"token list grown",
       [&] {
         // Appending a newline changes the file's size.
         QFile file(folder + "/tokens.txt");
         ASSERT_TRUE(file.open(QIODevice::Append));
         file.write("\n");
       },
       false},
      {"moved to another folder", [&] { ASSERT_TRUE(QDir().rename(folder, folder + "-moved")); },
       false},
      {"another library version", [&] { editRecord(kSherpaOnnxVersion, "0.0.1"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh install with no record, so the first load runs the real check.
    QDir(env.dataHome() + "/Tolvane").removeRecursively();
    QFile::remove(ModelCheck::recordFile());
    ASSERT_TRUE(test::installTinyModel("paraformer-zh-tiny", "model"));
    const auto loads = [&] {
      // The recognizer is dropped when the lambda returns; its 0.1 s of silence is never recorded.
      auto recognizer = prepared(stereo48k(0.1, 0.0));
      EXPECT_TRUE(test::waitUntil([&] { return loaded.has_value(); }, std::chrono::seconds(30)));
      return loaded.value_or(false);
    };
    // This passing check is written to the record.
    ASSERT_TRUE(loads()) << "checked by the real program";
    // /bin/false fails every check, so the next load is ready only through the remembered pass.
    ModelCheck::setProgram(QStringLiteral("/bin/false"));
    c.change();
    EXPECT_EQ(loads(), c.ready);
    // An empty program restores the default for the next case.
    ModelCheck::setProgram(QString());
  }
}

}  // namespace
