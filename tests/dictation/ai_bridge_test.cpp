/*
 * Tests AIBridge, which loads a local language model and rewrites dictated text with it. The tests
 * cover its load completion, its synchronous and queued rewrites, and its model path lookup. Each
 * test gets a temporary environment, whose resources directory is exported to the bridge, and a
 * log capture. The model path comes from the app settings suite, or from a model file under the
 * resources when the setting is empty. RecordingEngine is injected through the bridge's engine
 * factory; it records what the bridge passes and returns a scripted answer. The default LLMEngine
 * answers with an empty string, so a rewrite gives back its input.
 */
#include "dictation/ai_bridge.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "dictation/llm_engine.h"
#include "platform/user_defaults.h"
#include "settings/app_settings.h"
#include "support/log_capture.h"
#include "support/temp_environment.h"
#include "support/wait.h"

using namespace tolvane;
using namespace tolvane::test;

namespace {

class AIBridgeTest : public ::testing::Test {
 protected:
  // Creates the resources directory and exports it in TOLVANE_RESOURCES_DIR, so the fallback model
  // lookup searches inside the test's temporary root.
  AIBridgeTest() {
    QDir().mkpath(resources());
    env.set("TOLVANE_RESOURCES_DIR", resources().toUtf8());
  }

  QString resources() const { return env.root() + "/resources"; }
  // Creates an empty file after making its parent directories. section('/', 0, -2) drops the last
  // path component, so for root/resources/Models/LLM/model.gguf it makes
  // root/resources/Models/LLM. The file only has to exist, so it is left empty.
  static void touch(const QString& path) {
    QDir().mkpath(path.section('/', 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  // Writes llmModelPath into the app settings suite. An empty string makes modelPath() fall back
  // to the model under the resources directory.
  void setModelPathSetting(const QString& path) {
    UserDefaults::suite(AppSettings::suiteName)->setString(QStringLiteral("llmModelPath"), path);
  }
  // Loads and waits for the completion on the main thread.
  std::optional<bool> load(AIBridge& bridge) {
    std::optional<bool> result;
    bridge.loadLLMWithCompletion([&](bool ready) { result = ready; });
    // waitUntil can give up. The optional then stays empty, and it compares unequal to both true
    // and false in the callers' EXPECT_EQ, so a load that never completes fails the test.
    waitUntil([&] { return result.has_value(); });
    return result;
  }

  TempEnvironment env;
  LogCapture log;
};

// With no setting and no bundled model, the load reports false and logs nothing. Rewrites made
// before any load return their input unchanged, including an empty string.
TEST_F(AIBridgeTest, WithoutAModelTheLoadFailsSilentlyAndRewritesReturnTheirInput) {
  AIBridge bridge;
  EXPECT_EQ(bridge.optimizeText(QStringLiteral("原文")), "原文");
  EXPECT_EQ(bridge.optimizeText(QString()), "");
  setModelPathSetting(QString());
  EXPECT_EQ(load(bridge), false);
  EXPECT_FALSE(bridge.isLLMReady());
  EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

// An empty file at the setting's path is enough for the default engine to load, and the load logs
// one success line. The engine's empty answers make both the synchronous and the queued rewrite
// give back their input. teardown() then leaves the bridge not ready.
TEST_F(AIBridgeTest, ALoadedEngineGeneratesNothingSoTheInputComesBack) {
  const QString model = env.root() + "/my.gguf";
  touch(model);
  setModelPathSetting(model);
  AIBridge bridge;
  EXPECT_EQ(load(bridge), true);
  EXPECT_TRUE(bridge.isLLMReady());
  EXPECT_EQ(log.lines(), QStringList{"✅ LLM 引擎加载成功"});
  EXPECT_EQ(bridge.optimizeText(QStringLiteral("今天天汽很好")), "今天天汽很好");

  std::optional<QString> async;
  bridge.optimizeTextAsync(QStringLiteral("异步"), [&](QString text) { async = text; });
  // The queued rewrite's callback may run later, so the test waits for it before reading the
  // result.
  ASSERT_TRUE(waitUntil([&] { return async.has_value(); }));
  EXPECT_EQ(*async, "异步");

  bridge.teardown();
  EXPECT_FALSE(bridge.isLLMReady());
}

// modelPath() is checked before and after the bundled file is created, so the lookup runs against
// the file system on each call.
TEST_F(AIBridgeTest, AnEmptySettingFallsBackToTheModelInTheResources) {
  setModelPathSetting(QString());
  EXPECT_EQ(AIBridge::modelPath(), "");
  touch(resources() + "/Models/LLM/model.gguf");
  EXPECT_EQ(AIBridge::modelPath(), resources() + "/Models/LLM/model.gguf");
  AIBridge bridge;
  EXPECT_EQ(load(bridge), true);
}

// An engine that keeps what the bridge hands it and answers as the test says.
struct RecordingEngine : LLMEngine {
  // The test and the engine share the Record through a shared_ptr. The test can therefore read
  // what the bridge passed, and set the next answer, after the factory has handed the engine to
  // the bridge.
  struct Record {
    std::vector<LLMEngineConfig> loads;
    std::vector<std::string> prompts;
    std::vector<LLMGenerationParams> params;
    std::string answer;
  };
  explicit RecordingEngine(std::shared_ptr<Record> record) : record(std::move(record)) {}
  // Accepts every configuration, so the bridge always sees a successful load.
  bool load(const LLMEngineConfig& config) override {
    record->loads.push_back(config);
    return true;
  }
  // Each call appends one prompt and one parameter set, so prompts[i] and params[i] belong to the
  // same rewrite.
  std::string generate(const std::string& prompt, const LLMGenerationParams& params) override {
    record->prompts.push_back(prompt);
    record->params.push_back(params);
    return record->answer;
  }
  std::shared_ptr<Record> record;
};

// The bridge builds its engine through the factory given to its constructor. The load receives the
// setting's path, a context of 2048 and 4 threads. Each rewrite receives the fixed correction
// prompt with the dictated text as the user turn, 256 tokens, temperature 0.1, top-p 0.9 and no
// token callback.
TEST_F(AIBridgeTest, TheEngineGetsTheCorrectionPromptAndItsAnswerIsTheRewrite) {
  const QString model = env.root() + "/my.gguf";
  touch(model);
  setModelPathSetting(model);
  auto record = std::make_shared<RecordingEngine::Record>();
  AIBridge bridge([record] { return std::make_unique<RecordingEngine>(record); });
  ASSERT_EQ(load(bridge), true);
  ASSERT_EQ(record->loads.size(), 1u);
  EXPECT_EQ(record->loads[0].modelPath, model.toStdString());
  EXPECT_EQ(record->loads[0].contextSize, 2048);
  EXPECT_EQ(record->loads[0].threads, 4);

  record->answer = "今天天气很好";
  EXPECT_EQ(bridge.optimizeText(QStringLiteral("今天天汽很好")), "今天天气很好");
  ASSERT_EQ(record->prompts.size(), 1u);
  EXPECT_EQ(record->prompts[0],
            "<|im_start|>system\n你是一个语音识别后处理助手。请纠正以下语音识别文本中的错别字和"
            "语法错误，保持原意，直接输出修正后的文字，不要任何解释。\n<|im_end|>\n"
            "<|im_start|>user\n今天天汽很好\n<|im_end|>\n<|im_start|>assistant\n");
  EXPECT_EQ(record->params[0].maxTokens, 256);
  EXPECT_FLOAT_EQ(record->params[0].temperature, 0.1f);
  EXPECT_FLOAT_EQ(record->params[0].topP, 0.9f);
  EXPECT_FALSE(record->params[0].onToken);

  // An empty answer or one that is not UTF-8 gives the input back; the queue's rewrite goes
  // through the same engine.
  for (const std::string& answer : {std::string(), std::string("\xff\xfe")}) {
    record->answer = answer;
    EXPECT_EQ(bridge.optimizeText(QStringLiteral("原文")), "原文");
  }
  record->answer = "Async answer";
  std::optional<QString> async;
  bridge.optimizeTextAsync(QStringLiteral("async"), [&](QString text) { async = text; });
  ASSERT_TRUE(waitUntil([&] { return async.has_value(); }));
  EXPECT_EQ(*async, "Async answer");
  // The queued rewrite reaches the same engine: the last recorded prompt carries "async" as its
  // user turn.
  EXPECT_NE(record->prompts.back().find("user\nasync\n"), std::string::npos);
}

// The default engine only stores the configuration it is given. isLoaded turns true after load,
// the default context size is 2048, and generate returns an empty string for any prompt.
TEST(LLMEngineTest, LoadKeepsTheConfigurationAndGenerateAnswersNothing) {
  LLMEngine engine;
  EXPECT_FALSE(engine.isLoaded());
  EXPECT_EQ(engine.config().contextSize, 2048);
  LLMEngineConfig config;
  config.modelPath = "/models/x.gguf";
  EXPECT_TRUE(engine.load(config));
  EXPECT_TRUE(engine.isLoaded());
  EXPECT_EQ(engine.config().modelPath, "/models/x.gguf");
  EXPECT_EQ(engine.generate("prompt", LLMGenerationParams{}), "");
}

}  // namespace
