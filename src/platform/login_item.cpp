#include "login_item.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "paths.h"

namespace tolvane {

QString AutostartLoginItem::entryPath() {
  return Paths::autostartDir() + "/tolvane.desktop";
}

QString AutostartLoginItem::execValue(const QString& program) {
  // Inside a quoted argument ", `, $ and \ take a backslash; the entry's string rules then
  // double every backslash, and % is the field-code escape.
  QString quoted;
  for (const QChar c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted.replace('\\', QStringLiteral("\\\\"));
  quoted.replace('%', QStringLiteral("%%"));
  return '"' + quoted + '"';
}

bool AutostartLoginItem::registerApp(QString& errorDescription) {
  if (!QDir().mkpath(Paths::autostartDir())) {
    errorDescription = QStringLiteral("无法创建文件夹 %1").arg(Paths::autostartDir());
    return false;
  }
  const QString program = QCoreApplication::applicationFilePath();
  const QByteArray entry = QStringLiteral(
                               "[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=Tolvane\n"
                               "Exec=%1\n"
                               "Terminal=false\n"
                               "X-GNOME-Autostart-enabled=true\n")
                               .arg(execValue(program))
                               .toUtf8();
  QSaveFile file(entryPath());
  if (!file.open(QIODevice::WriteOnly) || file.write(entry) != entry.size() || !file.commit()) {
    errorDescription = file.errorString();
    return false;
  }
  return true;
}

bool AutostartLoginItem::unregisterApp(QString& errorDescription) {
  QFile file(entryPath());
  if (!file.exists() || file.remove()) return true;
  errorDescription = file.errorString();
  return false;
}

template <>
LoginItem& PlatformService<LoginItem>::systemInstance() {
  static AutostartLoginItem item;
  return item;
}

}  // namespace tolvane
