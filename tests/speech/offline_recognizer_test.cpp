// Through the real speech library, with the tiny generated models.
#include "speech/offline_recognizer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "speech/model_check.h"
#include "speech/sherpa_onnx_api.h"

using namespace tolvane;

namespace {

const QString kModels = QStringLiteral(TOLVANE_TINY_MODELS_DIR);

// A 440 Hz sine sampled at 16 kHz, so n samples last n/16000 s; 32000 samples are two seconds.
std::vector<float> tone(std::size_t n, float amplitude = 0.5f) {
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    samples[i] = amplitude * std::sin(2.0f * float(M_PI) * 440.0f * float(i) / 16000.0f);
  }
  return samples;
}

// EXPECT rather than ASSERT: a missing folder is reported, and the test goes on with an empty
// ModelPaths.
ModelPaths model(const char* folder) {
  const auto paths = modelPathsIn(kModels + "/" + folder);
  EXPECT_TRUE(paths) << folder;
  return paths.value_or(ModelPaths{});
}

TEST(OfflineRecognizerTest, TheLibraryIsTheVersionBuiltFor) {
  // Pins the exact version string the loaded library reports.
  EXPECT_STREQ(SherpaOnnxGetVersionStr(), "1.13.4");
  EXPECT_TRUE(sherpaOnnxVersionIsSupported());
}

TEST(OfflineRecognizerTest, DecodesSilenceAndSoundWithBothModelKinds) {
  const std::pair<const char*, const char*> models[] = {{"paraformer-zh-tiny", "你好世界"},
                                                        {"sense-voice-tiny", "hello"}};
  for (const auto& [folder, text] : models) {
    const auto recognizer = OfflineRecognizer::create(model(folder));
    ASSERT_TRUE(recognizer) << folder;
    // value_or("?") keeps a failed decode from passing as the empty text expected for silence.
    EXPECT_EQ(recognizer->decode(std::vector<float>(16000, 0.0f)).value_or("?").trimmed(), "")
        << folder;
    // The tiny generated models turn the two-second tone into these fixed texts.
    EXPECT_EQ(recognizer->decode(tone(32000)).value_or("?").trimmed(), text) << folder;
  }
}

TEST(OfflineRecognizerTest, ShortBlocksArePaddedAndDecode) {
  const auto recognizer = OfflineRecognizer::create(model("paraformer-zh-tiny"));
  ASSERT_TRUE(recognizer);
  // Blocks of 560 to 1359 samples would make the library read past them without padding.
  for (const std::size_t length : {400u, 559u, 560u, 800u, 1359u, 1360u, 1599u, 1600u}) {
    EXPECT_EQ(recognizer->decode(tone(length)).value_or("?").trimmed(), "你好世界") << length;
  }
  // An empty block still yields a text rather than a failure.
  EXPECT_TRUE(recognizer->decode({}).has_value());
}

TEST(ModelCheckTest, GoodModelsPassAndBrokenOnesFailWithoutTakingUsDown) {
  EXPECT_TRUE(ModelCheck::passes(model("paraformer-zh-tiny")));
  EXPECT_TRUE(ModelCheck::passes(model("sense-voice-tiny")));
  for (const char* broken :
       {"garbage-model", "truncated-model", "empty-model", "garbage-tokens", "missing-metadata"}) {
    // Named directly: the search passes an empty model file over, the check must refuse it too.
    const QString folder = kModels + "/broken/" + broken;
    const ModelPaths paths{folder, folder + "/model.int8.onnx", folder + "/tokens.txt",
                           OfflineModelType::paraformer};
    EXPECT_FALSE(ModelCheck::passes(paths)) << broken;
  }
  ModelPaths missing = model("paraformer-zh-tiny");
  // Points the model at a file that does not exist, with the tokens left valid.
  missing.model += ".absent";
  EXPECT_FALSE(ModelCheck::passes(missing));
  EXPECT_FALSE(OfflineRecognizer::create(missing)) << "missing files are refused in-process";
}

TEST(ModelCheckTest, ArgumentsRoundTrip) {
  const ModelPaths paths{"", "/m/model.onnx", "/m/tokens.txt", OfflineModelType::senseVoice};
  EXPECT_EQ(ModelCheck::fromArguments(ModelCheck::arguments(paths)), paths);
  // An unknown kind and a list one argument short are both refused.
  EXPECT_FALSE(ModelCheck::fromArguments({"whisper", "a", "b"}));
  EXPECT_FALSE(ModelCheck::fromArguments({"paraformer", "a"}));
}

}  // namespace
