#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/serial_queue.h"

namespace tolvane {

class LLMEngine;

// Corrects recognised text with a language model on the machine: finds the model file, loads it
// on its own queue and rewrites a text with a fixed correction prompt. The engine behind it
// generates nothing, so a rewrite returns its input. Nothing in the application uses it.
class AIBridge {
 public:
  static AIBridge& sharedInstance();

  // Makes the engine each load puts the model into.
  using EngineFactory = std::function<std::unique_ptr<LLMEngine>()>;

  AIBridge();
  explicit AIBridge(EngineFactory makeEngine);
  ~AIBridge();

  AIBridge(const AIBridge&) = delete;
  AIBridge& operator=(const AIBridge&) = delete;

  bool isLLMReady() const { return isLLMReady_.load(); }
  void setIsLLMReady(bool ready) { isLLMReady_.store(ready); }

  // Loads the model found at the settings' "llmModelPath" (else the one in the resources) on
  // the queue; `completion` gets isLLMReady on the main thread.
  void loadLLMWithCompletion(std::function<void(bool)> completion);
  // Rewrites on the calling thread; the input when no engine is ready or nothing came back.
  QString optimizeText(const QString& text);
  // Rewrites on the queue; `completion` gets the result on the main thread.
  void optimizeTextAsync(const QString& text, std::function<void(QString)> completion);
  // Drops the engine: not ready any more.
  void teardown();

  // Where the model is looked for.
  static QString modelPath();

 private:
  EngineFactory makeEngine_;
  std::mutex engineMutex_;
  std::unique_ptr<LLMEngine> llmEngine_;
  std::atomic<bool> isLLMReady_{false};
  SerialQueue llmQueue_{QStringLiteral("cn.orvik.tolvane.llm")};
};

// Holds a bridge. Nothing creates it.
class AIEngine {
 public:
  AIBridge bridge;
};

}  // namespace tolvane
