#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

#include <unistd.h>

#include "platform/log.h"
#include "platform/paths.h"

namespace tolvane {
namespace {

const QByteArray kShowRequest = "show\n";

}  // namespace

QString SingleInstance::defaultSocketPath() {
  QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::tempPath();
  // One instance per display and per set of files: two instances on the same settings and
  // history would overwrite each other's.
  const QByteArray key = (qEnvironmentVariable("DISPLAY") + u'\n' + Paths::settingsDir() + u'\n' +
                          Paths::applicationSupport())
                             .toUtf8();
  const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
  return QStringLiteral("%1/tolvane-%2-%3.sock")
      .arg(folder)
      .arg(getuid())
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
}

bool SingleInstance::claim() {
  lock_ = std::make_unique<QLockFile>(socketPath_ + QStringLiteral(".lock"));
  lock_->setStaleLockTime(0);  // a lock is stale only when its process is gone
  if (!lock_->tryLock(0)) {
    lock_.reset();
    if (!askRunningInstance()) {
      Log::write(
          QStringLiteral("[Tolvane] ⚠️ 已有一个Tolvane在运行，但它没有回应"));
    }
    return false;
  }
  // We hold the lock: a socket file left behind is a crashed instance's.
  QLocalServer::removeServer(socketPath_);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(socketPath_)) {
    Log::write(QStringLiteral("[Tolvane] ⚠️ 无法监听单实例套接字: ") +
               server_.errorString());
  }
  return true;
}

bool SingleInstance::askRunningInstance() {
  // The first instance may still be starting: give it a few seconds to listen.
  const QDeadlineTimer deadline(5000);
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (socket.waitForConnected(500)) {
      socket.write(kShowRequest);
      socket.waitForBytesWritten(1000);
      socket.waitForDisconnected(1000);
      return true;
    }
    QThread::msleep(100);
  }
  return false;
}

}  // namespace tolvane
