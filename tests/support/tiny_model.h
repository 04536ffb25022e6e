#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace tolvane::test {

// Puts a tiny speech model where the application finds a user's model: the files of the folder
// `model` of TOLVANE_TINY_MODELS_DIR (defined for the programs that use the tiny models:
// "paraformer-zh-tiny", "sense-voice-tiny" or "broken/<variant>") go into the model folder `as`
// in the data folder of this environment. With a working model, the application starts without
// the model download window.
inline ::testing::AssertionResult installTinyModel(const QString& model = "paraformer-zh-tiny",
                                                   const QString& as = "paraformer") {
  const QString source = QStringLiteral(TOLVANE_TINY_MODELS_DIR "/") + model;
  const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + "/Tolvane/Models/ASR/" + as;
  const QStringList names = QDir(source).entryList(QDir::Files);
  if (names.isEmpty()) {
    return ::testing::AssertionFailure() << "no files in " << source.toStdString();
  }
  QDir().mkpath(folder);
  for (const QString& name : names) {
    QFile::remove(folder + "/" + name);
    if (!QFile::copy(source + "/" + name, folder + "/" + name)) {
      return ::testing::AssertionFailure()
             << "could not copy " << name.toStdString() << " to " << folder.toStdString();
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tolvane::test
