#include "audio_engine.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QEventLoop>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <future>
#include <optional>

namespace tolvane {

void AudioEngine::installTap(int bufferFrames, Handler handler) {
  std::lock_guard lock(tapMutex_);
  handler_ = std::move(handler);
  bufferFrames_ = bufferFrames;
}

void AudioEngine::removeTap() {
  Handler removed;
  {
    std::lock_guard lock(tapMutex_);
    removed = std::move(handler_);
    handler_ = nullptr;
  }
  // `removed` is destroyed outside the lock: what it captured may itself take locks.
}

int AudioEngine::tapBufferFrames() const {
  std::lock_guard lock(tapMutex_);
  return bufferFrames_;
}

void AudioEngine::deliver(const AudioBuffer& buffer) {
  // Held for the whole call, so that removeTap() waits for a call in progress.
  std::lock_guard lock(tapMutex_);
  if (handler_) handler_(buffer);
}

namespace {

// Shortest and longest read, in seconds.
constexpr double kShortestRead = 0.020;
constexpr double kLongestRead = 0.050;

std::optional<AudioFormat::SampleType> sampleTypeOf(QAudioFormat::SampleFormat format) {
  switch (format) {
    case QAudioFormat::UInt8:
      return AudioFormat::SampleType::UInt8;
    case QAudioFormat::Int16:
      return AudioFormat::SampleType::Int16;
    case QAudioFormat::Int32:
      return AudioFormat::SampleType::Int32;
    case QAudioFormat::Float:
      return AudioFormat::SampleType::Float;
    default:
      return std::nullopt;
  }
}

AudioFormat audioFormatOf(const QAudioFormat& format) {
  const auto sampleType = sampleTypeOf(format.sampleFormat());
  if (!format.isValid() || !sampleType) return {};
  return {static_cast<double>(format.sampleRate()), format.channelCount(), *sampleType};
}

QString describe(QAudio::Error error) {
  switch (error) {
    case QAudio::OpenError:
      return QStringLiteral("the audio input could not be opened");
    case QAudio::IOError:
      return QStringLiteral("reading the audio input failed");
    case QAudio::FatalError:
      return QStringLiteral("the sound server is not available");
    default:
      return QStringLiteral("the audio input did not start");
  }
}

}  // namespace

struct QtAudioEngine::Capture {
  std::unique_ptr<QThread> thread;
  // Lives on the capture thread while it runs; stop() asks it to quit.
  QEventLoop* loop = nullptr;
};

QtAudioEngine::QtAudioEngine() = default;

QtAudioEngine::~QtAudioEngine() {
  stop();
}

AudioFormat QtAudioEngine::inputFormat() {
  const QAudioDevice device = QMediaDevices::defaultAudioInput();
  if (device.isNull()) return {};
  return audioFormatOf(device.preferredFormat());
}

bool QtAudioEngine::start(QString& errorDescription) {
  if (capture_) return true;

  // Devices are looked up here, so that Qt's sound-server connection belongs to this thread
  // rather than to a capture thread that ends at the stop.
  const QAudioDevice device = QMediaDevices::defaultAudioInput();
  if (device.isNull()) {
    errorDescription = QStringLiteral("no audio input device");
    return false;
  }
  const QAudioFormat qtFormat = device.preferredFormat();
  const AudioFormat format = audioFormatOf(qtFormat);
  if (!format.isValid()) {
    errorDescription = QStringLiteral("the audio input's format is not supported");
    return false;
  }
  const double hintSeconds = tapBufferFrames() / format.sampleRate;
  const auto bufferFrames = std::max<qint64>(
      std::lround(std::clamp(hintSeconds, kShortestRead, kLongestRead) * format.sampleRate), 1);
  const qint64 frameBytes = format.bytesPerFrame();
  const qint64 bufferBytes = bufferFrames * frameBytes;

  auto capture = std::make_unique<Capture>();
  Capture* const shared = capture.get();
  std::promise<QString> opened;  // the empty text when capture runs
  auto run = [this, shared, &opened, device, qtFormat, format, frameBytes, bufferBytes] {
    QAudioSource source(device, qtFormat);
    // The server sends audio in pieces of this size, and the source reads at that pace.
    source.setBufferSize(bufferBytes);
    // The source deletes its reader when it fails or stops.
    QPointer<QIODevice> input = source.start();
    if (!input) {
      opened.set_value(describe(source.error()));
      return;
    }

    // Audio read but not yet delivered. Reads end wherever the server's pieces end; the tap gets
    // buffers of bufferFrames, and at the stop whatever is left.
    QByteArray held;
    auto readAll = [&] {
      while (input) {
        const qsizetype size = held.size();
        held.resize(size + bufferBytes);
        const qint64 read = input->read(held.data() + size, bufferBytes);
        held.resize(size + std::max<qint64>(read, 0));
        if (read <= 0) return;
      }
    };
    auto deliverHeld = [&](bool all) {
      qsizetype at = 0;
      for (; held.size() - at >= bufferBytes; at += bufferBytes) {
        deliver(AudioBuffer{format, held.mid(at, bufferBytes)});
      }
      const qsizetype rest = held.size() - at;
      if (all && rest >= frameBytes)
        deliver(AudioBuffer{format, held.mid(at, rest - rest % frameBytes)});
      held.remove(0, all ? held.size() : at);
    };

    QEventLoop loop;
    QObject::connect(input, &QIODevice::readyRead, &loop, [&] {
      readAll();
      deliverHeld(false);
    });
    shared->loop = &loop;
    opened.set_value(QString());
    loop.exec();

    // What the source still holds.
    readAll();
    deliverHeld(true);
    source.stop();
  };

  capture->thread.reset(QThread::create(run));
  capture->thread->setObjectName(QStringLiteral("tolvane.audio"));
  capture->thread->start();
  const QString error = opened.get_future().get();
  if (!error.isEmpty()) {
    capture->thread->wait();
    errorDescription = error;
    return false;
  }
  capture_ = std::move(capture);
  return true;
}

void QtAudioEngine::stop() {
  if (!capture_) return;
  QMetaObject::invokeMethod(capture_->loop, &QEventLoop::quit, Qt::QueuedConnection);
  capture_->thread->wait();
  capture_.reset();
}

}  // namespace tolvane
