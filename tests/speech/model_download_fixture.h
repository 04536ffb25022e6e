#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "model_server.h"
#include "speech/model_downloader.h"
#include "support/log_capture.h"
#include "support/temp_environment.h"
#include "support/wait.h"

namespace tolvane::test {

inline std::string readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

inline bool writeFile(const QString& path, const std::string& content) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(content.data(), qint64(content.size())) == qint64(content.size());
}

inline QString tinyModelDir() {
  return QStringLiteral(TOLVANE_TINY_MODELS_DIR "/paraformer-zh-tiny");
}
// A model that loads and decodes.
inline std::string tinyModel() {
  return readFile(tinyModelDir() + "/model.int8.onnx");
}
inline std::string tinyTokens() {
  return readFile(tinyModelDir() + "/tokens.txt");
}
// A file of the model's name that the speech library cannot load.
inline std::string garbageModel() {
  return readFile(QStringLiteral(TOLVANE_TINY_MODELS_DIR "/broken/garbage-model/model.int8.onnx"));
}

// A temporary home, resources holding the fixture's "tokens.txt", and the model address pointed
// at a loopback server that serves the tiny model.
class ModelDownloadEnvironment : public ::testing::Test {
 protected:
  ModelDownloadEnvironment() {
    env.set("TOLVANE_MODEL_URL", server.url().toUtf8());
    env.set("TOLVANE_RESOURCES_DIR", resources().toUtf8());
    writeFile(resources() + "/tokens.txt", tinyTokens());
    server.setFile(tinyModel());
  }

  QString resources() const { return env.root() + "/resources"; }
  QString modelDirectory() const {
    return env.dataHome() + "/Tolvane/Models/ASR/sherpa-onnx-paraformer-zh-2023-09-14";
  }
  QString modelFile() const { return modelDirectory() + "/model.int8.onnx"; }
  QStringList modelFolderEntries() const {
    return QDir(modelDirectory())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  }

  // Waits until a started attempt has ended one way or another.
  // Waits until the download of `downloading` (the downloader or the window's view model) ends.
  template <class Downloading>
  static bool waitForEnd(const Downloading& downloading) {
    return waitUntil([&] { return !downloading.isDownloading(); }, std::chrono::seconds(30));
  }

  TempEnvironment env;
  ModelServer server;
  LogCapture log;
};

}  // namespace tolvane::test
