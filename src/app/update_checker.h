#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "app/app_services.h"

namespace tolvane {

// Asks the service for the newest version and, when it is newer than the running one, offers the
// download in an alert. Main thread only.
class UpdateChecker : public QObject {
  Q_OBJECT

 public:
  // `services` must outlive the checker: its update request, alert runner and browser are used.
  explicit UpdateChecker(const AppServices& services, QObject* parent = nullptr);

  QCoro::Task<> check();
  void showUpdateAlert(const QString& current, const QString& latest, const QString& downloadUrl);

  // The running version, "0.0.0" when the build set none.
  static QString runningVersion();
  // Version texts: true when `candidate` is strictly greater than `current`.
  static bool isVersionNewer(const QString& candidate, const QString& current);
  // A version text the update alert may show: one line of at most kLongestVersionText UTF-16
  // units, without control or bidirectional formatting characters. Any other is logged and
  // offers no update.
  static constexpr qsizetype kLongestVersionText = 64;
  static bool isUsableVersionText(const QString& text);

 private:
  const AppServices& services_;
};

}  // namespace tolvane
