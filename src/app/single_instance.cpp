#include "app/single_instance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSysInfo>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/termination_signals.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace tolvane {
namespace {

const QByteArray kShowRequest = "show\n";

// Something other than a regular file in the lock's place (a folder, a FIFO, a socket, a link):
// never a lock, and never opened, for opening a FIFO to read waits for a writer for ever.
bool holdsAnotherKind(const QString& path) {
  struct stat info = {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode);
}

// The lock file says which process holds it. One just made may not say so yet: look again for
// a moment.
bool namesItsHolder(const QLockFile& lock) {
  const QDeadlineTimer deadline(1000);
  for (;;) {
    if (holdsAnotherKind(lock.fileName())) return false;
    qint64 pid = 0;
    QString host;
    QString application;
    if (lock.getLockInfo(&pid, &host, &application)) return true;
    if (deadline.hasExpired()) return false;
    QThread::msleep(50);
  }
}

}  // namespace

bool SingleInstance::isPrivateFolder(const QString& path) {
  struct stat info = {};
  if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

QString SingleInstance::privateFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (isPrivateFolder(runtime)) return runtime;
  if (!runtime.isEmpty()) {
    Log::error(QStringLiteral("[Tolvane] ⚠️ "
                              "XDG_RUNTIME_DIR（%1）不是只属于当前用户的文件夹，不使用")
                   .arg(runtime));
  }
  const QString folder = QStringLiteral("%1/tolvane-%2").arg(QDir::tempPath()).arg(::getuid());
  // Made here when missing; one made by someone else, or open to others, is never used.
  ::mkdir(QFile::encodeName(folder).constData(), 0700);
  if (isPrivateFolder(folder)) return folder;
  Log::error(
      QStringLiteral(
          "[Tolvane] ❌ 文件夹 %1 不属于当前用户或对其他用户开放，无法在其中放置单实例锁，已退出")
          .arg(folder));
  return {};
}

QString SingleInstance::defaultSocketPath() {
  const QString folder = privateFolder();
  if (folder.isEmpty()) return {};
  // However the folders are spelled (a trailing slash, a link), the same files give the same key.
  auto canonical = [](const QString& path) {
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(QDir(path).absolutePath()) : real;
  };
  const QByteArray key =
      (canonical(Paths::settingsDir()) + u'\n' + canonical(Paths::applicationSupport())).toUtf8();
  const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
  return QStringLiteral("%1/tolvane-%2-%3.sock")
      .arg(folder)
      .arg(::getuid())
      .arg(QString::fromLatin1(hash.left(16)));
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) return;
        const QByteArray request = socket->readLine();
        if (request == kShowRequest) emit activationRequested();
        socket->disconnectFromServer();
      });
    }
  });
}

SingleInstance::~SingleInstance() {
  server_.close();
  if (lockFile_ >= 0) {
    ::unlink(QFile::encodeName(socketPath_ + QStringLiteral(".lock")).constData());
    ::close(lockFile_);
  }
}

// Makes the lock file when there is none: held as QLockFile holds its own (the same locks, the
// same lines naming the holder), so that any launch sees it taken, but never synced to the disk:
// start-up waits for no disk, and a lock outlives no restart of the machine anyway.
bool SingleInstance::createLock() {
  const QByteArray path = QFile::encodeName(socketPath_ + QStringLiteral(".lock"));
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct flock range = {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  const QByteArray holder = QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                            QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() +
                            '\n' + QSysInfo::machineHostName().toUtf8() + '\n' +
                            QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n';
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fcntl(fd, F_SETLK, &range) != 0 ||
      ::write(fd, holder.constData(), size_t(holder.size())) != holder.size()) {
    ::unlink(path.constData());
    ::close(fd);
    return false;
  }
  lockFile_ = fd;
  return true;
}

SingleInstance::Claim SingleInstance::claim() {
  if (socketPath_.isEmpty()) return Claim::refused;
  const QString lockPath = socketPath_ + QStringLiteral(".lock");
  // The lock reads the file in its place to tell whether the holder lives: only a regular file
  // may be there.
  const bool anotherKind = holdsAnotherKind(lockPath);
  if (!anotherKind && createLock()) return listen();
  lock_ = std::make_unique<QLockFile>(lockPath);
  lock_->setStaleLockTime(0);  // a lock is stale only when its process is gone
  if (anotherKind || !lock_->tryLock(0)) {
    // Only a lock that names its holder is another instance's; anything else in its place (a
    // folder, a FIFO, a file of someone else's making) or a folder we cannot write to is no
    // instance.
    const bool heldElsewhere =
        !anotherKind && lock_->error() == QLockFile::LockFailedError && namesItsHolder(*lock_);
    if (!heldElsewhere) {
      const bool denied = !anotherKind && lock_->error() == QLockFile::PermissionError;
      Log::error(QStringLiteral("[Tolvane] ❌ 无法创建单实例锁 %1（%2），已退出")
                     .arg(lock_->fileName(), denied ? QStringLiteral("没有权限")
                                                    : QStringLiteral("该位置已被其他文件占用")));
      lock_.reset();
      return Claim::refused;
    }
    lock_.reset();
    if (!askRunningInstance() && !TerminationSignals::requested()) {
      Log::write(
          QStringLiteral("[Tolvane] ⚠️ 已有一个Tolvane在运行，但它没有回应"));
    }
    return Claim::secondary;
  }
  return listen();
}

SingleInstance::Claim SingleInstance::listen() {
  // We hold the lock: a socket file left behind is a crashed instance's.
  QLocalServer::removeServer(socketPath_);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(socketPath_)) {
    Log::write(QStringLiteral("[Tolvane] ⚠️ 无法监听单实例套接字: ") +
               server_.errorString());
  }
  return Claim::primary;
}

bool SingleInstance::askRunningInstance() {
  // The first instance may still be starting: give it a few seconds to listen.
  const QDeadlineTimer deadline(5000);
  while (!deadline.hasExpired() && !TerminationSignals::requested()) {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (socket.waitForConnected(500)) {
      // The connection is made by the system even while the running instance is held up: only
      // its closing the connection, once it has read the request, is an answer.
      socket.write(kShowRequest);
      socket.waitForBytesWritten(500);
      while (!deadline.hasExpired() && !TerminationSignals::requested()) {
        if (socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(100)) {
          return true;
        }
      }
      return false;
    }
    QThread::msleep(100);
  }
  return false;
}

}  // namespace tolvane
