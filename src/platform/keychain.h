#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform_service.h"

namespace tolvane {

// Generic-password items addressed by service and account.
//
// `Store::Current` is where the application keeps its secrets; `Store::Legacy` is an older place
// that is only read and cleaned, so that secrets left there can be moved. The two never share
// items. Calls are synchronous; failures are not reported to the caller beyond the results.
class Keychain : public PlatformService<Keychain> {
 public:
  enum class Store { Current, Legacy };

  virtual ~Keychain() = default;
  // Adds an item; false when it could not be stored.
  virtual bool add(const QString& service, const QString& account, const QByteArray& secret,
                   Store store) = 0;
  // The secret of the first matching item.
  virtual std::optional<QByteArray> find(const QString& service, const QString& account,
                                         Store store) = 0;
  // Deletes every matching item; a missing item is no error.
  virtual void remove(const QString& service, const QString& account, Store store) = 0;
};

// Secrets kept in this process's memory only.
class MemoryKeychain : public Keychain {
 public:
  bool add(const QString& service, const QString& account, const QByteArray& secret,
           Store store) override;
  std::optional<QByteArray> find(const QString& service, const QString& account,
                                 Store store) override;
  void remove(const QString& service, const QString& account, Store store) override;

 private:
  using Key = std::tuple<QString, QString, Store>;
  std::mutex mutex_;
  std::map<Key, QByteArray> items_;
};

}  // namespace tolvane
