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
// items. Calls are synchronous and may wait for the person (a keyring that asks for its password
// first), so they never run on the main thread; failures are not reported to the caller beyond
// the results.
class Keychain : public PlatformService<Keychain> {
 public:
  enum class Store { Current, Legacy };

  virtual ~Keychain() = default;
  // Adds an item; false when it could not be stored.
  virtual bool add(const QString& service, const QString& account, const QByteArray& secret,
                   Store store) = 0;
  // The secret of the first matching item. An item that stays locked (the person declined to
  // unlock its keyring) gives nothing, and sets `locked` when given.
  virtual std::optional<QByteArray> find(const QString& service, const QString& account,
                                         Store store, bool* locked = nullptr) = 0;
  // Deletes every matching item; a missing item is no error.
  virtual void remove(const QString& service, const QString& account, Store store) = 0;
  // Ends every call that waits, now and from then on (a keyring's prompt on screen is withdrawn):
  // such calls fail at once. For the way out of the process.
  virtual void cancelWaits() {}
};

// Secrets kept in this process's memory only.
class MemoryKeychain : public Keychain {
 public:
  bool add(const QString& service, const QString& account, const QByteArray& secret,
           Store store) override;
  std::optional<QByteArray> find(const QString& service, const QString& account, Store store,
                                 bool* locked = nullptr) override;
  void remove(const QString& service, const QString& account, Store store) override;

 private:
  using Key = std::tuple<QString, QString, Store>;
  std::mutex mutex_;
  std::map<Key, QByteArray> items_;
};

}  // namespace tolvane
