/*
 * Checks a speech model by running a separate checker program on it, and keeps passing results in
 * a JSON record in the user's cache folder. verify first builds a fingerprint from both files'
 * path, size and modification time, the model kind and the library version. If it matches the
 * stored entry for that model path, no run is needed. Otherwise passes spawns the checker with the
 * kind, model path and token path and waits for it within a timeout. A zero exit status leads
 * remember to store the fingerprint. One mutex guards both the program override and the record
 * file.
 */
#include "speech/model_check.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSaveFile>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "speech/sherpa_onnx_api.h"

namespace tolvane {
namespace {

QMutex stateMutex;  // the program override and the record file
QString programOverride;

// "<path> <size> <modification time in ns>", or nothing when the file cannot be examined.
std::optional<QString> describeFile(const QString& path) {
  struct stat status;
  if (::stat(QFile::encodeName(path).constData(), &status) != 0) return std::nullopt;
  // Whole nanoseconds, e.g. tv_sec 2 and tv_nsec 5 give 2000000005, so rewriting a file within the
  // same second still changes the fingerprint.
  const qint64 modified = qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
  return QStringLiteral("%1 %2 %3").arg(path).arg(qint64(status.st_size)).arg(modified);
}

// What a remembered check must match: both files, the model's kind and the library's version.
std::optional<QString> fingerprint(const ModelPaths& paths) {
  const auto model = describeFile(paths.model);
  const auto tokens = describeFile(paths.tokens);
  const char* version = SherpaOnnxGetVersionStr();
  // If either file cannot be examined, or the library reports no version, there is no fingerprint:
  // verify then always runs the checker, and remember stores nothing.
  if (!model || !tokens || !version) return std::nullopt;
  return QStringList{*model, *tokens, ModelCheck::arguments(paths).first(),
                     QString::fromUtf8(version)}
      .join('\n');
}

QJsonObject readRecord() {
  QFile file(ModelCheck::recordFile());
  if (!file.open(QIODevice::ReadOnly)) return {};
  // An unreadable file or text that is not a JSON object gives an empty record, so every lookup
  // misses and the checker runs.
  return QJsonDocument::fromJson(file.readAll()).object();
}

}  // namespace

QString ModelCheck::program() {
  {
    const QMutexLocker lock(&stateMutex);
    // The lock is released at the end of this block, before the application folder is looked up.
    if (!programOverride.isEmpty()) return programOverride;
  }
  return QCoreApplication::applicationDirPath() + QStringLiteral("/tolvane-model-check");
}

void ModelCheck::setProgram(const QString& path) {
  const QMutexLocker lock(&stateMutex);
  programOverride = path;
}

QString ModelCheck::recordFile() {
  QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
  // An unset or relative XDG_CACHE_HOME is ignored; in that case the record lives at
  // ~/.cache/tolvane/model-checks.json.
  if (!QDir::isAbsolutePath(cache)) cache = QDir::homePath() + QStringLiteral("/.cache");
  return cache + QStringLiteral("/tolvane/model-checks.json");
}

bool ModelCheck::verify(const ModelPaths& paths) {
  const auto print = fingerprint(paths);
  if (print) {
    const QMutexLocker lock(&stateMutex);
    if (readRecord().value(paths.model).toString() == *print) return true;
  }
  // The checker runs without the lock held, so several threads can check models at the same time.
  if (!passes(paths)) return false;
  remember(paths);
  return true;
}

void ModelCheck::remember(const ModelPaths& paths) {
  const auto print = fingerprint(paths);
  if (!print) return;
  const QMutexLocker lock(&stateMutex);
  // Reading, inserting and writing all happen under one lock, so two threads remembering different
  // models cannot drop each other's entries.
  QJsonObject record = readRecord();
  record.insert(paths.model, *print);
  const QString path = recordFile();
  QDir().mkpath(QFileInfo(path).path());
  // QSaveFile writes to a temporary file and replaces the record only on commit, so a reader never
  // sees a half-written file.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;  // only a later check is lost
  file.write(QJsonDocument(record).toJson());
  file.commit();
}

QStringList ModelCheck::arguments(const ModelPaths& paths) {
  return {paths.modelType == OfflineModelType::senseVoice ? QStringLiteral("sensevoice")
                                                          : QStringLiteral("paraformer"),
          paths.model, paths.tokens};
}

std::optional<ModelPaths> ModelCheck::fromArguments(const QStringList& arguments) {
  // The exact inverse of arguments: the kind word, then the model path, then the tokens path. The
  // first member of the result is left empty.
  if (arguments.size() != 3) return std::nullopt;
  OfflineModelType type;
  if (arguments[0] == QLatin1String("paraformer")) {
    type = OfflineModelType::paraformer;
  } else if (arguments[0] == QLatin1String("sensevoice")) {
    type = OfflineModelType::senseVoice;
  } else {
    return std::nullopt;
  }
  return ModelPaths{QString(), arguments[1], arguments[2], type};
}

bool ModelCheck::passes(const ModelPaths& paths, std::chrono::milliseconds timeout) {
  // Spawned directly rather than through QProcess: this runs on worker threads that have no
  // Qt event dispatcher.
  const QByteArray programPath = program().toLocal8Bit();
  std::vector<QByteArray> args = {programPath};
  for (const QString& argument : arguments(paths)) args.push_back(argument.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& argument : args) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The checker's standard output is discarded, while its standard error is inherited from this
  // process.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, programPath.constData(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    // A return of 0 means the child is still running; an interrupted wait is simply retried.
    if (done < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      // The killed child is reaped here so that it does not linger as a zombie.
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Only a normal exit with status 0 passes; death by a signal or any other exit code fails.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tolvane
