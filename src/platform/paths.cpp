/*
 * Resolves the application's directories from the XDG base-directory variables, falling back below
 * the home directory, and locates the resources directory.
 */
#include "paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tolvane {
namespace {

QString fromEnvironment(const char* name, const QString& fallbackBelowHome) {
  const QString value = qEnvironmentVariable(name);
  // The base-directory rules ignore relative paths.
  if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
  // An unset, empty or relative variable falls back here; for example, XDG_CONFIG_HOME=config
  // gives the home path followed by /.config.
  return QDir::cleanPath(QDir::homePath() + "/" + fallbackBelowHome);
}

}  // namespace

QString Paths::applicationSupport() {
  return fromEnvironment("XDG_DATA_HOME", ".local/share");
}

QString Paths::configHome() {
  return fromEnvironment("XDG_CONFIG_HOME", ".config");
}

QString Paths::settingsDir() {
  return configHome() + "/tolvane";
}

QString Paths::autostartDir() {
  return configHome() + "/autostart";
}

QString Paths::resources() {
  // Order: the TOLVANE_RESOURCES_DIR override, then ../share/tolvane from the executable's
  // directory when it exists (/usr/bin/tolvane gives /usr/share/tolvane), then the build-time
  // path.
  const QString overridden = qEnvironmentVariable("TOLVANE_RESOURCES_DIR");
  if (!overridden.isEmpty()) return QDir::cleanPath(overridden);
  if (QCoreApplication::instance()) {
    const QString installed =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/tolvane");
    if (QFileInfo(installed).isDir()) return installed;
  }
  return QStringLiteral(TOLVANE_BUILD_RESOURCES_DIR);
}

}  // namespace tolvane
