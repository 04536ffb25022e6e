/*
 * Loads a local language model on a serial queue and uses it to rewrite recognised text. Loading,
 * rewriting and teardown all take engineMutex_, so a rewrite waits for a load in progress and
 * teardown waits for a rewrite. Each completion is sent back through the application's event loop
 * instead of being called on the queue.
 */
#include "dictation/ai_bridge.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>

#include "dictation/llm_engine.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/user_defaults.h"
#include "settings/app_settings.h"

namespace tolvane {
namespace {

// Queued to the application object, so the block runs later on that object's thread, even when
// this is called from that same thread.
void onMainThread(std::function<void()> block) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block), Qt::QueuedConnection);
}

}  // namespace

AIBridge& AIBridge::sharedInstance() {
  static AIBridge* bridge = new AIBridge;  // lives until the process ends
  return *bridge;
}

AIBridge::AIBridge() : AIBridge([] { return std::make_unique<LLMEngine>(); }) {}

AIBridge::AIBridge(EngineFactory makeEngine) : makeEngine_(std::move(makeEngine)) {}

AIBridge::~AIBridge() {
  teardown();
}

QString AIBridge::modelPath() {
  // A non-empty path from the settings wins even when no file is there; whether the file exists is
  // checked only at load time.
  if (auto suite = UserDefaults::suite(QString::fromLatin1(AppSettings::suiteName))) {
    const QString path = suite->string(QStringLiteral("llmModelPath")).value_or(QString());
    if (!path.isEmpty()) return path;
  }
  const QString bundled = Paths::resources() + QStringLiteral("/Models/LLM/model.gguf");
  return QFileInfo::exists(bundled) ? bundled : QString();
}

void AIBridge::loadLLMWithCompletion(std::function<void(bool)> completion) {
  const QString path = modelPath();
  llmQueue_.async([this, path, completion = std::move(completion)] {
    if (!path.isEmpty() && QFileInfo::exists(path)) {
      LLMEngineConfig config;
      config.modelPath = path.toStdString();
      std::lock_guard lock(engineMutex_);
      llmEngine_ = makeEngine_();
      if (llmEngine_ && llmEngine_->load(config)) {
        isLLMReady_ = true;
        Log::write(QStringLiteral("✅ LLM 引擎加载成功"));
      } else {
        llmEngine_.reset();
        Log::error(QStringLiteral("❌ LLM 引擎加载失败"));
      }
    }
    // Runs even when no load was attempted because the path was empty or missing, and then reports
    // whatever readiness already stands, possibly from an earlier load.
    if (completion) onMainThread([this, completion] { completion(isLLMReady_.load()); });
  });
}

QString AIBridge::optimizeText(const QString& text) {
  std::lock_guard lock(engineMutex_);
  if (!isLLMReady_ || !llmEngine_ || text.isEmpty()) return text;
  const std::string prompt =
      "<|im_start|>system\n你是一个语音识别后处理助手。请纠正以下语音识别文本中的错别字和语法错误，"
      "保持原意，直接输出修正后的文字，不要任何解释。\n<|im_end|>\n<|im_start|>user\n" +
      text.toStdString() + "\n<|im_end|>\n<|im_start|>assistant\n";
  LLMGenerationParams params;
  params.maxTokens = 256;
  params.temperature = 0.1f;
  params.topP = 0.9f;
  const std::string result = llmEngine_->generate(prompt, params);
  const QString decoded = QString::fromUtf8(result);
  // QString::fromUtf8 replaces invalid byte sequences, so a result that does not re-encode to the
  // same bytes was not valid UTF-8. In that case the input is kept, just as it is for an empty
  // result.
  if (decoded.isEmpty() || decoded.toUtf8() != QByteArray::fromStdString(result)) return text;
  return decoded;
}

void AIBridge::optimizeTextAsync(const QString& text, std::function<void(QString)> completion) {
  llmQueue_.async([this, text, completion = std::move(completion)] {
    const QString result = optimizeText(text);
    if (completion) onMainThread([completion, result] { completion(result); });
  });
}

void AIBridge::teardown() {
  std::lock_guard lock(engineMutex_);
  llmEngine_.reset();
  isLLMReady_ = false;
}

}  // namespace tolvane
