/*
 * Decides which folder holds a usable speech model and builds its ModelPaths. entryNames lists a
 * folder's entries, modelPathsIn tests them against the ModelFiles names and isModelFile, and the
 * two search functions gather candidate folders in a fixed order and take the first that passes.
 */
#include "speech/model_discovery.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

#include "platform/log.h"
#include "platform/paths.h"

namespace tolvane {
namespace {

// The entry names of a folder, or nothing when it cannot be listed.
std::optional<QSet<QString>> entryNames(const QString& folder) {
  const QFileInfo info(folder);
  if (!info.isDir() || !info.isReadable()) return std::nullopt;
  QSet<QString> names;
  // Hidden and System entries are listed too, so a file counts whatever its attributes; names are
  // later matched exactly, case included.
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    it.next();
    names.insert(it.fileName());
  }
  return names;
}

// The subfolders of `root` in the order the file system lists them.
void appendSubfolders(const QString& root, QStringList& candidates) {
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    const QString path = root + "/" + QFileInfo(it.next()).fileName();
    // QFileInfo::isDir follows symbolic links, so a link to a folder is a candidate as well.
    if (QFileInfo(path).isDir()) candidates.append(path);
  }
}

}  // namespace

QString displayText(OfflineModelType type) {
  return type == OfflineModelType::senseVoice ? QStringLiteral("SenseVoice")
                                              : QStringLiteral("Paraformer");
}

QString userModelRoot() {
  return Paths::applicationSupport() + "/Tolvane/Models/ASR";
}

QString bundleModelRoot(const QString& resources) {
  return resources + "/Models/ASR";
}

std::optional<ModelPaths> modelPathsIn(const QString& folder) {
  const auto names = entryNames(folder);
  if (!names) return std::nullopt;
  // A name must both be listed and pass isModelFile; a listed but empty or broken file does not
  // count.
  const auto holds = [&](const char* name) {
    return names->contains(name) && isModelFile(folder + "/" + name);
  };
  QString modelName;
  // The quantized file wins when both are usable; if it fails isModelFile, "model.onnx" is tried
  // next.
  if (holds(ModelFiles::quantizedModel)) {
    modelName = ModelFiles::quantizedModel;
  } else if (holds(ModelFiles::model)) {
    modelName = ModelFiles::model;
  } else {
    return std::nullopt;
  }
  if (!holds(ModelFiles::tokens)) return std::nullopt;
  // The whole path is tested, parents included: "/x/sherpa-onnx-sense-voice-zh" gives senseVoice,
  // and any other path gives paraformer.
  const QString lower = folder.toLower();
  const bool senseVoice = lower.contains("sense-voice") || lower.contains("sensevoice");
  return ModelPaths{folder, folder + "/" + modelName, folder + "/" + ModelFiles::tokens,
                    senseVoice ? OfflineModelType::senseVoice : OfflineModelType::paraformer};
}

bool isModelInstalled(const QString& userRoot, const std::optional<QString>& resources) {
  QStringList folders;
  appendSubfolders(userRoot, folders);
  if (resources) appendSubfolders(bundleModelRoot(*resources), folders);
  // Stops at the first model folder; modelPathsIn writes no log line.
  return std::any_of(folders.cbegin(), folders.cend(),
                     [](const QString& folder) { return modelPathsIn(folder).has_value(); });
}

std::optional<ModelPaths> findModel(const QString& userRoot,
                                    const std::optional<QString>& resources) {
  QStringList candidates;
  appendSubfolders(userRoot, candidates);
  // The root comes after its subfolders, so a model in a subfolder wins over loose files in the
  // root.
  candidates.append(userRoot);
  if (resources) {
    const QString bundleRoot = bundleModelRoot(*resources);
    appendSubfolders(bundleRoot, candidates);
    candidates << bundleRoot << *resources + "/sherpa-onnx-model" << *resources;
  }
  for (const QString& candidate : candidates) {
    // The first candidate that passes is returned; the rest are not examined.
    if (auto paths = modelPathsIn(candidate)) {
      Log::write(QStringLiteral("[ASR] 📦 匹配到离线模型: %1 (类型: %2)")
                     .arg(QFileInfo(paths->model).fileName(), displayText(paths->modelType)));
      return paths;
    }
  }
  return std::nullopt;
}

std::optional<ModelPaths> findModel() {
  const QString resources = Paths::resources();
  // Resources that are not a directory are left out of the search entirely.
  return findModel(userModelRoot(),
                   QFileInfo(resources).isDir() ? std::optional(resources) : std::nullopt);
}

}  // namespace tolvane
