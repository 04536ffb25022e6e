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
// the results. A call is never withdrawn once it asks the person: a way out of the process that
// cannot wait for it leaves it where it is.
class Keychain : public PlatformService<Keychain> {
 public:
  enum class Store { Current, Legacy };
  // How a call went: the keychain answered; the item or its keyring stayed locked (the person
  // declined to unlock it); the keychain answered with an error of its own (the keyring to save
  // into is not there, the person having declined to make one); or no keychain answered (it is
  // missing, or did not answer in time), and the call was made on what this process keeps in
  // memory meanwhile.
  enum class Reach { answered, locked, refused, unreachable };

  virtual ~Keychain() = default;
  // Adds an item; true when the keychain holds it. A secret no keychain answered for is kept in
  // this process's memory until one does (saveKeptSecrets), and gives false; `reach`, when
  // given, tells how the call went.
  virtual bool add(const QString& service, const QString& account, const QByteArray& secret,
                   Store store, Reach* reach = nullptr) = 0;
  // The secret of the first matching item; nothing when none matches, or when the item stayed
  // locked or no keychain answered (`reach` tells which, when given).
  virtual std::optional<QByteArray> find(const QString& service, const QString& account,
                                         Store store, Reach* reach = nullptr) = 0;
  // Deletes every matching item; a missing item is no error.
  virtual void remove(const QString& service, const QString& account, Store store) = 0;
  // Whether secrets added while no keychain answered are still kept in memory only.
  virtual bool keepsUnsavedSecrets() { return false; }
  // Offers what was kept in memory while no keychain answered to the keychain again, when it
  // answers now; asks no one (a keyring that is locked or not yet made is left as it is).
  virtual void saveKeptSecrets() {}
};

// Secrets kept in this process's memory only.
class MemoryKeychain : public Keychain {
 public:
  bool add(const QString& service, const QString& account, const QByteArray& secret, Store store,
           Reach* reach = nullptr) override;
  std::optional<QByteArray> find(const QString& service, const QString& account, Store store,
                                 Reach* reach = nullptr) override;
  void remove(const QString& service, const QString& account, Store store) override;

 private:
  using Key = std::tuple<QString, QString, Store>;
  std::mutex mutex_;
  std::map<Key, QByteArray> items_;
};

}  // namespace tolvane
