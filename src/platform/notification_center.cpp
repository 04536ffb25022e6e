/*
 * Keeps observers as shared entries in registration order and delivers each post on the centre's
 * thread: directly when posted there, otherwise queued through its event loop. Delivery first
 * snapshots the matching entries, so observers may add or remove observers while it runs; a
 * removed entry is flagged so the snapshot skips it. An observer whose context object has been
 * destroyed is removed only when a post of its name reaches it, not when the context dies.
 */
#include "notification_center.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace tolvane {

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never released: observers may still be removed during static destruction.
  static NotificationCenter* center = [] {
    auto* c = new NotificationCenter;
    // Moved to the application's thread when a QCoreApplication exists, so posts from other
    // threads queue there; without one it stays on the thread that first asked.
    if (auto* app = QCoreApplication::instance()) c->moveToThread(app->thread());
    return c;
  }();
  return *center;
}

NotificationCenter::NotificationCenter() = default;

NotificationCenter::ObserverId NotificationCenter::addObserver(const QString& name,
                                                               QObject* context,
                                                               Observer observer) {
  Q_ASSERT(QThread::currentThread() == thread());
  auto entry = std::make_shared<Entry>(
      Entry{nextId_++, name, context != nullptr, QPointer<QObject>(context), std::move(observer)});
  entries_.push_back(entry);
  return entry->id;
}

void NotificationCenter::removeObserver(ObserverId id) {
  Q_ASSERT(QThread::currentThread() == thread());
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [id](const auto& entry) { return entry->id == id; });
  if (it == entries_.end()) return;
  (*it)->removed = true;  // a delivery under way skips it
  entries_.erase(it);
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo) {
  Notification notification{name, userInfo};
  if (QThread::currentThread() == thread()) {
    deliver(notification);
  } else {
    QMetaObject::invokeMethod(
        this, [this, notification = std::move(notification)] { deliver(notification); },
        Qt::QueuedConnection);
  }
}

void NotificationCenter::deliver(const Notification& notification) {
  // Observers added while delivering wait for the next post; removed ones are skipped.
  std::vector<std::shared_ptr<Entry>> targets;
  for (const auto& entry : entries_) {
    if (entry->name == notification.name) targets.push_back(entry);
  }
  for (const auto& entry : targets) {
    if (entry->removed) continue;
    if (entry->hasContext && entry->context.isNull()) {
      removeObserver(entry->id);
      continue;
    }
    entry->observer(notification);
  }
}

}  // namespace tolvane
