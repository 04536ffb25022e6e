#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace tolvane {

// Turns SIGTERM, SIGINT and SIGHUP into an orderly quit on the main thread, so that the end of
// a session or a Ctrl+C in a terminal still unregisters the hotkey. A signal the process was
// started with ignored (by nohup, say) stays ignored.
class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  // Catches the signals from here on, before anything else of the process exists: until an
  // object of this class exists they are only noted. Called once, first thing in main().
  static void catchFromNowOn();
  // One of the signals came (whether or not terminationRequested has been emitted yet).
  static bool requested();

  // Emits terminationRequested on the main loop for a signal that came before or comes later.
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;

 signals:
  void terminationRequested();

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tolvane
