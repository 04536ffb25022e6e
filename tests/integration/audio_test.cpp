// Runs inside tests/support/with-pulseaudio: a private PulseAudio server whose default microphone
// hears what is played into its default sink.
#include <QElapsedTimer>
#include <QFile>
#include <QFuture>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/audio_converter.h"
#include "platform/audio_engine.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "settings/notifications.h"
#include "speech/speech_recognizer.h"
#include "support/log_capture.h"
#include "support/temp_environment.h"
#include "support/tiny_model.h"
#include "support/wait.h"

using namespace tolvane;
using namespace std::chrono_literals;

namespace {

// The 16-bit PCM samples of a WAV file, as espeak-ng writes them.
std::optional<AudioBuffer> readWav(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray wav = file.readAll();
  if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE") return std::nullopt;
  std::optional<AudioFormat> format;
  for (qsizetype at = 12; at + 8 <= wav.size();) {
    const QByteArray id = wav.mid(at, 4);
    const qsizetype size = qFromLittleEndian<quint32>(wav.constData() + at + 4);
    const char* body = wav.constData() + at + 8;
    if (id == "fmt " && size >= 16) {
      if (qFromLittleEndian<quint16>(body) != 1 || qFromLittleEndian<quint16>(body + 14) != 16) {
        return std::nullopt;  // not 16-bit PCM
      }
      format = AudioFormat{double(qFromLittleEndian<quint32>(body + 4)),
                           qFromLittleEndian<quint16>(body + 2), AudioFormat::SampleType::Int16};
    } else if (id == "data" && format) {
      return AudioBuffer{*format, wav.mid(at + 8, size)};
    }
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

std::vector<float> convertAll(const AudioBuffer& buffer) {
  auto converter = AudioConverter::create(buffer.format);
  if (!converter) return {};
  auto samples = converter->convert(buffer);
  const auto tail = converter->flush();
  samples.insert(samples.end(), tail.begin(), tail.end());
  return samples;
}

// First and one past the last sample louder than the threshold.
std::pair<std::size_t, std::size_t> soundSpan(const std::vector<float>& samples) {
  constexpr float kThreshold = 0.02f;
  const auto loud = [](float s) { return std::abs(s) > kThreshold; };
  const auto first = std::find_if(samples.begin(), samples.end(), loud);
  const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
  if (first == samples.end()) return {0, 0};
  return {std::size_t(first - samples.begin()), std::size_t(samples.rend() - last)};
}

double rms(const float* samples, std::size_t count) {
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
  return count ? std::sqrt(sum / double(count)) : 0;
}

// Normalised correlation of `a` with `b` shifted by -max..max samples, at the best shift.
double bestCorrelation(const float* a, const float* b, std::size_t count, int max) {
  double best = -1;
  for (int shift = -max; shift <= max; ++shift) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = std::size_t(max); i + max < count; ++i) {
      const double x = a[i];
      const double y = b[i + shift];
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

void measured(const char* what, double value, const char* unit) {
  std::printf("[ measured ] %s: %.1f %s\n", what, value, unit);
}

// Converted samples and the buffers they came from, filled on the capture thread.
struct Recording {
  std::mutex mutex;
  std::unique_ptr<AudioConverter> converter;
  std::vector<float> samples;
  std::map<std::int64_t, int> bufferSizes;  // frames -> buffers
  std::atomic<int> buffers{0};

  AudioEngine::Handler handler() {
    return [this](const AudioBuffer& buffer) {
      std::lock_guard lock(mutex);
      const auto out = converter->convert(buffer);
      samples.insert(samples.end(), out.begin(), out.end());
      ++bufferSizes[buffer.frameCount()];
      ++buffers;
    };
  }
};

class AudioCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("PULSE_SERVER")) << "run under with-pulseaudio";
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("TOLVANE_PLAY_WAV"));
    ASSERT_TRUE(dir.isValid());
  }

  static bool play(const QString& wav) {
    return QProcess::execute(qEnvironmentVariable("TOLVANE_PLAY_WAV"), {wav}) == 0;
  }

  // Pauses ("stop"), resumes ("continue"), ends ("kill") or starts ("start") the sound server.
  static bool control(const QString& command) {
    return QProcess::execute(qEnvironmentVariable("TOLVANE_PULSE_CONTROL"), {command}) == 0;
  }

  QTemporaryDir dir;
};

// Runs an action on a thread of its own after a delay, unless cancelled before.
class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds delay, std::function<void()> action)
      : thread_([this, delay, action = std::move(action)] {
          std::unique_lock lock(mutex_);
          if (wake_.wait_for(lock, delay, [this] { return cancelled_; })) return;
          fired_ = true;
          lock.unlock();
          action();
        }) {}
  ~Watchdog() { cancel(); }

  // True when the action had run already.
  bool cancel() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// Speech played into the sink arrives through the engine and the converter whole: as long and as
// loud as the file, and the same waveform.
TEST_F(AudioCaptureTest, CapturesSpeechPlayedIntoTheSink) {
  const QString wavPath = dir.filePath("speech.wav");
  ASSERT_EQ(QProcess::execute("espeak-ng", {"-w", wavPath, "Seven quick dictation tests"}), 0);
  const auto wav = readWav(wavPath);
  ASSERT_TRUE(wav);
  const std::vector<float> expected = convertAll(*wav);
  const auto [expectedFrom, expectedTo] = soundSpan(expected);
  ASSERT_GT(expectedTo - expectedFrom, 8000u) << "half a second of speech at least";

  PulseAudioEngine engine;
  const AudioFormat format = engine.inputFormat();
  ASSERT_TRUE(format.isValid());
  std::printf("[ measured ] input format: %.0f Hz, %d channels, sample type %d\n",
              format.sampleRate, format.channelCount, int(format.sampleType));
  Recording recording;
  recording.converter = AudioConverter::create(format);
  ASSERT_NE(recording.converter, nullptr);
  engine.installTap(4096, recording.handler());

  QElapsedTimer clock;
  clock.start();
  QString error;
  ASSERT_TRUE(engine.start(error)) << error.toStdString();
  measured("start", clock.nsecsElapsed() / 1e6, "ms");
  ASSERT_TRUE(test::waitUntil([&] { return recording.buffers > 0; }, 20s));
  measured("first buffer after start", clock.nsecsElapsed() / 1e6, "ms");

  ASSERT_TRUE(play(wavPath));
  // The server delivers what it played a little later: the recording goes on until it holds,
  // from the first audible sample, as much as the file's sound and 300 ms more.
  const std::size_t soundAndMore = expectedTo - expectedFrom + 4800;
  EXPECT_TRUE(test::waitUntil(
      [&] {
        std::lock_guard lock(recording.mutex);
        const auto [from, to] = soundSpan(recording.samples);
        return to > from && recording.samples.size() >= from + soundAndMore;
      },
      20s));

  const int buffersBeforeStop = recording.buffers;
  clock.restart();
  engine.stop();
  const double stopMs = clock.nsecsElapsed() / 1e6;
  measured("stop", stopMs, "ms");
  EXPECT_LT(stopMs, 1000) << "stop must not wait for a full tap-sized buffer or more";
  measured("buffers delivered by stop", recording.buffers - buffersBeforeStop, "");
  const int buffersAtStop = recording.buffers;
  test::spinFor(200ms);
  EXPECT_EQ(recording.buffers, buffersAtStop) << "no delivery after stop";

  std::lock_guard lock(recording.mutex);
  const auto tail = recording.converter->flush();
  std::vector<float>& captured = recording.samples;
  captured.insert(captured.end(), tail.begin(), tail.end());
  for (const auto& [frames, count] : recording.bufferSizes) {
    std::printf("[ measured ] %d buffers of %lld frames (%.1f ms)\n", count, (long long)frames,
                frames * 1000 / format.sampleRate);
    EXPECT_LE(frames / format.sampleRate, 0.050 + 1e-9) << "reads of 50 ms at most";
  }

  const auto [from, to] = soundSpan(captured);
  ASSERT_GT(to, from) << "nothing audible was captured";
  const double expectedMs = (expectedTo - expectedFrom) / 16.0;
  const double capturedMs = (to - from) / 16.0;
  measured("sound in the file", expectedMs, "ms");
  measured("sound captured", capturedMs, "ms");
  // The same waveform measured the same way; a lost or repeated read moves an end by 20 ms or
  // more.
  EXPECT_NEAR(capturedMs, expectedMs, 10);

  // The server resamples the file to the sink's rate before we resample to 16 kHz: both keep
  // the speech band, so the loudness agrees to within a few per cent.
  const double expectedRms = rms(expected.data() + expectedFrom, expectedTo - expectedFrom);
  const double capturedRms = rms(captured.data() + from, to - from);
  std::printf("[ measured ] RMS: file %.4f, captured %.4f\n", expectedRms, capturedRms);
  EXPECT_NEAR(capturedRms / expectedRms, 1.0, 0.03);

  const std::size_t common = std::min(expectedTo - expectedFrom, to - from);
  const double correlation =
      bestCorrelation(expected.data() + expectedFrom, captured.data() + from, common, 16);
  std::printf("[ measured ] waveform correlation: %.4f\n", correlation);
  // Whole-sample shifts only: the part of a sample by which the two paths differ costs up to a
  // few per cent (0.97 to 1.00 measured); a gap or a repeat in the middle costs far more.
  EXPECT_GT(correlation, 0.9);
}

// The engine captures again after a stop, and a removed tap hears nothing more.
TEST_F(AudioCaptureTest, StartsAgainAndRemovesItsTap) {
  PulseAudioEngine engine;
  Recording recording;
  recording.converter = AudioConverter::create(engine.inputFormat());
  ASSERT_NE(recording.converter, nullptr);
  engine.installTap(4096, recording.handler());

  for (int run = 0; run < 2; ++run) {
    const int before = recording.buffers;
    QString error;
    ASSERT_TRUE(engine.start(error)) << error.toStdString();
    EXPECT_TRUE(engine.start(error)) << "a second start is ignored";
    EXPECT_TRUE(test::waitUntil([&] { return recording.buffers >= before + 3; }, 20s))
        << "run " << run;
    engine.stop();
    engine.stop();
  }

  QString error;
  ASSERT_TRUE(engine.start(error)) << error.toStdString();
  const int before = recording.buffers;
  ASSERT_TRUE(test::waitUntil([&] { return recording.buffers > before; }, 20s));
  engine.removeTap();
  const int atRemoval = recording.buffers;
  test::spinFor(200ms);
  EXPECT_EQ(recording.buffers, atRemoval);
  engine.stop();
}

// The recognizer on the virtual microphone, with the tiny model loaded: speech played into the
// sink is recognised as the model's fixed text for loud audio.
class MicrophoneRecognizerTest : public AudioCaptureTest {
 protected:
  void SetUp() override {
    AudioCaptureTest::SetUp();
    ASSERT_TRUE(test::installTinyModel());
    ASSERT_EQ(QProcess::execute("espeak-ng", {"-w", wav, "Seven quick dictation tests"}), 0);
    recognizer.prepare();
    ASSERT_TRUE(test::waitUntil([&] { return recognizer.isReady(); }, 30s));
  }

  // Starts a recording and waits until its capture runs (it starts off this thread); what went
  // wrong otherwise.
  std::optional<QString> startCapture() {
    const qsizetype started = log.linesStartingWith("[ASR] 🎙 AVAudioEngine 已启动").size();
    recognizer.startRecording();
    if (!recognizer.isListening()) return "<not listening>";
    if (!test::waitUntil(
            [&] {
              return log.linesStartingWith("[ASR] 🎙 AVAudioEngine 已启动").size() > started;
            },
            20s)) {
      return "<not started>";
    }
    return std::nullopt;
  }

  // One dictation of the speech: its text, or what went wrong.
  QString dictate() {
    // The speech is played once the capture runs.
    if (const auto failed = startCapture()) return *failed;
    // The recording stops once the speech has reached the recognizer: its level shows it.
    std::atomic<bool> heard = false;
    QObject context;
    NotificationCenter::defaultCenter().addObserver(
        Notifications::audioLevel, &context, [&](const Notification& n) {
          if (n.userInfo.value(Notifications::Key::level).toFloat() > 0.3f) heard = true;
        });
    if (!play(wav)) return "<not played>";
    if (!test::waitUntil([&] { return heard.load(); }, 20s)) return "<not heard>";
    return recognizer.stopRecording();
  }

  QStringList startFailures() const {
    return log.linesStartingWith("[ASR] ❌ AVAudioEngine 启动失败: ");
  }

  test::TempEnvironment env;
  test::LogCapture log;
  const QString wav = dir.filePath("speech.wav");
  SpeechRecognizer recognizer{[] { return std::make_unique<PulseAudioEngine>(); }};
};

}  // namespace

// Speech is recorded, measured for the indicator and recognised.
TEST_F(MicrophoneRecognizerTest, RecordsAndRecognisesTheMicrophone) {
  std::vector<float> levels;
  QObject context;
  NotificationCenter::defaultCenter().addObserver(
      Notifications::audioLevel, &context, [&](const Notification& n) {
        levels.push_back(n.userInfo.value(Notifications::Key::level).toFloat());
      });

  // The recording runs from the engine's start to its stop, each timed as it is logged: the
  // time the start itself takes, long on a loaded machine, is no part of it.
  QElapsedTimer clock;
  clock.start();
  std::atomic<qint64> startedNs = -1, stoppedNs = -1;
  const int sink = Log::addSink([&](Log::Level, const QString& line) {
    if (line == "[ASR] 🎙 AVAudioEngine 已启动") startedNs = clock.nsecsElapsed();
    if (line == "[ASR] ⏹ AVAudioEngine 已停止") stoppedNs = clock.nsecsElapsed();
  });
  EXPECT_EQ(dictate(), "你好世界");
  Log::removeSink(sink);
  ASSERT_GE(startedNs, 0);
  ASSERT_GT(stoppedNs, startedNs);
  const double recordedSeconds = (stoppedNs - startedNs) / 1e9;

  ASSERT_TRUE(test::waitUntil([&] { return !levels.empty(); }));
  EXPECT_GT(*std::max_element(levels.begin(), levels.end()), 0.3f) << "speech moves the level";
  // Everything from the start to the stop reached the recognizer, at 16 kHz.
  const QStringList duration = log.linesStartingWith("[ASR] 📊 音频时长: ");
  ASSERT_EQ(duration.size(), 1);
  const qint64 samples = duration[0].section('(', 1).section(' ', 0, 0).toLongLong();
  measured("recorded", recordedSeconds * 1000, "ms");
  measured("reached the recognizer", samples / 16.0, "ms");
  EXPECT_NEAR(samples / 16000.0, recordedSeconds, 0.1);
}

// The longest pause of the main loop, in milliseconds, from just before `action` until `done`
// holds (at most `bound`): a timer ticking every 5 ms on the main loop measures it.
double longestMainLoopPause(const std::function<void()>& action, const std::function<bool()>& done,
                            std::chrono::milliseconds bound) {
  QElapsedTimer clock;
  qint64 lastTick = -1;
  qint64 longest = 0;
  QTimer watchdog;
  watchdog.setTimerType(Qt::PreciseTimer);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (lastTick >= 0) longest = std::max(longest, now - lastTick);
    lastTick = now;
  });
  clock.start();
  watchdog.start(5);
  test::waitUntil([&] { return lastTick >= 0; });
  action();
  const bool ended = test::waitUntil(done, bound);
  // The tick after the last wait closes a pause still open.
  const qint64 before = lastTick;
  test::waitUntil([&] { return lastTick != before; });
  EXPECT_TRUE(ended) << "the condition never held";
  return longest / 1e6;
}

// A sound server that stops answering as a recording starts costs that recording, which fails as
// an engine start fails at its bound and records nothing, and never the main loop: it does not
// wait for the stopped server. Once the server answers again, so does the next dictation. (How
// long the main loop pauses meanwhile, speech_bench measures.)
TEST_F(MicrophoneRecognizerTest, AStalledSoundServerFailsTheStartAndNotTheMainLoop) {
  // The engine has learnt the input before the server stalls, as once anything was recorded: the
  // warm-up may still be connecting when the model is ready, and a start that never learnt the
  // input fails at the converter, before the engine.
  ASSERT_EQ(startCapture(), std::nullopt);
  recognizer.stopRecording();
  ASSERT_TRUE(control("stop"));
  // Should the start wait for the server, the server is resumed after 60 s (the client library's
  // own time-out is 30 s).
  Watchdog resume(60s, [] { control("continue"); });

  // A main loop that waits on the server pauses for the whole bound (1 to 2 s); one that does not
  // pauses only as long as a loaded machine lets it, far less.
  const qsizetype failures = startFailures().size();
  QFuture<QString> text;
  double pause = longestMainLoopPause([&] { recognizer.startRecording(); },
                                      [&] { return startFailures().size() > failures; }, 30s);
  // Should it not, the recognizer's lines say how the start ended instead.
  EXPECT_EQ(startFailures().size(), failures + 1)
      << "the start fails at its bound; the recognizer said:\n"
      << log.linesStartingWith("[ASR]").join('\n').toStdString();
  pause = std::max(pause, longestMainLoopPause([&] { text = recognizer.stopRecordingAsync(); },
                                               [&] { return text.isFinished(); }, 30s));
  EXPECT_EQ(text.result(), "") << "the recording stays empty";
  measured("longest main loop pause while the press met the stopped server", pause, "ms");
  EXPECT_LT(pause, 1000) << "the main loop waited on the server";
  EXPECT_FALSE(resume.cancel()) << "the server had to be resumed for the test to go on";

  ASSERT_TRUE(control("continue"));
  const qsizetype failuresBefore = startFailures().size();
  EXPECT_EQ(dictate(), "你好世界");
  EXPECT_EQ(startFailures().size(), failuresBefore);
}

// After the sound server was away for longer than a client library's own reconnection attempts
// last (about 3 s), the next dictation once it is back records again. A dictation while it is
// away records nothing and says so.
TEST_F(MicrophoneRecognizerTest, RecordsAgainAfterTheSoundServerRestarts) {
  ASSERT_EQ(dictate(), "你好世界");
  ASSERT_TRUE(control("kill"));
  recognizer.startRecording();
  EXPECT_TRUE(test::waitUntil([&] { return startFailures().size() == 1; }, 30s));
  EXPECT_EQ(recognizer.stopRecording(), "");

  test::spinFor(6s);  // the time away, not a wait for anything
  ASSERT_TRUE(control("start"));
  EXPECT_EQ(dictate(), "你好世界");
  EXPECT_EQ(startFailures().size(), 1);
}
