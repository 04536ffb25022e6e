// Pastes the text given as the argument, as the application does, and runs the event loop until
// a termination signal ends it, the way the application ends (the loop returns, then a quick
// exit). Prints "pasting" once the paste has begun.
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "app/termination_signals.h"
#include "dictation/text_injector.h"

namespace {

int run(int argc, char** argv) {
  QApplication app(argc, argv);
  tolvane::TerminationSignals termination;
  QObject::connect(&termination, &tolvane::TerminationSignals::terminationRequested, &app,
                   &QCoreApplication::quit);
  QTimer::singleShot(0, [text = QString::fromLocal8Bit(argc > 1 ? argv[1] : "")] {
    tolvane::TextInjector::shared().pasteText(text);
    std::printf("pasting\n");
    std::fflush(stdout);
  });
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  const int status = run(argc, argv);
  std::fflush(nullptr);
  std::_Exit(status);
}
