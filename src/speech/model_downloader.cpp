#include "speech/model_downloader.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/background_work.h"
#include "platform/log.h"
#include "platform/network_errors.h"
#include "platform/paths.h"
#include "speech/model_check.h"
#include "speech/model_discovery.h"

namespace tolvane {
namespace {

constexpr double kMegabyte = 1048576.0;

std::filesystem::path fsPath(const QString& path) {
  return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString describe(const std::error_code& error) {
  return QString::fromLocal8Bit(error.message().c_str());
}

// The first byte of a Content-Range value "bytes <first>-<last>/<length or *>".
std::optional<qint64> contentRangeStart(const QByteArray& value) {
  const QByteArray trimmed = value.trimmed();
  if (!trimmed.startsWith("bytes ")) return std::nullopt;
  const QByteArray range = trimmed.mid(6).trimmed();
  const qsizetype dash = range.indexOf('-');
  const qsizetype slash = range.indexOf('/');
  if (dash <= 0 || slash <= dash + 1) return std::nullopt;
  bool ok = false;
  const qint64 first = range.left(dash).toLongLong(&ok);
  if (!ok || first < 0) return std::nullopt;
  const qint64 last = range.mid(dash + 1, slash - dash - 1).toLongLong(&ok);
  if (!ok || last < first) return std::nullopt;
  return first;
}

// The version of the answered file that a later Range request may name in If-Range: a strong
// ETag, else Last-Modified. Weak ETags cannot be used there.
QByteArray validatorOf(const QNetworkReply& reply) {
  const QByteArray etag = reply.rawHeader("ETag").trimmed();
  if (!etag.isEmpty() && !etag.startsWith("W/")) return etag;
  return reply.rawHeader("Last-Modified").trimmed();
}

// Whether a 206 answer is about the version that If-Range named. A server that ignores If-Range
// sends the rest of whatever version it has now, which must not be appended to another's start.
bool namesVersion(const QNetworkReply& reply, const QByteArray& sent) {
  if (sent.isEmpty()) return false;
  const QByteArray header = sent.startsWith('"') ? "ETag" : "Last-Modified";
  return reply.rawHeader(header).trimmed() == sent;
}

}  // namespace

ModelDownloader::ModelDownloader(QObject* parent) : QObject(parent) {
  tokens_.partialPath = partialTokensFile();
  model_.partialPath = partialFile();
  for (QTimer* timer : {&resourceTimer_, &requestTimer_}) {
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this] {
      if (!downloadTask_) return;
      timedOut_ = true;
      downloadTask_->abort();  // reports its end at once, through transferEnded
    });
  }
}

ModelDownloader::~ModelDownloader() {
  if (downloadTask_) {
    QNetworkReply* reply = downloadTask_;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
  }
  file_.close();
  if (!isCompleted_) {
    QFile::remove(partialFile());
    QFile::remove(partialTokensFile());
  }
}

QUrl ModelDownloader::modelURL() {
  const QString overridden = qEnvironmentVariable("TOLVANE_MODEL_URL");
  if (!overridden.isEmpty()) return QUrl(overridden);
  return QUrl(QStringLiteral("https://%1/%2/%3/resolve/main/%4")
                  .arg(QStringLiteral(TOLVANE_MODEL_HOST), QStringLiteral(TOLVANE_MODEL_ACCOUNT),
                       QString::fromLatin1(modelFolderName),
                       QString::fromLatin1(ModelFiles::quantizedModel)));
}

QUrl ModelDownloader::tokensURL() {
  QUrl url = modelURL();
  QString path = url.path();
  path.truncate(path.lastIndexOf('/') + 1);
  url.setPath(path + ModelFiles::tokens);
  return url;
}

QString ModelDownloader::modelDirectory() {
  return userModelRoot() + "/" + modelFolderName;
}

QString ModelDownloader::partialFile() {
  // The speech library takes a model file only by its ".onnx" ending, and the received file
  // is checked where it lies.
  return Paths::applicationSupport() + "/Tolvane/Downloads/model.int8.part.onnx";
}

QString ModelDownloader::partialTokensFile() {
  return Paths::applicationSupport() + "/Tolvane/Downloads/tokens.part.txt";
}

std::optional<QString> ModelDownloader::findTokensInBundle(const QString& resources) {
  const QString topLevel = resources + "/" + ModelFiles::tokens;
  if (isModelFile(topLevel)) return topLevel;
  const QString base = bundleModelRoot(resources);
  QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    const QString candidate =
        base + "/" + QFileInfo(it.next()).fileName() + "/" + ModelFiles::tokens;
    if (isModelFile(candidate)) return candidate;
  }
  const QString inBase = base + "/" + ModelFiles::tokens;
  if (isModelFile(inBase)) return inBase;
  return std::nullopt;
}

// --- Published fields -----------------------------------------------------------------------

void ModelDownloader::setDownloading(bool value) {
  isDownloading_ = value;
  emit isDownloadingChanged();
}

void ModelDownloader::setCompleted(bool value) {
  isCompleted_ = value;
  emit isCompletedChanged();
}

void ModelDownloader::setDownloadedBytes(qint64 value) {
  downloadedBytes_ = value;
  emit downloadedBytesChanged();
}

void ModelDownloader::setTotalBytes(qint64 value) {
  totalBytes_ = value;
  emit totalBytesChanged();
}

void ModelDownloader::setErrorMessage(const QString& value) {
  errorMessage_ = value;
  emit errorMessageChanged();
}

// --- Start and folder preparation -----------------------------------------------------------

void ModelDownloader::start() {
  if (isDownloading_) return;
  setErrorMessage(QString());
  setDownloading(true);

  const quint64 attempt = ++attempt_;
  const QPointer<ModelDownloader> self(this);
  const QString resources = Paths::resources();
  backgroundPool().start([self, attempt, resources] {
    const Preparation result = prepareModelDirectory(resources);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, attempt, result] {
          // Dropped when the view model is gone, or the user cancelled in the meantime.
          if (!self || self->attempt_ != attempt) return;
          if (!result.ready) {
            self->setErrorMessage(result.errorMessage);
            self->setDownloading(false);
            return;
          }
          self->tokensFromServer_ = result.tokensFromServer;
          self->startDownload();
        },
        Qt::QueuedConnection);
  });
}

ModelDownloader::Preparation ModelDownloader::prepareModelDirectory(const QString& resources) {
  // A preparation dropped by a cancel may still run when the next start begins its own; one
  // at a time, so that the second finds the first's "tokens.txt" instead of copying over it.
  static std::mutex oneAtATime;
  const std::lock_guard lock(oneAtATime);

  const QString directory = modelDirectory();
  for (const QString& folder : {directory, QFileInfo(partialFile()).path()}) {
    std::error_code error;
    std::filesystem::create_directories(fsPath(folder), error);
    if (error) return {false, QStringLiteral("创建目录失败: ") + describe(error)};
  }

  const QString tokens = directory + "/" + ModelFiles::tokens;
  if (isModelFile(tokens)) return {true, QString()};  // used as it is
  QFile::remove(tokens);                              // an empty one, cut short
  const auto source = findTokensInBundle(resources);
  if (!source) return {true, QString(), true};  // the model's own, from the server
  QFile file(*source);
  if (!file.copy(tokens)) {
    return {false, QStringLiteral("拷贝 tokens.txt 失败: ") + file.errorString()};
  }
  Log::write(QStringLiteral("[ModelDownload] tokens.txt 已拷贝到 %1").arg(tokens));
  return {true, QString()};
}

// --- The transfer ---------------------------------------------------------------------------

void ModelDownloader::startDownload() {
  // The token list first, then the model; a file received whole earlier is not fetched again.
  tokens_.url = tokensURL();
  model_.url = modelURL();
  for (Download* download : {&tokens_, &model_}) {
    if (download->whole && QFileInfo(download->partialPath).size() != download->size) {
      download->whole = false;  // gone or changed since: fetched again
      download->resumeData.reset();
    }
  }
  if (tokensFromServer_ && !tokens_.whole) {
    current_ = &tokens_;
  } else if (!model_.whole) {
    current_ = &model_;
  } else {
    current_ = nullptr;
    finishDownload();
    return;
  }
  Download& download = *current_;
  QNetworkRequest request(download.url);
  // The bytes of the file itself: a Range names them, and nothing is decoded on the way.
  request.setRawHeader("Accept-Encoding", "identity");
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);

  resumed_ = false;
  received_ = 0;
  bodyMode_ = BodyMode::undecided;
  timedOut_ = false;
  writeError_.clear();
  file_.close();
  file_.setFileName(download.partialPath);

  if (download.resumeData &&
      QFileInfo(download.partialPath).size() == download.resumeData->offset &&
      file_.open(QIODevice::ReadWrite)) {
    resumed_ = true;
    resumeOffset_ = download.resumeData->offset;
    resumeValidator_ = download.resumeData->validator;
    request.setRawHeader("Range", "bytes=" + QByteArray::number(resumeOffset_) + "-");
    request.setRawHeader("If-Range", resumeValidator_);
    Log::write(QStringLiteral("[ModelDownload] 恢复下载..."));
  } else {
    download.resumeData.reset();
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      fail(file_.errorString());
      return;
    }
    Log::write(QStringLiteral("[ModelDownload] 开始下载: %1").arg(download.url.toString()));
  }

  QNetworkReply* reply = network_.get(request);
  downloadTask_ = reply;
  connect(reply, &QNetworkReply::readyRead, this, &ModelDownloader::receiveData);
  connect(reply, &QNetworkReply::metaDataChanged, this, [this] { requestTimer_.start(); });
  connect(reply, &QNetworkReply::finished, this, &ModelDownloader::transferEnded);
  resourceTimer_.start(resourceTimeout_);
  requestTimer_.start(requestTimeout_);
}

qint64 ModelDownloader::bytesBefore() const {
  return current_ == &model_ && tokensFromServer_ && tokens_.whole ? tokens_.size : 0;
}

void ModelDownloader::decideBody() {
  if (bodyMode_ != BodyMode::undecided || !downloadTask_) return;
  QNetworkReply& reply = *downloadTask_;
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) {
    bodyMode_ = BodyMode::fromStart;  // not an HTTP answer: there is no status to judge
  } else if (status.toInt() == 200) {
    bodyMode_ = BodyMode::fromStart;
  } else if (status.toInt() == 206 && resumed_ &&
             contentRangeStart(reply.rawHeader("Content-Range")) == resumeOffset_ &&
             namesVersion(reply, resumeValidator_)) {
    bodyMode_ = BodyMode::append;
  } else if (status.toInt() / 100 == 3 && !reply.isFinished()) {
    return;  // a redirect being followed; the answer that counts comes later
  } else {
    bodyMode_ = BodyMode::discard;
  }

  if (bodyMode_ == BodyMode::fromStart && resumed_) {
    // Asked for the rest, given the whole file (another version, or no range support).
    file_.resize(0);
    file_.seek(0);
  } else if (bodyMode_ == BodyMode::append) {
    file_.seek(resumeOffset_);
  }
}

void ModelDownloader::receiveData() {
  if (!downloadTask_) return;
  requestTimer_.start();
  decideBody();
  const QByteArray data = downloadTask_->readAll();
  if (data.isEmpty()) return;
  received_ += data.size();
  if ((bodyMode_ == BodyMode::fromStart || bodyMode_ == BodyMode::append) &&
      writeError_.isEmpty() && file_.write(data) != data.size()) {
    writeError_ = file_.errorString();
    downloadTask_->abort();  // reports its end at once, through transferEnded
    return;
  }
  // Counted here rather than from the reply's progress signal, which is rate-limited and may
  // leave out the last bytes before a pause.
  const QVariant length = downloadTask_->header(QNetworkRequest::ContentLengthHeader);
  updateProgress(received_, length.isValid() ? length.toLongLong() : -1);
}

void ModelDownloader::updateProgress(qint64 received, qint64 expected) {
  // A resumed answer counts from where the partial file ends, the model after the token list.
  const qint64 base = bytesBefore() + (bodyMode_ == BodyMode::append ? resumeOffset_ : 0);
  setDownloadedBytes(base + received);
  // The token list's own length would make the bar run to its end and back; its bytes count
  // towards the model's total instead.
  if (expected >= 1 && current_ == &model_) setTotalBytes(base + expected);
}

void ModelDownloader::transferEnded() {
  QNetworkReply* reply = downloadTask_;
  if (!reply) return;
  resourceTimer_.stop();
  requestTimer_.stop();
  if (reply->bytesAvailable() > 0) receiveData();
  decideBody();
  file_.close();

  const QNetworkReply::NetworkError error = reply->error();
  const QString errorText = reply->errorString();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  dropReply();

  if (timedOut_) return fail(QStringLiteral("请求超时。"));
  if (!writeError_.isEmpty()) return fail(writeError_);
  if (exchangeFailed(error, status.isValid())) return fail(localizedNetworkError(error, errorText));
  if (bodyMode_ == BodyMode::discard) return failWithStatus(status.toInt());
  if (error != QNetworkReply::NoError) return fail(localizedNetworkError(error, errorText));
  current_->whole = true;
  current_->size = QFileInfo(current_->partialPath).size();
  current_->resumeData.reset();
  startDownload();  // the next file, or the check once all are here
}

void ModelDownloader::dropReply() {
  QNetworkReply* reply = downloadTask_;
  downloadTask_ = nullptr;
  if (!reply) return;
  disconnect(reply, nullptr, this, nullptr);
  reply->deleteLater();
}

// --- Finish ---------------------------------------------------------------------------------

void ModelDownloader::finishDownload() {
  // The received file is loaded by the checking program before anything trusts it; the
  // speech library ends the process on a malformed model instead of reporting it.
  verifying_ = true;
  const QString directory = modelDirectory();
  const ModelPaths paths{
      directory, model_.partialPath,
      tokensFromServer_ ? tokens_.partialPath : directory + "/" + ModelFiles::tokens,
      OfflineModelType::paraformer};
  const quint64 attempt = attempt_;
  const QPointer<ModelDownloader> self(this);
  backgroundPool().start([self, attempt, paths] {
    const Check check = !isModelFile(paths.tokens)  ? Check::tokensMissing
                        : ModelCheck::passes(paths) ? Check::passed
                                                    : Check::failed;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, attempt, check] {
          if (!self || self->attempt_ != attempt) return;
          self->moveIntoPlace(check);
        },
        Qt::QueuedConnection);
  });
}

void ModelDownloader::moveIntoPlace(Check check) {
  verifying_ = false;
  const QString directory = modelDirectory();
  const QString destination = directory + "/" + ModelFiles::quantizedModel;
  const QString tokens = directory + "/" + ModelFiles::tokens;
  const QString failedCheck = QStringLiteral("模型文件验证失败");
  if (check != Check::passed) {
    Log::error(QStringLiteral("[ModelDownload] ") + failedCheck);
    // A model that could not be checked for want of its token list is kept: the next start
    // restores the list, or fetches the server's again, and checks the model without
    // downloading it again.
    if (check == Check::failed) {
      forgetPartialFiles();
    } else if (tokensFromServer_) {
      forget(tokens_);
    }
    setDownloading(false);
    setErrorMessage(failedCheck);
    return;
  }

  // One rename each: an earlier file is replaced in the same step, and no partial file is
  // ever seen under a model file's name. The token list goes first, so that the folder never
  // holds a model beside a list that was not checked with it.
  std::error_code error;
  if (tokensFromServer_)
    std::filesystem::rename(fsPath(tokens_.partialPath), fsPath(tokens), error);
  if (!error) std::filesystem::rename(fsPath(model_.partialPath), fsPath(destination), error);
  if (error) {
    const QString description = describe(error);
    forgetPartialFiles();
    setDownloading(false);
    setErrorMessage(QStringLiteral("保存文件失败: ") + description);
    Log::error(QStringLiteral("[ModelDownload] 保存文件失败: ") + description);
    return;
  }
  forgetPartialFiles();
  // The same files, renamed: the first load need not check them again.
  ModelCheck::remember({directory, destination, tokens, OfflineModelType::paraformer});

  if (!isModelFile(destination) || !isModelFile(tokens)) {
    setDownloading(false);
    setErrorMessage(failedCheck);
    Log::error(QStringLiteral("[ModelDownload] ") + failedCheck);
    return;
  }

  const qint64 size = QFileInfo(destination).size();
  Log::write(QStringLiteral("[ModelDownload] 下载完成: %1 (%2 MB)")
                 .arg(destination, QString::asprintf("%.1f", double(size) / kMegabyte)));
  setDownloading(false);
  setCompleted(true);
  emit completed();
}

// --- Failures and cancel --------------------------------------------------------------------

void ModelDownloader::fail(const QString& description) {
  Log::error(QStringLiteral("[ModelDownload] 下载失败: ") + description);
  forgetPartialFiles();
  setDownloading(false);
  setErrorMessage(QStringLiteral("下载失败: ") + description);
}

void ModelDownloader::failWithStatus(int status) {
  forgetPartialFiles();
  setDownloading(false);
  setErrorMessage(QStringLiteral("服务器返回 HTTP %1").arg(status));
  Log::error(QStringLiteral("[ModelDownload] 下载失败: HTTP %1").arg(status));
}

void ModelDownloader::forgetPartialFiles() {
  file_.close();
  for (Download* download : {&tokens_, &model_}) forget(*download);
}

void ModelDownloader::forget(Download& download) {
  download.resumeData.reset();
  download.whole = false;
  download.size = 0;
  QFile::remove(download.partialPath);
}

void ModelDownloader::cancelDownload() {
  ++attempt_;  // a preparation or model check still running reports to nobody

  if (QNetworkReply* reply = downloadTask_) {
    resourceTimer_.stop();
    requestTimer_.stop();
    const BodyMode mode = bodyMode_;
    const QByteArray validator = validatorOf(*reply);
    dropReply();  // the abort's end is not handled as a failure
    reply->abort();
    file_.close();

    // Keep what was received when the server named its version; without one, the rest could
    // not be asked for safely.
    Download& download = *current_;
    ResumeData kept;
    if (mode == BodyMode::fromStart || mode == BodyMode::append) {
      kept.offset = QFileInfo(download.partialPath).size();
      kept.validator = !validator.isEmpty()       ? validator
                       : mode == BodyMode::append ? resumeValidator_
                                                  : QByteArray();
    } else if (mode == BodyMode::undecided && resumed_ && download.resumeData) {
      kept = *download.resumeData;  // no answer yet: the partial file is as it was
    }
    download.resumeData.reset();
    if (kept.offset > 0 && !kept.validator.isEmpty()) {
      download.resumeData = kept;
    } else {
      QFile::remove(download.partialPath);
    }
    Log::write(QStringLiteral("[ModelDownload] 下载已取消"));
  } else if (verifying_) {
    // Every file is here and stays: the next start checks them again.
    verifying_ = false;
  }

  setDownloading(false);
  emit cancelled();
}

}  // namespace tolvane
