#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

#include "speech/model_downloader.h"

namespace tolvane {

// The state the download window shows, over the model downloader it owns: whether a transfer
// runs, how far it came, the message of a failure, and what the window does at the end.
class ModelDownloadViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
  Q_PROPERTY(bool isCompleted READ isCompleted NOTIFY isCompletedChanged)
  Q_PROPERTY(qint64 downloadedBytes READ downloadedBytes NOTIFY downloadedBytesChanged)
  Q_PROPERTY(qint64 totalBytes READ totalBytes NOTIFY totalBytesChanged)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

 public:
  explicit ModelDownloadViewModel(QObject* parent = nullptr);

  bool isDownloading() const { return downloader_.isDownloading(); }
  bool isCompleted() const { return downloader_.isCompleted(); }
  qint64 downloadedBytes() const { return downloader_.downloadedBytes(); }
  qint64 totalBytes() const { return downloader_.totalBytes(); }
  QString errorMessage() const { return downloader_.errorMessage(); }
  // downloadedBytes / totalBytes, 0 while the total is unknown.
  double progress() const;
  // "已下载 1.5 MB / 3.0 MB", "已下载 1.5 MB" without a known total, empty before any byte.
  QString progressText() const;

  // Run once when the model is in place and checked.
  std::function<void()> onCompleted;
  // Run when the user cancels a transfer or leaves the window.
  std::function<void()> onCancelled;

  // Prepares the folder and starts the transfer; ignored while one runs.
  void start() { downloader_.start(); }
  // Stops the running attempt, keeping what was received, and runs onCancelled.
  void cancelDownload() { downloader_.cancelDownload(); }

  ModelDownloader& downloader() { return downloader_; }

 signals:
  void isDownloadingChanged();
  void isCompletedChanged();
  void downloadedBytesChanged();
  void totalBytesChanged();
  void errorMessageChanged();

 private:
  ModelDownloader downloader_;
};

}  // namespace tolvane
