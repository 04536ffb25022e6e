#include "speech/model_discovery.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/model_entries.h"
#include "support/temp_environment.h"

using namespace tolvane;

namespace {

class ModelDiscoveryTest : public ::testing::Test {
 protected:
  QString user() const { return env.root() + "/data/Tolvane/Models/ASR"; }
  QString resources() const { return env.root() + "/res"; }

  // Files of those names with something in them (an empty file is no model file).
  void place(const QString& folder, std::initializer_list<const char*> names) {
    QDir().mkpath(folder);
    for (const char* name : names) ASSERT_TRUE(writeFile(folder + "/" + name, "x"));
  }
  static bool writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
  }
  std::optional<ModelPaths> find() { return findModel(user(), resources()); }

  test::TempEnvironment env;
};

// The search and the start-up check agree on a folder, in the user's models and in the bundle's:
// a model or token file is a file with something in it, a symbolic link counting as what it leads
// to. An empty file (as a download or a copy cut short leaves), a link to nothing or a folder of
// the name is none, so a broken quantized model beside a good plain one leaves the plain one, and
// a folder with no usable model is no model, for which the download is offered.
TEST_F(ModelDiscoveryTest, FolderLayouts) {
  using ModelFiles::model, ModelFiles::quantizedModel, ModelFiles::tokens;
  using enum test::ModelEntry;
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, test::ModelEntry>> entries;
    std::optional<const char*> model;  // the chosen file, or no match
  };
  const std::vector<Case> cases = {
      {"both", {{quantizedModel, file}, {model, file}, {tokens, file}}, quantizedModel},
      {"plain", {{model, file}, {tokens, file}}, model},
      {"quantized", {{quantizedModel, file}, {tokens, file}}, quantizedModel},
      {"no-tokens", {{quantizedModel, file}}, std::nullopt},
      {"no-model", {{tokens, file}, {"encoder.onnx", file}}, std::nullopt},
      {"letter-case", {{"Model.onnx", file}, {tokens, file}}, std::nullopt},
      {"tokens-case", {{model, file}, {"Tokens.txt", file}}, std::nullopt},
      {"links-to-files", {{tokens, linkToFile}, {quantizedModel, linkToFile}}, quantizedModel},
      {"empty-model", {{tokens, file}, {quantizedModel, emptyFile}}, std::nullopt},
      {"empty-plain-model", {{tokens, file}, {model, emptyFile}}, std::nullopt},
      {"empty-tokens", {{quantizedModel, file}, {tokens, emptyFile}}, std::nullopt},
      {"dangling-model", {{tokens, file}, {quantizedModel, danglingLink}}, std::nullopt},
      {"dangling-plain-model", {{tokens, file}, {model, danglingLink}}, std::nullopt},
      {"dangling-tokens", {{quantizedModel, file}, {tokens, danglingLink}}, std::nullopt},
      {"model-folder", {{tokens, file}, {quantizedModel, folder}}, std::nullopt},
      {"tokens-folder", {{quantizedModel, file}, {tokens, folder}}, std::nullopt},
      {"empty-quantized", {{model, file}, {tokens, file}, {quantizedModel, emptyFile}}, model},
      {"dangling-quantized",
       {{model, file}, {tokens, file}, {quantizedModel, danglingLink}},
       model},
      {"folder-quantized", {{model, file}, {tokens, file}, {quantizedModel, folder}}, model},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // <resources>/Models/ASR/model: a subfolder of the bundle root, or of the user root.
    const QString resources = env.root() + "/layouts/" + c.name;
    const QString root = bundleModelRoot(resources);
    const QString dir = root + "/model";
    for (const auto& [name, entry] : c.entries) {
      EXPECT_TRUE(test::makeModelEntry(dir + "/" + name, entry, env.root() + "/elsewhere"));
    }
    const auto paths = modelPathsIn(dir);
    EXPECT_EQ(paths ? paths->model.toStdString() : "no match",
              c.model ? (dir + "/" + *c.model).toStdString() : "no match");
    if (paths) {
      EXPECT_EQ(paths->baseDir, dir);
      EXPECT_EQ(paths->tokens, dir + "/tokens.txt");
    }
    EXPECT_EQ(isModelInstalled(root, std::nullopt), c.model.has_value()) << "in the user's models";
    EXPECT_EQ(isModelInstalled(env.root() + "/none", resources), c.model.has_value())
        << "in the bundle";
  }
  EXPECT_FALSE(modelPathsIn(env.root() + "/missing"));
}

TEST_F(ModelDiscoveryTest, TheKindIsToldFromTheWholePath) {
  const std::pair<const char*, OfflineModelType> cases[] = {
      {"sherpa-onnx-paraformer-zh-2023-09-14", OfflineModelType::paraformer},
      {"my-SenseVoice-small", OfflineModelType::senseVoice},
      {"SENSE-VOICE", OfflineModelType::senseVoice},
      {"sense_voice", OfflineModelType::paraformer},
      {"SenseVoiceUser/anything", OfflineModelType::senseVoice},  // a parent folder counts too
  };
  for (const auto& [name, type] : cases) {
    const QString folder = env.root() + "/kinds/" + name;
    place(folder, {"model.onnx", "tokens.txt"});
    ASSERT_TRUE(modelPathsIn(folder)) << name;
    EXPECT_EQ(modelPathsIn(folder)->modelType, type) << name;
  }
}

TEST_F(ModelDiscoveryTest, SearchOrderAcrossTheRoots) {
  test::LogCapture log;
  EXPECT_FALSE(find());
  EXPECT_TRUE(log.lines().isEmpty()) << "no match logs nothing here";

  place(resources(), {"model.onnx", "tokens.txt"});
  EXPECT_EQ(find()->baseDir, resources());
  place(resources() + "/sherpa-onnx-model", {"model.onnx", "tokens.txt"});
  EXPECT_EQ(find()->baseDir, resources() + "/sherpa-onnx-model");
  place(resources() + "/Models/ASR", {"model.onnx", "tokens.txt"});
  EXPECT_EQ(find()->baseDir, resources() + "/Models/ASR");
  place(resources() + "/Models/ASR/packaged", {"model.onnx", "tokens.txt"});
  EXPECT_EQ(find()->baseDir, resources() + "/Models/ASR/packaged");
  place(user(), {"model.onnx", "tokens.txt"});
  EXPECT_EQ(find()->baseDir, user()) << "the user root itself beats every bundle place";
  place(user() + "/incomplete", {"model.onnx"});
  place(user() + "/downloaded", {"model.int8.onnx", "tokens.txt"});
  EXPECT_EQ(find()->baseDir, user() + "/downloaded") << "an incomplete folder is passed over";

  log.clear();
  find();
  EXPECT_EQ(log.lines(), QStringList{"[ASR] 📦 匹配到离线模型: model.int8.onnx (类型: Paraformer)"});
  EXPECT_EQ(findModel(user(), std::nullopt)->baseDir, user() + "/downloaded");
}

// The start-up check: a subfolder of the user root, then of the bundle root, with a model file
// and its tokens; a model directly in a root does not count.
TEST_F(ModelDiscoveryTest, TheStartUpCheckLooksInTheSubfoldersOfBothRoots) {
  const auto installed = [&](bool withResources = true) {
    return isModelInstalled(user(),
                            withResources ? std::optional<QString>(resources()) : std::nullopt);
  };
  EXPECT_FALSE(installed());
  place(user(), {"model.onnx", "tokens.txt"});
  place(user() + "/a", {"model.int8.onnx"});  // no tokens
  EXPECT_FALSE(installed());
  place(user() + "/b", {"model.onnx", "tokens.txt"});
  EXPECT_TRUE(installed());

  QDir(env.root() + "/data").removeRecursively();
  place(resources() + "/Models/ASR/zh", {"model.int8.onnx", "tokens.txt"});
  EXPECT_TRUE(installed());
  EXPECT_FALSE(installed(false));
}

}  // namespace
