#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tolvane {

// How an engine loads its model.
struct LLMEngineConfig {
  std::string modelPath;  // UTF-8
  std::int32_t contextSize = 2048;
  std::int32_t threads = 4;
  std::int32_t batchThreads = 32;  // kept, not read
  std::int32_t gpuLayers = 1;      // kept, not read
  float temperature = 0.1f;
  float topP = 0.9f;
};

// The settings of one generation.
struct LLMGenerationParams {
  std::int32_t maxTokens = 256;
  float temperature = 0.1f;
  float topP = 0.9f;
  std::function<void(const std::string&)> onToken;  // left empty
};

// A language model on the machine. This engine loads nothing and generates nothing: a load
// keeps the configuration and succeeds, a generation answers the empty text.
class LLMEngine {
 public:
  virtual ~LLMEngine() = default;
  virtual bool load(const LLMEngineConfig& config);
  virtual std::string generate(const std::string& prompt, const LLMGenerationParams& params);

  bool isLoaded() const { return loaded_; }
  const LLMEngineConfig& config() const { return config_; }

 private:
  bool loaded_ = false;
  LLMEngineConfig config_;
  bool hasState_ = false;
};

}  // namespace tolvane
