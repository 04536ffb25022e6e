#pragma once

#include <QString>

#include <nlohmann/json.hpp>
#include <optional>

#include "platform/user_defaults.h"

namespace tolvane {

// Keeps a stored value that could not be read from being lost to the next save.
//
// A store tells it, when loading, whether the value under its key was present but unreadable.
// Before the first save over such a value, `beforeSave` adds a copy of whatever is stored under
// the key, under the backup key, to the entries of that save (written together, in one write)
// and logs one line; later saves copy nothing.
class UnreadableValueBackup {
 public:
  // `description` names the value in the log line ("历史记录").
  UnreadableValueBackup(QString key, QString backupKey, QString description);

  const QString& key() const { return key_; }
  const QString& backupKey() const { return backupKey_; }

  // Called after each load: whether a value was stored under the key but could not be read.
  void noteLoaded(bool unreadable) { pending_ = unreadable; }
  bool isPending() const { return pending_; }
  void beforeSave(const UserDefaults& defaults, UserDefaults::Entries& save);

 private:
  QString key_;
  QString backupKey_;
  QString description_;
  bool pending_ = false;
};

}  // namespace tolvane
