/*
 * Wraps the library's streaming transducer recognizer behind a table of function pointers.
 * initialize() builds the library config and creates the recognizer, and startStream() opens a
 * fresh stream on it. acceptAndDecode() feeds samples and reports text only when it changed, and
 * finish() flushes the tail and returns the final text. Calls must run in that order: before a
 * successful initialize() and a startStream(), feeding returns the empty text and finish() returns
 * the last text reported.
 */
#include "speech/streaming_recognizer.h"

#include <cstring>
#include <vector>

#include "speech/sherpa_onnx_api.h"

namespace tolvane {

// Built once, on first use, and shared by every recognizer that takes the default backend.
const StreamingRecognizer::Backend& StreamingRecognizer::libraryBackend() {
  static const Backend backend = {
      SherpaOnnxCreateOnlineRecognizer,
      SherpaOnnxDestroyOnlineRecognizer,
      SherpaOnnxCreateOnlineStream,
      SherpaOnnxDestroyOnlineStream,
      SherpaOnnxOnlineStreamAcceptWaveform,
      SherpaOnnxIsOnlineStreamReady,
      SherpaOnnxDecodeOnlineStream,
      SherpaOnnxGetOnlineStreamResult,
      SherpaOnnxDestroyOnlineRecognizerResult,
  };
  return backend;
}

StreamingRecognizer::StreamingRecognizer(const Backend& backend) : backend_(backend) {}

// The stream is destroyed before the recognizer it was created from.
StreamingRecognizer::~StreamingRecognizer() {
  if (stream_) backend_.destroyStream(stream_);
  if (recognizer_) backend_.destroyRecognizer(recognizer_);
}

bool StreamingRecognizer::initialize(const StreamingRecognizerConfig& config) {
  // Kept so that acceptAndDecode can pass the configured sample rate with each batch.
  config_ = config;
  // The config takes raw UTF-8 pointers into these arrays, which stay valid only until initialize
  // returns.
  const QByteArray encoder = config.encoder.toUtf8(), decoder = config.decoder.toUtf8(),
                   joiner = config.joiner.toUtf8(), tokens = config.tokens.toUtf8(),
                   provider = config.provider.toUtf8();

  SherpaOnnxOnlineRecognizerConfig c;
  // Zeroes every field not set below, so unset pointers are null and unset numbers are 0.
  std::memset(&c, 0, sizeof c);
  c.feat_config.sample_rate = static_cast<std::int32_t>(config.sampleRate);
  c.feat_config.feature_dim = config.featureDim;
  c.model_config.transducer.encoder = encoder.constData();
  c.model_config.transducer.decoder = decoder.constData();
  c.model_config.transducer.joiner = joiner.constData();
  c.model_config.tokens = tokens.constData();
  c.model_config.num_threads = config.numThreads;
  c.model_config.provider = provider.constData();
  c.decoding_method = "greedy_search";
  c.max_active_paths = 4;
  c.enable_endpoint = 1;
  c.rule1_min_trailing_silence = 2.4f;
  c.rule2_min_trailing_silence = 1.2f;
  c.rule3_min_utterance_length = 20.0f;

  const SherpaOnnxOnlineRecognizer* handle = backend_.createRecognizer(&c);
  // A failed create leaves initialized_ false on a new object, so every later call returns early.
  if (!handle) return false;
  recognizer_ = handle;
  initialized_ = true;
  return true;
}

void StreamingRecognizer::startStream() {
  if (!initialized_) return;
  // A stream left from an earlier recording is replaced; clearing lastText_ makes the new stream's
  // first text count as a change.
  if (stream_) backend_.destroyStream(stream_);
  stream_ = backend_.createStream(recognizer_);
  lastText_.clear();
}

void StreamingRecognizer::decodeReady() {
  while (backend_.isReady(recognizer_, stream_)) backend_.decode(recognizer_, stream_);
}

// The text is copied before the result is destroyed, so the returned bytes outlive it.
std::optional<QByteArray> StreamingRecognizer::resultText() {
  const SherpaOnnxOnlineRecognizerResult* result = backend_.getResult(recognizer_, stream_);
  if (!result) return std::nullopt;
  std::optional<QByteArray> text;
  if (result->text) text = QByteArray(result->text);
  backend_.destroyResult(result);
  return text;
}

QString StreamingRecognizer::acceptAndDecode(const float* samples, std::int32_t count) {
  if (!initialized_ || count <= 0 || !samples || !stream_) return QString();
  backend_.acceptWaveform(stream_, static_cast<std::int32_t>(config_.sampleRate), samples, count);
  decodeReady();
  const QByteArray text = resultText().value_or(QByteArray());
  // Example: "你好" is returned once; feeding more audio that still yields "你好" returns the empty
  // text.
  if (text == lastText_) return QString();
  lastText_ = text;
  return QString::fromUtf8(text);
}

QString StreamingRecognizer::finish() {
  if (!initialized_ || !stream_) return QString::fromUtf8(lastText_);
  // 3200 zero samples at 16000 samples per second make 0.2 s of silence. If no result comes back,
  // the last reported text is returned.
  const std::vector<float> tail(3200, 0.0f);
  backend_.acceptWaveform(stream_, 16000, tail.data(), static_cast<std::int32_t>(tail.size()));
  decodeReady();
  return QString::fromUtf8(resultText().value_or(lastText_));
}

}  // namespace tolvane
