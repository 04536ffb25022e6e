#pragma once

#include <QString>

#include <optional>

#include "settings/model_file.h"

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

// Where downloaded models go: <Application Support>/Tolvane/Models/ASR.
QString userModelRoot();
// <resources>/Models/ASR.
QString bundleModelRoot(const QString& resources);

// The model folder layout, tested by exact entry names, each a model file (isModelFile): a broken
// "model.int8.onnx" leaves "model.onnx". The kind is told from the path.
std::optional<ModelPaths> modelPathsIn(const QString& folder);

// Whether a subfolder of the user root, then of the bundle root in `resources`, is a model folder
// as modelPathsIn reads it; the application's check at start-up, without a log line.
bool isModelInstalled(const QString& userRoot, const std::optional<QString>& resources);

// The recognizer's search: each subfolder of the user root, the user root, each subfolder of
// the bundle root, the bundle root, "sherpa-onnx-model" in the resources, the resources.
// Subfolders are taken in listing order. Logs the match.
std::optional<ModelPaths> findModel(const QString& userRoot,
                                    const std::optional<QString>& resources);
// The same with the application's own roots.
std::optional<ModelPaths> findModel();

}  // namespace tolvane
