#pragma once

#include <QByteArray>
#include <QFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkReply;

namespace tolvane {

// Fetches the speech model when none is installed: prepares the model folder, copies
// "tokens.txt" from the application's resources into it, downloads "model.int8.onnx" into a
// partial file outside the model folder, checks the received model in a child process and only
// then moves it into place. Reports the state of the transfer: whether it runs, the bytes received
// and expected, the end, and the message of a failure.
//
// When the resources hold no "tokens.txt" (a build from source), the model's own token list is
// downloaded first, from beside the model file, into a partial file of its own; it is checked
// together with the model and moved into the model folder with it. Both transfers count towards
// the same progress.
//
// Lives on the main thread. Folder preparation and the model check run on the thread pool and
// hand their results back to the main thread; a result that arrives after a cancel (or after a
// newer attempt started) is dropped.
//
// A cancelled transfer keeps what it received: the partial file stays on disk and the next
// start asks the server for the rest (Range, with If-Range naming the version received). A
// server that answers 200 instead sends the whole file again, which is taken from its first
// byte. The rest is appended only when the 206 answer names the same version that was asked
// for; a resumed transfer that fails in any other way forgets the partial files, so the next
// start begins from the first byte. A file received whole is kept until it is checked: when the
// check cannot run because "tokens.txt" went missing, the next start checks it again without
// downloading it.
class ModelDownloader : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* modelFolderName = "sherpa-onnx-paraformer-zh-2023-09-14";

  explicit ModelDownloader(QObject* parent = nullptr);
  // Removes a partial file that a cancel left behind: what a cancel keeps lives only as long
  // as this object.
  ~ModelDownloader() override;

  // The model file's address: $TOLVANE_MODEL_URL when set, else the build's model host and
  // account followed by "<modelFolderName>/resolve/main/model.int8.onnx".
  static QUrl modelURL();
  // The model's own token list: modelURL() with its last path segment replaced by "tokens.txt".
  static QUrl tokensURL();
  // <Application Support>/Tolvane/Models/ASR/<modelFolderName>.
  static QString modelDirectory();
  // Where a transfer writes while it runs: outside every folder the model search looks at, on
  // the same file system as the model folder so that the move into place is a rename.
  static QString partialFile();
  // Where a downloaded token list waits for the model check, beside partialFile().
  static QString partialTokensFile();
  // The resources' "tokens.txt": at the top level of `resources`, else in the first subfolder
  // of "Models/ASR" (listing order) that holds one, else in "Models/ASR" itself; only a model
  // file (isModelFile) counts.
  static std::optional<QString> findTokensInBundle(const QString& resources);

  bool isDownloading() const { return isDownloading_; }
  bool isCompleted() const { return isCompleted_; }
  qint64 downloadedBytes() const { return downloadedBytes_; }
  qint64 totalBytes() const { return totalBytes_; }
  QString errorMessage() const { return errorMessage_; }
  // Prepares the folder and starts the transfer; ignored while one runs.
  void start();
  // Stops the running attempt, keeping what was received, and reports cancelled().
  void cancelDownload();

  // The longest a whole transfer may take (3600 s), and the longest it may go without
  // receiving anything (60 s).
  void setResourceTimeout(std::chrono::milliseconds timeout) { resourceTimeout_ = timeout; }
  void setRequestTimeout(std::chrono::milliseconds timeout) { requestTimeout_ = timeout; }

 signals:
  void isDownloadingChanged();
  void isCompletedChanged();
  void downloadedBytesChanged();
  void totalBytesChanged();
  void errorMessageChanged();
  // The model is in place and checked; once.
  void completed();
  // The user cancelled a transfer (cancelDownload()).
  void cancelled();

 private:
  // What a cancel keeps: the partial file's length and the version it belongs to.
  struct ResumeData {
    qint64 offset = 0;
    QByteArray validator;  // a strong ETag, else Last-Modified
  };
  // One file fetched from the server.
  struct Download {
    QUrl url;
    QString partialPath;
    std::optional<ResumeData> resumeData;
    bool whole = false;  // received completely; waiting for the check
    qint64 size = 0;     // when whole
  };
  // How the body of the current answer is taken.
  enum class BodyMode { undecided, fromStart, append, discard };

  struct Preparation {
    bool ready = false;
    QString errorMessage;
    bool tokensFromServer = false;  // neither the folder nor the resources hold "tokens.txt"
  };
  // What the model check found; tokensMissing: no token list (isModelFile) to check it with.
  enum class Check { passed, failed, tokensMissing };
  static Preparation prepareModelDirectory(const QString& resources);

  void setDownloading(bool value);
  void setCompleted(bool value);
  void setDownloadedBytes(qint64 value);
  void setTotalBytes(qint64 value);
  void setErrorMessage(const QString& value);

  void startDownload();
  void decideBody();
  void receiveData();
  void updateProgress(qint64 received, qint64 expected);
  void transferEnded();
  void finishDownload();
  void moveIntoPlace(Check check);
  void fail(const QString& message);
  void failWithStatus(int status);
  void dropReply();
  // Forgets both downloads: their partial files and what a cancel kept.
  void forgetPartialFiles();
  static void forget(Download& download);
  // Bytes of the files received whole before the current one, in this attempt's order.
  qint64 bytesBefore() const;

  bool isDownloading_ = false;
  bool isCompleted_ = false;
  qint64 downloadedBytes_ = 0;
  qint64 totalBytes_ = 0;
  QString errorMessage_;

  QNetworkAccessManager network_;
  QPointer<QNetworkReply> downloadTask_;
  Download tokens_;  // used when the token list comes from the server
  Download model_;
  bool tokensFromServer_ = false;
  Download* current_ = nullptr;  // the file being received
  // The attempt the preparation and the model check report back to; a cancel moves it on.
  quint64 attempt_ = 0;
  bool verifying_ = false;

  // The running transfer.
  QFile file_;
  bool resumed_ = false;
  qint64 received_ = 0;  // body bytes of the current answer
  qint64 resumeOffset_ = 0;
  QByteArray resumeValidator_;
  BodyMode bodyMode_ = BodyMode::undecided;
  bool timedOut_ = false;
  QString writeError_;
  QTimer resourceTimer_;
  QTimer requestTimer_;
  std::chrono::milliseconds resourceTimeout_{std::chrono::seconds(3600)};
  std::chrono::milliseconds requestTimeout_{std::chrono::seconds(60)};
};

}  // namespace tolvane
