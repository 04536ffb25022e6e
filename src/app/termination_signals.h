#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace tolvane {

// Turns SIGTERM, SIGINT and SIGHUP into an orderly quit on the main thread, so that the end of
// a session or a Ctrl+C in a terminal still unregisters the hotkey.
class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;

 signals:
  void terminationRequested();

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tolvane
