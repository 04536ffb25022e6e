#include "dictation/ai_bridge.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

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
  AIBridgeTest() {
    QDir().mkpath(resources());
    env.set("TOLVANE_RESOURCES_DIR", resources().toUtf8());
  }

  QString resources() const { return env.root() + "/resources"; }
  static void touch(const QString& path) {
    QDir().mkpath(path.section('/', 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  void setModelPathSetting(const QString& path) {
    UserDefaults::suite(AppSettings::suiteName)->setString(QStringLiteral("llmModelPath"), path);
  }
  // Loads and waits for the completion on the main thread.
  std::optional<bool> load(AIBridge& bridge) {
    std::optional<bool> result;
    bridge.loadLLMWithCompletion([&](bool ready) { result = ready; });
    waitUntil([&] { return result.has_value(); });
    return result;
  }

  TempEnvironment env;
  LogCapture log;
};

TEST_F(AIBridgeTest, WithoutAModelTheLoadFailsSilentlyAndRewritesReturnTheirInput) {
  AIBridge bridge;
  EXPECT_EQ(bridge.optimizeText(QStringLiteral("原文")), "原文");
  EXPECT_EQ(bridge.optimizeText(QString()), "");
  setModelPathSetting(QString());
  EXPECT_EQ(load(bridge), false);
  EXPECT_FALSE(bridge.isLLMReady());
  EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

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
  ASSERT_TRUE(waitUntil([&] { return async.has_value(); }));
  EXPECT_EQ(*async, "异步");

  bridge.teardown();
  EXPECT_FALSE(bridge.isLLMReady());
}

TEST_F(AIBridgeTest, AnEmptySettingFallsBackToTheModelInTheResources) {
  setModelPathSetting(QString());
  EXPECT_EQ(AIBridge::modelPath(), "");
  touch(resources() + "/Models/LLM/model.gguf");
  EXPECT_EQ(AIBridge::modelPath(), resources() + "/Models/LLM/model.gguf");
  AIBridge bridge;
  EXPECT_EQ(load(bridge), true);
}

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
