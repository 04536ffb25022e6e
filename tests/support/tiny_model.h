#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace tolvane::test {

// Puts the tiny speech model (TOLVANE_TINY_MODELS_DIR, defined for the programs that use the
// tiny models) where the application finds a user's model, in the data folder of this
// environment: with it, the application starts without the model download window.
inline ::testing::AssertionResult installTinyModel() {
  const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + "/Tolvane/Models/ASR/paraformer";
  QDir().mkpath(folder);
  for (const char* name : {"model.int8.onnx", "tokens.txt"}) {
    QFile::remove(folder + "/" + name);
    if (!QFile::copy(QStringLiteral(TOLVANE_TINY_MODELS_DIR "/paraformer-zh-tiny/") + name,
                     folder + "/" + name)) {
      return ::testing::AssertionFailure()
             << "could not copy " << name << " to " << folder.toStdString();
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tolvane::test
