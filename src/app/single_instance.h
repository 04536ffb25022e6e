#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace tolvane {

// One application per user, display and set of files. The first launch holds a lock and listens on
// a local socket; a later launch finds the lock taken, asks the first one to show itself and ends.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // The socket of this user's application on this display with these settings and data
  // folders, in the runtime folder.
  static QString defaultSocketPath();

  explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this process is now the one instance (and listens); false when another one runs,
  // which has then been asked to show itself.
  bool claim();

 signals:
  // Another launch asked this instance to show itself.
  void activationRequested();

 private:
  bool askRunningInstance();

  QString socketPath_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer server_;
};

}  // namespace tolvane
