// Plays a sound and returns from main while it still plays, after the milliseconds given as the
// argument, without ever running the application's loop (as a benchmark or a tool does).
#include <QCoreApplication>

#include <chrono>

#include "platform/system_sounds.h"
#include "support/wait.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  tolvane::SystemSounds::shared().play(QStringLiteral("Pop"));
  const int ms = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 0;
  tolvane::test::spinFor(std::chrono::milliseconds(ms));
  return 0;
}
