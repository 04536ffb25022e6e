/*
 * Wraps the downloader_ member so the view needs only this one object: its five change signals are
 * forwarded as they are, and its completed and cancelled signals become calls of the optional
 * onCompleted and onCancelled callbacks. It also derives a progress fraction and a progress text
 * from the downloaded and total byte counts.
 */
#include "ui/download/model_download_view_model.h"

namespace tolvane {

namespace {
// 1024 × 1024, so sizes are shown in binary megabytes.
constexpr double kMegabyte = 1048576.0;
}  // namespace

ModelDownloadViewModel::ModelDownloadViewModel(QObject* parent) : QObject(parent) {
  connect(&downloader_, &ModelDownloader::isDownloadingChanged, this,
          &ModelDownloadViewModel::isDownloadingChanged);
  connect(&downloader_, &ModelDownloader::isCompletedChanged, this,
          &ModelDownloadViewModel::isCompletedChanged);
  connect(&downloader_, &ModelDownloader::downloadedBytesChanged, this,
          &ModelDownloadViewModel::downloadedBytesChanged);
  connect(&downloader_, &ModelDownloader::totalBytesChanged, this,
          &ModelDownloadViewModel::totalBytesChanged);
  connect(&downloader_, &ModelDownloader::errorMessageChanged, this,
          &ModelDownloadViewModel::errorMessageChanged);
  connect(&downloader_, &ModelDownloader::completed, this, [this] {
    if (onCompleted) onCompleted();
  });
  connect(&downloader_, &ModelDownloader::cancelled, this, [this] {
    if (onCancelled) onCancelled();
  });
}

double ModelDownloadViewModel::progress() const {
  // An unknown or zero total gives 0 rather than dividing by zero; 120 MB of 240 MB gives 0.5.
  return totalBytes() > 0 ? double(downloadedBytes()) / double(totalBytes()) : 0.0;
}

// With a known total this reads as "已下载 115.0 MB / 230.0 MB", with only bytes received it shows
// just the downloaded size, and before any bytes it is empty.
QString ModelDownloadViewModel::progressText() const {
  if (totalBytes() > 0) {
    return QString::asprintf("已下载 %.1f MB / %.1f MB", double(downloadedBytes()) / kMegabyte,
                             double(totalBytes()) / kMegabyte);
  }
  if (downloadedBytes() > 0) {
    return QString::asprintf("已下载 %.1f MB", double(downloadedBytes()) / kMegabyte);
  }
  return QString();
}

}  // namespace tolvane
