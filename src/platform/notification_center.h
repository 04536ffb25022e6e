#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

namespace tolvane {

struct Notification {
  QString name;
  QVariantMap userInfo;
};

// In-process notifications by name.
//
// Observers run on the main thread. A post made on the main thread calls the observers of its
// name synchronously, in registration order, before it returns; a post made on another thread is
// queued to the main thread, in posting order.
class NotificationCenter : public QObject {
  Q_OBJECT

 public:
  using Observer = std::function<void(const Notification&)>;
  using ObserverId = quint64;

  // The process-wide centre, living on the application's main thread.
  static NotificationCenter& defaultCenter();

  NotificationCenter();

  // Registers an observer of `name`. With a `context`, the observer is dropped once the context
  // object is destroyed (it holds the context weakly).
  ObserverId addObserver(const QString& name, QObject* context, Observer observer);
  void removeObserver(ObserverId id);

  void post(const QString& name, const QVariantMap& userInfo = {});

 private:
  struct Entry {
    ObserverId id;
    QString name;
    bool hasContext;
    QPointer<QObject> context;
    Observer observer;
    bool removed = false;
  };

  void deliver(const Notification& notification);

  std::vector<std::shared_ptr<Entry>> entries_;
  ObserverId nextId_ = 1;
};

}  // namespace tolvane
