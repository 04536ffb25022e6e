#include "login_item.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "paths.h"

namespace tolvane {

AutostartLoginItem::AutostartLoginItem(QString program) : program_(std::move(program)) {}

QString AutostartLoginItem::program() const {
  return program_.isEmpty() ? QCoreApplication::applicationFilePath() : program_;
}

QString AutostartLoginItem::entryPath() {
  return Paths::autostartDir() + "/tolvane.desktop";
}

std::optional<QString> AutostartLoginItem::execValue(const QString& program) {
  // A desktop entry has no form for control characters (a line break would start a line of its
  // own). A "%" would be written "%%", but GLib's launchers look for the program under that
  // spelling before they undo it, and skip an entry whose program they cannot find.
  for (const QChar c : program) {
    if (c.category() == QChar::Other_Control || c == '%') return std::nullopt;
  }
  // Inside a quoted argument ", `, $ and \ take a backslash; the entry's string rules then
  // double every backslash.
  QString quoted;
  for (const QChar c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted.replace('\\', QStringLiteral("\\\\"));
  return '"' + quoted + '"';
}

bool AutostartLoginItem::canRegister(QString& errorDescription) {
  if (execValue(program())) return true;
  errorDescription = QStringLiteral("程序路径含有无法写入自启动项的字符: %1").arg(program());
  return false;
}

bool AutostartLoginItem::registerApp(QString& errorDescription) {
  const std::optional<QString> exec = execValue(program());
  if (!exec) return canRegister(errorDescription);
  if (!QDir().mkpath(Paths::autostartDir())) {
    errorDescription = QStringLiteral("无法创建文件夹 %1").arg(Paths::autostartDir());
    return false;
  }
  const QByteArray entry = QStringLiteral(
                               "[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=Tolvane\n"
                               "Exec=%1\n"
                               "Terminal=false\n"
                               "X-GNOME-Autostart-enabled=true\n")
                               .arg(*exec)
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
  // The running executable, resolved on the thread that first asks (the application's own),
  // for the writes made on other threads.
  static AutostartLoginItem item(
      QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString());
  return item;
}

}  // namespace tolvane
