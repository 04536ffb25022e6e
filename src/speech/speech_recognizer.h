#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio_engine.h"
#include "platform/serial_queue.h"
#include "speech/recognizer.h"

namespace tolvane {

class AudioConverter;
class OfflineRecognizer;

// The speech engine: records the microphone as 16 kHz mono samples and, when a recording stops,
// recognises it offline.
//
// prepare(), startRecording() and stopRecording() are called on the main thread and never wait on
// the sound server: the audio engine is made, queried, started and stopped on the serial queue
// "cn.orvik.tolvane.capture", in the order of the calls. The model is loaded, the samples are kept
// and decoding runs on the serial queue "cn.orvik.tolvane.asr"; captured buffers are converted and
// measured on the audio engine's thread.
class SpeechRecognizer : public QObject, public Recognizer {
  Q_OBJECT

 public:
  using EngineFactory = std::function<std::unique_ptr<AudioEngine>()>;

  // The process-wide recognizer on the default microphone. Its ready flag answers the settings
  // store's last question about the speech model.
  static SpeechRecognizer& shared();

  explicit SpeechRecognizer(EngineFactory makeEngine, QObject* parent = nullptr);
  ~SpeechRecognizer() override;

  // Warms up the audio engine and loads the model, each on its queue; returns at once.
  void prepare();
  bool isReady() const override { return isReady_.load(std::memory_order_acquire); }
  // Between a start and a stop or cancel, as the main thread asked for them.
  bool isListening() const { return isListening_.load(); }

  void startRecording() override;
  QFuture<QString> stopRecordingAsync() override;
  void cancelRecording() override;
  // Ends the recording and returns its text (empty when nothing was captured or recognised).
  // Blocks until the decode has finished.
  QString stopRecording();

  // A recording longer than this (3 minutes) gives its buffer's memory back once it has been
  // decoded or dropped; shorter ones keep it for the next dictation.
  static constexpr std::size_t retainedBufferSamples = 3 * 60 * 16000;
  // The sample buffer's allocated room, for tests.
  std::size_t bufferCapacity();

 signals:
  // The model load that prepare() started has ended, ready or not. Delivered on the main thread.
  void loadFinished(bool ready);

 private:
  void warmUpAudioEngine();
  void loadModel();
  void startAudioCapture();
  void processTapBuffer(const AudioBuffer& buffer);
  void appendSamples(const std::vector<float>& samples);
  // Ends the capture, on the capture queue: what the source and the converter still hold is
  // queued for the recording.
  void endCapture();
  // Empties the buffer, giving a long recording's memory back. On the queue.
  void releaseBuffer();
  QString recognizeBuffer();
  QString decodeSamples(std::span<const float> samples);

  EngineFactory makeEngine_;
  std::unique_ptr<OfflineRecognizer> recognizer_;  // written on the queue before isReady_
  std::unique_ptr<AudioEngine> audioEngine_;       // touched only on the capture queue
  std::unique_ptr<AudioConverter> converter_;      // one per capture, made on the capture queue
  std::atomic<bool> isListening_{false};
  std::atomic<bool> capturing_{false};  // the tap hands its buffers on
  std::vector<float> audioBuffer_;      // touched only on the queue
  bool accepting_ = false;              // the queue takes appends; touched only on the queue
  std::atomic<bool> isReady_{false};
  // Declared last, so that it is destroyed first: what is still queued runs while the members
  // it uses exist.
  SerialQueue asrQueue_{QStringLiteral("cn.orvik.tolvane.asr")};
  // Destroyed before the decoding queue: a stop still queued hands its audio on to it.
  SerialQueue captureQueue_{QStringLiteral("cn.orvik.tolvane.capture")};
};

}  // namespace tolvane
