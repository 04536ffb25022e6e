#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QWidget>

namespace tolvane::test {

// Renders a widget as it stands to build/screenshots/<name>.png for review. False when the file
// could not be written.
inline bool saveScreenshot(QWidget& widget, const QString& name) {
  QDir().mkpath(QStringLiteral(TOLVANE_SCREENSHOTS_DIR));
  QCoreApplication::processEvents();
  return widget.grab().save(QStringLiteral(TOLVANE_SCREENSHOTS_DIR "/%1.png").arg(name));
}

}  // namespace tolvane::test
