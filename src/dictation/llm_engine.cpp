/*
 * A load keeps the configuration and reports success; a generation ignores its input and answers
 * empty text.
 */
#include "dictation/llm_engine.h"

namespace tolvane {

bool LLMEngine::load(const LLMEngineConfig& config) {
  config_ = config;
  hasState_ = true;
  loaded_ = true;
  return true;
}

std::string LLMEngine::generate(const std::string&, const LLMGenerationParams&) {
  return {};
}

}  // namespace tolvane
