#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <span>

#include "speech/model_discovery.h"

struct SherpaOnnxOfflineRecognizer;

namespace tolvane {

// The library's offline recognizer for one model folder.
class OfflineRecognizer {
 public:
  static constexpr int sampleRate = 16000;
  // Blocks shorter than this make the library read past its input, so they are padded with zeros.
  static constexpr std::size_t minimumBlock = 1600;

  // Creates the recognizer in this process. Only for folders that passed the model check: the
  // library ends the process on malformed model files. Null when the library refuses the model
  // or is not the version this build was made for.
  static std::unique_ptr<OfflineRecognizer> create(const ModelPaths& paths);
  ~OfflineRecognizer();

  // Decodes one block of 16 kHz mono samples; the text untrimmed, or nothing when the library
  // could not create a stream.
  std::optional<QString> decode(std::span<const float> samples) const;

 private:
  explicit OfflineRecognizer(const SherpaOnnxOfflineRecognizer* handle) : handle_(handle) {}
  const SherpaOnnxOfflineRecognizer* handle_;
};

}  // namespace tolvane
