/*
 * Keeps one process-wide settings-window shower in a function-local static. Opening a section runs
 * the shower first, then posts the request to open the section.
 */
#include "ui/main/settings_opener.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/notification_center.h"
#include "settings/notifications.h"

namespace tolvane::ui {
namespace {

std::function<void()>& shower() {
  static std::function<void()> instance;
  return instance;
}

}  // namespace

void setSettingsWindowShower(std::function<void()> function) {
  shower() = std::move(function);
}

void openSettingsSection(const QString& section) {
  if (shower()) shower()();
  // Queued on the application object, so the notification goes out on a later event-loop turn than
  // the shower call.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [section] {
        NotificationCenter::defaultCenter().post(Notifications::openSettingsSection,
                                                 {{Notifications::Key::section, section}});
      },
      Qt::QueuedConnection);
}

}  // namespace tolvane::ui
