/*
 * Makes sure a stored value that failed to read gets one copy under a backup key before a save
 * overwrites it. The flag set by noteLoaded is consumed by the first beforeSave that follows.
 */
#include "stores/unreadable_value_backup.h"

#include "platform/log.h"

namespace tolvane {

UnreadableValueBackup::UnreadableValueBackup(QString key, QString backupKey, QString description)
    : key_(std::move(key)),
      backupKey_(std::move(backupKey)),
      description_(std::move(description)) {}

void UnreadableValueBackup::beforeSave(const UserDefaults& defaults, UserDefaults::Entries& save) {
  if (!pending_) return;
  // The flag is cleared before the read, so there is at most one backup per load even when nothing
  // is stored under the key.
  pending_ = false;
  const std::optional<nlohmann::json> stored = defaults.value(key_);
  if (!stored) return;
  // The backup is added to the same entries as the save, so it lands in the same write.
  save.emplace_back(backupKey_, *stored);
  Log::error(
      QStringLiteral(
          "[Tolvane] ⚠️ 已保存的%1无法读取，保存前已将原数据备份到 %2")
          .arg(description_, backupKey_));
}

}  // namespace tolvane
