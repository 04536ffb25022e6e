// GLib's headers use "signals" as a name, which Qt defines as a keyword: include them first.
#include <libsecret/secret.h>

#include "keychain.h"

#include <atomic>

#include "log.h"

namespace tolvane {

bool MemoryKeychain::add(const QString& service, const QString& account, const QByteArray& secret,
                         Store store) {
  std::lock_guard lock(mutex_);
  items_[Key{service, account, store}] = secret;
  return true;
}

std::optional<QByteArray> MemoryKeychain::find(const QString& service, const QString& account,
                                               Store store, bool* /*locked*/) {
  std::lock_guard lock(mutex_);
  const auto it = items_.find(Key{service, account, store});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void MemoryKeychain::remove(const QString& service, const QString& account, Store store) {
  std::lock_guard lock(mutex_);
  items_.erase(Key{service, account, store});
}

namespace {

// The desktop Secret Service through libsecret. Current items use the application's own schema;
// legacy items are those of the generic schema with the same attributes. When no Secret Service
// answers, the secrets of this run are kept in memory (never in a file) and that is logged once.
// A locked keyring is asked to unlock, which may put a prompt on screen and wait for the person.
class SecretServiceKeychain : public Keychain {
 public:
  SecretServiceKeychain() : cancellable_(g_cancellable_new()) {}

  bool add(const QString& service, const QString& account, const QByteArray& secret,
           Store store) override {
    if (fallback_) return memory_.add(service, account, secret, store);
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    SecretValue* value = secret_value_new(secret.constData(), secret.size(), "text/plain");
    GError* error = nullptr;
    const QByteArray label = (service + " " + account).toUtf8();
    const gboolean stored = secret_password_store_binary_sync(
        schema(store), SECRET_COLLECTION_DEFAULT, label.constData(), value, cancellable_, &error,
        "service", s.constData(), "account", a.constData(), nullptr);
    secret_value_unref(value);
    switch (outcome(error)) {
      case Outcome::answered:
        return stored;
      case Outcome::cancelled:
        return false;
      case Outcome::unreachable:
        return memory_.add(service, account, secret, store);
    }
    return false;
  }

  std::optional<QByteArray> find(const QString& service, const QString& account, Store store,
                                 bool* locked) override {
    if (fallback_) return memory_.find(service, account, store);
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GHashTable* attributes = secret_attributes_build(schema(store), "service", s.constData(),
                                                     "account", a.constData(), nullptr);
    GError* error = nullptr;
    // A search, not a plain lookup: it tells an item left locked from one that is not there.
    GList* items = secret_service_search_sync(
        nullptr, schema(store), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        cancellable_, &error);
    g_hash_table_unref(attributes);
    switch (outcome(error)) {
      case Outcome::answered:
        break;
      case Outcome::cancelled:
        return std::nullopt;
      case Outcome::unreachable:
        return memory_.find(service, account, store);
    }
    std::optional<QByteArray> result;
    if (items) {
      SecretItem* item = SECRET_ITEM(items->data);
      if (SecretValue* value = secret_item_get_secret(item)) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        result = QByteArray(bytes, static_cast<qsizetype>(length));
        secret_value_unref(value);
      } else if (secret_item_get_locked(item) && locked) {
        *locked = true;
      }
    }
    g_list_free_full(items, g_object_unref);
    return result;
  }

  void remove(const QString& service, const QString& account, Store store) override {
    if (fallback_) return memory_.remove(service, account, store);
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GError* error = nullptr;
    secret_password_clear_sync(schema(store), cancellable_, &error, "service", s.constData(),
                               "account", a.constData(), nullptr);
    if (outcome(error) == Outcome::unreachable) memory_.remove(service, account, store);
  }

  void cancelWaits() override { g_cancellable_cancel(cancellable_); }

 private:
  enum class Outcome { answered, cancelled, unreachable };

  static const SecretSchema* schema(Store store) {
    static const SecretSchema current = {"cn.orvik.tolvane.Secret",
                                         SECRET_SCHEMA_NONE,
                                         {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                         0,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};
    static const SecretSchema legacy = {"org.freedesktop.Secret.Generic",
                                        SECRET_SCHEMA_NONE,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return store == Store::Current ? &current : &legacy;
  }

  // A call withdrawn by cancelWaits() fails quietly. Any other failure to reach the Secret Service
  // switches to the in-memory fallback, the first time with a line in the log.
  Outcome outcome(GError* error) {
    if (!error) return Outcome::answered;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return Outcome::cancelled;
    }
    Log::error(QStringLiteral("[Tolvane] ⚠️ "
                              "无法访问系统密钥环，登录信息仅保存在本次运行的内存中: %1")
                   .arg(QString::fromUtf8(error->message)));
    g_error_free(error);
    fallback_ = true;
    return Outcome::unreachable;
  }

  GCancellable* cancellable_;  // lives as long as the process
  std::atomic<bool> fallback_{false};
  MemoryKeychain memory_;
};

}  // namespace

template <>
Keychain& PlatformService<Keychain>::systemInstance() {
  static SecretServiceKeychain* keychain = new SecretServiceKeychain;
  return *keychain;
}

}  // namespace tolvane
