#include <QApplication>
#include <QTimer>

#include "app/app_delegate.h"
#include "app/single_instance.h"

using namespace tolvane;

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tolvane"));
  QApplication::setApplicationVersion(QStringLiteral(TOLVANE_VERSION));
  QApplication::setQuitOnLastWindowClosed(false);  // the status item keeps the application

  // A second launch brings the first one's window back and ends here.
  SingleInstance instance;
  if (!instance.claim()) return 0;

  // Lives until exit.
  auto* delegate = new AppDelegate(AppServices::system(), &app);
  AppDelegate::setShared(delegate);
  QObject::connect(&instance, &SingleInstance::activationRequested, delegate, &AppDelegate::reopen);
  QObject::connect(&app, &QCoreApplication::aboutToQuit, delegate,
                   [delegate] { delegate->applicationWillTerminate(); });
  // Start-up runs once the event loop turns, as after the launch has finished.
  QTimer::singleShot(0, delegate, [delegate] { delegate->applicationDidFinishLaunching(); });
  return app.exec();
}
