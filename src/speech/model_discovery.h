#pragma once

#include <QString>

#include <optional>

namespace tolvane {

enum class OfflineModelType { paraformer, senseVoice };

// "Paraformer" or "SenseVoice", for log lines.
QString displayText(OfflineModelType type);

// A usable model folder: "tokens.txt" and "model.int8.onnx" (preferred) or "model.onnx".
struct ModelPaths {
  QString baseDir;
  QString model;
  QString tokens;
  OfflineModelType modelType = OfflineModelType::paraformer;

  friend bool operator==(const ModelPaths&, const ModelPaths&) = default;
};

namespace ModelFiles {
inline constexpr const char* quantizedModel = "model.int8.onnx";
inline constexpr const char* model = "model.onnx";
inline constexpr const char* tokens = "tokens.txt";
}  // namespace ModelFiles

// Whether `path` is a file that is not empty (a symbolic link counts as the file it leads to): a
// download or a copy cut short leaves an empty one, which is no model file.
bool isModelFile(const QString& path);

// Where downloaded models go: <Application Support>/Tolvane/Models/ASR.
QString userModelRoot();
// <resources>/Models/ASR.
QString bundleModelRoot(const QString& resources);

// The model folder layout, tested by exact entry names; an empty file counts as no entry. The kind
// is told from the path.
std::optional<ModelPaths> modelPathsIn(const QString& folder);

// Whether a subfolder of the user root, then of the bundle root in `resources`, holds
// "tokens.txt" and a model file as files that are not empty (links followed: a dangling one is no
// file); the application's check at start-up, without a log line.
bool isModelInstalled(const QString& userRoot, const std::optional<QString>& resources);

// The recognizer's search: each subfolder of the user root, the user root, each subfolder of
// the bundle root, the bundle root, "sherpa-onnx-model" in the resources, the resources.
// Subfolders are taken in listing order. Logs the match.
std::optional<ModelPaths> findModel(const QString& userRoot,
                                    const std::optional<QString>& resources);
// The same with the application's own roots.
std::optional<ModelPaths> findModel();

}  // namespace tolvane
