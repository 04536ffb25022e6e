#include "settings/model_file.h"

#include <QFileInfo>

namespace tolvane {

bool isModelFile(const QString& path) {
  const QFileInfo info(path);  // follows links; a file here is a regular file
  return info.isFile() && info.size() > 0;
}

}  // namespace tolvane
