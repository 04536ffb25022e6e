#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QPropertyAnimation>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <chrono>

#include "support/wait.h"

namespace tolvane::test {

// Renders a widget as it stands to build/screenshots/<name>.png for review, once a choice that
// fades in has settled (a moment at most). False when the file could not be written.
inline bool saveScreenshot(QWidget& widget, const QString& name) {
  QDir().mkpath(QStringLiteral(TOLVANE_SCREENSHOTS_DIR));
  waitUntil(
      [&] {
        const auto animations = widget.window()->findChildren<QPropertyAnimation*>();
        return std::none_of(animations.begin(), animations.end(), [](QPropertyAnimation* running) {
          return running->state() == QAbstractAnimation::Running;
        });
      },
      std::chrono::seconds(2));
  QCoreApplication::processEvents();
  return widget.grab().save(QStringLiteral(TOLVANE_SCREENSHOTS_DIR "/%1.png").arg(name));
}

}  // namespace tolvane::test
