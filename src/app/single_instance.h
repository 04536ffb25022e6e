#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace tolvane {

// One application per user and set of files. The first launch holds a lock and listens on a
// local socket; a later launch finds the lock taken, asks the first one to show itself and ends.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Claim {
    primary,    // this process is now the one instance, and listens
    secondary,  // another one runs, and has been asked to show itself
    refused,    // no folder that only this user can reach, or no lock can be made there
  };

  // The folder of the socket and the lock, reachable by this user alone: XDG_RUNTIME_DIR, else
  // "tolvane-<uid>" in the temporary folder, created 0700. Empty when neither is (logged).
  static QString privateFolder();
  // A folder (not a link to one) owned by this user that no one else may enter.
  static bool isPrivateFolder(const QString& path);

  // The socket of this user's application with these settings and data folders, in the private
  // folder; empty without one. The display plays no part: every display of the user shares the
  // same files.
  static QString defaultSocketPath();

  explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
  ~SingleInstance() override;

  Claim claim();

 signals:
  // Another launch asked this instance to show itself.
  void activationRequested();

 private:
  bool askRunningInstance();
  bool createLock();
  Claim listen();

  QString socketPath_;
  // The lock: a file made here (its descriptor), or one found in place and taken over.
  int lockFile_ = -1;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer server_;
};

}  // namespace tolvane
