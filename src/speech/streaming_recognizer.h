#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

struct SherpaOnnxOnlineRecognizer;
struct SherpaOnnxOnlineStream;
struct SherpaOnnxOnlineRecognizerConfig;
struct SherpaOnnxOnlineRecognizerResult;

namespace tolvane {

struct StreamingRecognizerConfig {
  QString name;  // free label; nothing reads it
  QString encoder;
  QString decoder;
  QString joiner;
  QString tokens;
  std::int32_t numThreads = 4;
  QString provider = QStringLiteral("cpu");
  float sampleRate = 16000.0f;
  std::int32_t featureDim = 80;
};

// The library's streaming recognizer for a transducer model: feed samples while speaking and
// get the text whenever it changes. Calls on one object must not overlap.
class StreamingRecognizer {
 public:
  // The library functions it calls; replaceable so the wrapper's own logic can be exercised
  // without a streaming model.
  struct Backend {
    const SherpaOnnxOnlineRecognizer* (*createRecognizer)(const SherpaOnnxOnlineRecognizerConfig*);
    void (*destroyRecognizer)(const SherpaOnnxOnlineRecognizer*);
    const SherpaOnnxOnlineStream* (*createStream)(const SherpaOnnxOnlineRecognizer*);
    void (*destroyStream)(const SherpaOnnxOnlineStream*);
    void (*acceptWaveform)(const SherpaOnnxOnlineStream*, std::int32_t, const float*, std::int32_t);
    std::int32_t (*isReady)(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
    void (*decode)(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
    const SherpaOnnxOnlineRecognizerResult* (*getResult)(const SherpaOnnxOnlineRecognizer*,
                                                         const SherpaOnnxOnlineStream*);
    void (*destroyResult)(const SherpaOnnxOnlineRecognizerResult*);
  };
  static const Backend& libraryBackend();

  explicit StreamingRecognizer(const Backend& backend = libraryBackend());
  ~StreamingRecognizer();
  StreamingRecognizer(const StreamingRecognizer&) = delete;
  StreamingRecognizer& operator=(const StreamingRecognizer&) = delete;

  bool initialize(const StreamingRecognizerConfig& config);
  void startStream();
  // The text when it changed since the last report, else the empty text.
  QString acceptAndDecode(const float* samples, std::int32_t count);
  // Feeds 0.2 s of silence so the last frames are decoded; the final text.
  QString finish();

  bool isInitialized() const { return initialized_; }

 private:
  void decodeReady();
  // The result's text; nothing when there is no result or no text.
  std::optional<QByteArray> resultText();

  const Backend& backend_;
  bool initialized_ = false;
  StreamingRecognizerConfig config_;
  const SherpaOnnxOnlineRecognizer* recognizer_ = nullptr;
  const SherpaOnnxOnlineStream* stream_ = nullptr;
  QByteArray lastText_;
};

}  // namespace tolvane
