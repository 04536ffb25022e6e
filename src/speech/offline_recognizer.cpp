/*
 * Wraps the sherpa-onnx offline recognizer C interface. create checks the library version, fills a
 * zeroed configuration for either a SenseVoice or a Paraformer model and keeps the returned
 * handle, which the destructor releases. decode uses a fresh stream for each block: it pads short
 * blocks with zeros, then feeds, decodes and copies the result text before freeing the result and
 * the stream.
 */
#include "speech/offline_recognizer.h"

#include <exception>
#include <vector>

#include "speech/sherpa_onnx_api.h"

namespace tolvane {

std::unique_ptr<OfflineRecognizer> OfflineRecognizer::create(const ModelPaths& paths) {
  if (!sherpaOnnxVersionIsSupported()) return nullptr;
  // The configuration only points into these byte arrays, so they must stay alive until
  // SherpaOnnxCreateOfflineRecognizer has read it; as locals they last until create returns.
  const QByteArray model = paths.model.toUtf8();
  const QByteArray tokens = paths.tokens.toUtf8();

  SherpaOnnxOfflineRecognizerConfig config;
  std::memset(&config, 0, sizeof config);
  config.feat_config.sample_rate = sampleRate;
  config.feat_config.feature_dim = 80;
  // Every model type other than senseVoice is configured as Paraformer.
  if (paths.modelType == OfflineModelType::senseVoice) {
    config.model_config.sense_voice.model = model.constData();
    config.model_config.sense_voice.language = "auto";
    config.model_config.sense_voice.use_itn = 1;
  } else {
    config.model_config.paraformer.model = model.constData();
  }
  config.model_config.tokens = tokens.constData();
  config.model_config.num_threads = 2;
  config.decoding_method = "greedy_search";

  try {
    const SherpaOnnxOfflineRecognizer* handle = SherpaOnnxCreateOfflineRecognizer(&config);
    if (!handle) return nullptr;
    return std::unique_ptr<OfflineRecognizer>(new OfflineRecognizer(handle));
  } catch (const std::exception&) {
    return nullptr;
  }
}

OfflineRecognizer::~OfflineRecognizer() {
  SherpaOnnxDestroyOfflineRecognizer(handle_);
}

std::optional<QString> OfflineRecognizer::decode(std::span<const float> samples) const {
  std::vector<float> padded;
  if (samples.size() < minimumBlock) {
    padded.assign(samples.begin(), samples.end());
    // For example, a 1000-sample block is copied and extended with 600 zeros to 1600 samples. The
    // span then views padded, which lives until decode returns.
    padded.resize(minimumBlock, 0.0f);
    samples = padded;
  }
  try {
    const SherpaOnnxOfflineStream* stream = SherpaOnnxCreateOfflineStream(handle_);
    if (!stream) return std::nullopt;
    SherpaOnnxAcceptWaveformOffline(stream, sampleRate, samples.data(),
                                    static_cast<int32_t>(samples.size()));
    SherpaOnnxDecodeOfflineStream(handle_, stream);
    QString text;
    if (const SherpaOnnxOfflineRecognizerResult* result =
            SherpaOnnxGetOfflineStreamResult(stream)) {
      // A null text gives an empty string, not nullopt; nothing is returned only when stream
      // creation fails or an exception is caught.
      if (result->text) text = QString::fromUtf8(result->text);
      SherpaOnnxDestroyOfflineRecognizerResult(result);
    }
    SherpaOnnxDestroyOfflineStream(stream);
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tolvane
