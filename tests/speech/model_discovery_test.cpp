#include "speech/model_discovery.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "support/log_capture.h"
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

// The search and the start-up check agree on a folder: an empty file, as a download or a copy cut
// short leaves, is no model file to either, so the download is offered for it.
TEST_F(ModelDiscoveryTest, FolderLayouts) {
  struct Case {
    const char* name;
    std::vector<const char*> files;
    std::optional<const char*> model;  // the chosen file, or no match
    std::vector<const char*> emptyFiles = {};
  };
  const std::vector<Case> cases = {
      {"both", {"model.int8.onnx", "model.onnx", "tokens.txt"}, "model.int8.onnx"},
      {"plain", {"model.onnx", "tokens.txt"}, "model.onnx"},
      {"quantized", {"model.int8.onnx", "tokens.txt"}, "model.int8.onnx"},
      {"no-tokens", {"model.int8.onnx"}, std::nullopt},
      {"no-model", {"tokens.txt", "encoder.onnx"}, std::nullopt},
      {"letter-case", {"Model.onnx", "tokens.txt"}, std::nullopt},
      {"tokens-case", {"model.onnx", "Tokens.txt"}, std::nullopt},
      {"empty-model", {"tokens.txt"}, std::nullopt, {"model.int8.onnx"}},
      {"empty-plain-model", {"tokens.txt"}, std::nullopt, {"model.onnx"}},
      {"empty-tokens", {"model.int8.onnx"}, std::nullopt, {"tokens.txt"}},
      {"empty-quantized", {"model.onnx", "tokens.txt"}, "model.onnx", {"model.int8.onnx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString root = env.root() + "/layouts/" + c.name;
    const QString folder = root + "/model";
    QDir().mkpath(folder);
    for (const char* name : c.files) ASSERT_TRUE(writeFile(folder + "/" + name, "x"));
    for (const char* name : c.emptyFiles) ASSERT_TRUE(writeFile(folder + "/" + name, ""));
    const auto paths = modelPathsIn(folder);
    ASSERT_EQ(paths.has_value(), c.model.has_value());
    if (paths) {
      EXPECT_EQ(paths->baseDir, folder);
      EXPECT_EQ(paths->model, folder + "/" + *c.model);
      EXPECT_EQ(paths->tokens, folder + "/tokens.txt");
    }
    EXPECT_EQ(isModelInstalled(root, std::nullopt), c.model.has_value());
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

// The start-up check asks for files: a symbolic link counts as what it leads to, so a dangling
// one, like a folder of the file's name, is no file.
TEST_F(ModelDiscoveryTest, TheStartUpCheckCountsFilesAndLinksToFilesOnly) {
  enum class Entry { file, linkToFile, danglingLink, folder };
  using ModelFiles::model, ModelFiles::quantizedModel, ModelFiles::tokens;
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, Entry>> entries;
    bool installed;
  };
  const std::vector<Case> cases = {
      {"files", {{tokens, Entry::file}, {quantizedModel, Entry::file}}, true},
      {"plain model", {{tokens, Entry::file}, {model, Entry::file}}, true},
      {"links to files", {{tokens, Entry::linkToFile}, {quantizedModel, Entry::linkToFile}}, true},
      {"dangling tokens", {{tokens, Entry::danglingLink}, {quantizedModel, Entry::file}}, false},
      {"dangling model", {{tokens, Entry::file}, {quantizedModel, Entry::danglingLink}}, false},
      {"dangling plain model", {{tokens, Entry::file}, {model, Entry::danglingLink}}, false},
      {"tokens folder", {{tokens, Entry::folder}, {quantizedModel, Entry::file}}, false},
      {"model folder", {{tokens, Entry::file}, {quantizedModel, Entry::folder}}, false},
  };
  const QString targets = env.root() + "/targets";
  place(targets, {tokens, quantizedModel, model});
  for (const bool inBundle : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (inBundle ? " in the bundle" : ""));
      QDir(user()).removeRecursively();
      QDir(resources()).removeRecursively();
      const QString folder = (inBundle ? bundleModelRoot(resources()) : user()) + "/" + c.name;
      QDir().mkpath(folder);
      for (const auto& [name, entry] : c.entries) {
        const QString path = folder + "/" + name;
        switch (entry) {
          case Entry::file:
            ASSERT_TRUE(writeFile(path, "x"));
            break;
          case Entry::linkToFile:
            ASSERT_TRUE(QFile::link(targets + "/" + name, path));
            break;
          case Entry::danglingLink:
            ASSERT_TRUE(QFile::link(env.root() + "/gone/" + name, path));
            break;
          case Entry::folder:
            ASSERT_TRUE(QDir().mkpath(path));
            break;
        }
      }
      EXPECT_EQ(isModelInstalled(user(), resources()), c.installed);
    }
  }
}

}  // namespace
