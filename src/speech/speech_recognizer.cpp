#include "speech/speech_recognizer.h"

#include <QPromise>

#include <malloc.h>

#include <cmath>

#include "platform/audio_converter.h"
#include "platform/audio_level.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "settings/app_settings.h"
#include "settings/notifications.h"
#include "speech/model_check.h"
#include "speech/model_discovery.h"
#include "speech/offline_recognizer.h"
#include "speech/segmentation.h"

namespace tolvane {

namespace {
constexpr int kTapBufferFrames = 4096;
}

SpeechRecognizer& SpeechRecognizer::shared() {
  static SpeechRecognizer* recognizer = [] {
    auto* r = new SpeechRecognizer([] { return std::make_unique<PulseAudioEngine>(); });
    AppSettings::shared().setRecognizerReadyProvider([r] { return r->isReady(); });
    return r;
  }();
  return *recognizer;
}

SpeechRecognizer::SpeechRecognizer(EngineFactory makeEngine, QObject* parent)
    : QObject(parent), makeEngine_(std::move(makeEngine)) {}

SpeechRecognizer::~SpeechRecognizer() {
  captureQueue_.sync([this] {
    if (audioEngine_) {
      audioEngine_->removeTap();
      audioEngine_->stop();
    }
  });
  Log::write(QStringLiteral("[ASR] ⏹ AVAudioEngine 已停止"));
}

// --- Model ---------------------------------------------------------------------------------

void SpeechRecognizer::prepare() {
  captureQueue_.async([this] { warmUpAudioEngine(); });
  asrQueue_.async([this] {
    loadModel();
    QMetaObject::invokeMethod(
        this, [this] { emit loadFinished(isReady()); }, Qt::QueuedConnection);
  });
}

// On the capture queue.
void SpeechRecognizer::warmUpAudioEngine() {
  if (!audioEngine_) audioEngine_ = makeEngine_();
  audioEngine_->inputFormat();  // the query itself is the warm-up
  Log::write(QStringLiteral("[ASR] 🔥 音频引擎已预热"));
}

void SpeechRecognizer::loadModel() {
  if (recognizer_) return;
  const auto paths = findModel();
  if (!paths) {
    Log::error(QStringLiteral("[ASR] ❌ 找不到离线模型文件（需要 model.onnx + tokens.txt）"));
    Log::error(QStringLiteral("[ASR] 💡 请下载 Paraformer 模型放入 Resources/Models/ASR/："));
    Log::error(QStringLiteral("[ASR]    sherpa-onnx-paraformer-zh-2023-09-14"));
    return;
  }
  const QString kind = displayText(paths->modelType);
  Log::write(QStringLiteral("[ASR] 📂 加载离线模型: %1 (类型: %2)").arg(paths->baseDir, kind));

  // Only a folder that loaded in a child process (now, or unchanged since) is trusted here.
  std::unique_ptr<OfflineRecognizer> recognizer;
  if (ModelCheck::verify(*paths)) recognizer = OfflineRecognizer::create(*paths);
  if (!recognizer) {
    Log::error(QStringLiteral("[ASR] ❌ 离线模型加载失败，请检查模型文件是否完整"));
    return;
  }
  recognizer_ = std::move(recognizer);
  isReady_.store(true, std::memory_order_release);
  Log::write(QStringLiteral("[ASR] ✅ 离线模型初始化成功 (%1)").arg(kind));
  NotificationCenter::defaultCenter().post(
      Notifications::asrReady);  // delivered on the main thread
}

// --- Recording -----------------------------------------------------------------------------

void SpeechRecognizer::startRecording() {
  if (!isReady()) {
    Log::error(QStringLiteral("[ASR] ❌ 引擎未就绪，无法开始录音"));
    return;
  }
  if (isListening_) return;
  isListening_ = true;
  // A sound server that does not answer holds the capture queue up to the engine's bound, never
  // this thread; the stop or cancel that follows waits its turn there.
  captureQueue_.async([this] {
    // Queued for the recording after what an earlier stop or cancel queued, and ahead of the
    // first buffer of this capture.
    asrQueue_.async([this] {
      audioBuffer_.clear();  // keeps the capacity
      accepting_ = true;
    });
    startAudioCapture();
  });
  Log::write(QStringLiteral("[ASR] 🎙 开始录音（离线模式）"));
}

// On the capture queue.
void SpeechRecognizer::startAudioCapture() {
  if (!audioEngine_) audioEngine_ = makeEngine_();
  const AudioFormat input = audioEngine_->inputFormat();
  Log::write(QString::asprintf("[ASR] 🎚 硬件采样率: %.0f Hz", input.sampleRate));

  converter_ = AudioConverter::create(input);
  if (!converter_) {
    Log::error(QStringLiteral("[ASR] ❌ AVAudioConverter 创建失败"));
    return;
  }
  capturing_ = true;
  audioEngine_->installTap(kTapBufferFrames,
                           [this](const AudioBuffer& buffer) { processTapBuffer(buffer); });
  QString error;
  if (audioEngine_->start(error)) {
    Log::write(QStringLiteral("[ASR] 🎙 AVAudioEngine 已启动"));
  } else {
    Log::error(QStringLiteral("[ASR] ❌ AVAudioEngine 启动失败: ") + error);
  }
}

// On the audio engine's thread.
void SpeechRecognizer::processTapBuffer(const AudioBuffer& buffer) {
  if (!capturing_) return;
  if (AudioConverter::outputCapacity(buffer.frameCount(), buffer.format.sampleRate) == 0) return;
  std::vector<float> samples = converter_->convert(buffer);
  if (samples.empty()) return;
  const float level = audioLevel(samples.data(), samples.size());
  NotificationCenter::defaultCenter().post(Notifications::audioLevel,
                                           {{Notifications::Key::level, QVariant(level)}});
  asrQueue_.async([this, samples = std::move(samples)] { appendSamples(samples); });
}

// On the queue.
void SpeechRecognizer::appendSamples(const std::vector<float>& samples) {
  if (!accepting_) return;
  audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

void SpeechRecognizer::endCapture() {
  // The engine hands over what the source still holds and the converter what the resampler
  // still holds before listening ends, so the last words of a dictation are kept. Appends are
  // queued in capture order, ahead of whatever the stop queues next.
  if (audioEngine_) {
    audioEngine_->stop();
    audioEngine_->removeTap();
  }
  if (converter_) {
    std::vector<float> tail = converter_->flush();
    if (!tail.empty()) asrQueue_.async([this, tail = std::move(tail)] { appendSamples(tail); });
  }
  capturing_ = false;
  Log::write(QStringLiteral("[ASR] ⏹ AVAudioEngine 已停止"));
}

QFuture<QString> SpeechRecognizer::stopRecordingAsync() {
  if (!isListening_) return QtFuture::makeReadyFuture(QString());
  isListening_ = false;

  auto promise = std::make_shared<QPromise<QString>>();
  QFuture<QString> future = promise->future();
  promise->start();
  const bool ready = isReady();
  captureQueue_.async([this, promise, ready] {
    endCapture();
    asrQueue_.async([this, promise, ready] {
      accepting_ = false;
      QString text;
      if (ready) {
        text = recognizeBuffer().trimmed();
        Log::write(QStringLiteral("[ASR] 📝 识别结果: ") + text);
      } else {
        releaseBuffer();
      }
      promise->addResult(text);
      promise->finish();
    });
  });
  return future;
}

QString SpeechRecognizer::stopRecording() {
  return stopRecordingAsync().result();
}

void SpeechRecognizer::cancelRecording() {
  if (!isListening_) return;
  isListening_ = false;
  captureQueue_.async([this] {
    endCapture();
    asrQueue_.async([this] {
      accepting_ = false;
      releaseBuffer();
    });
  });
}

std::size_t SpeechRecognizer::bufferCapacity() {
  std::size_t capacity = 0;
  captureQueue_.sync([] {});  // a stop or cancel still queued has handed its work on
  asrQueue_.sync([&] { capacity = audioBuffer_.capacity(); });
  return capacity;
}

// On the queue.
void SpeechRecognizer::releaseBuffer() {
  if (audioBuffer_.capacity() > retainedBufferSamples) {
    std::vector<float>().swap(audioBuffer_);
    malloc_trim(0);  // the heap may hold a buffer of this size rather than a mapping of its own
  } else {
    audioBuffer_.clear();
  }
}

// --- Decoding (on the queue) ---------------------------------------------------------------

QString SpeechRecognizer::recognizeBuffer() {
  std::vector<float> recording;
  recording.swap(audioBuffer_);
  const QString text = Segmentation::recognize(
      recording, [this](std::span<const float> block) { return decodeSamples(block); });
  // Hand the storage back, emptied, so the next recording of similar length does not
  // reallocate; a long one gives its memory back.
  audioBuffer_.swap(recording);
  releaseBuffer();
  return text;
}

QString SpeechRecognizer::decodeSamples(std::span<const float> samples) {
  if (!recognizer_) return QString();
  const auto decoded = recognizer_->decode(samples);
  if (!decoded) {
    Log::error(QStringLiteral("[ASR] ❌ 创建 OfflineStream 失败"));
    return QString();
  }
  const QString text = decoded->trimmed();
  Log::write(QString::asprintf("[ASR] 📝 解码 %zu 样本 (%.1fs) → \"", samples.size(),
                               samples.size() / 16000.0) +
             text + QStringLiteral("\""));
  return text;
}

}  // namespace tolvane
