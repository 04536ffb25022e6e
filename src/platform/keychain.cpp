// GLib's headers use "signals" as a name, which Qt defines as a keyword: include them first.
#include <libsecret/secret.h>

#include "keychain.h"

#include "log.h"

namespace tolvane {

bool MemoryKeychain::add(const QString& service, const QString& account, const QByteArray& secret,
                         Store store) {
  std::lock_guard lock(mutex_);
  items_[Key{service, account, store}] = secret;
  return true;
}

std::optional<QByteArray> MemoryKeychain::find(const QString& service, const QString& account,
                                               Store store) {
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
class SecretServiceKeychain : public Keychain {
 public:
  bool add(const QString& service, const QString& account, const QByteArray& secret,
           Store store) override {
    if (fallback_) return memory_.add(service, account, secret, store);
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    SecretValue* value = secret_value_new(secret.constData(), secret.size(), "text/plain");
    GError* error = nullptr;
    const QByteArray label = (service + " " + account).toUtf8();
    const gboolean stored = secret_password_store_binary_sync(
        schema(store), SECRET_COLLECTION_DEFAULT, label.constData(), value, nullptr, &error,
        "service", s.constData(), "account", a.constData(), nullptr);
    secret_value_unref(value);
    if (failed(error)) return memory_.add(service, account, secret, store);
    return stored;
  }

  std::optional<QByteArray> find(const QString& service, const QString& account,
                                 Store store) override {
    if (fallback_) return memory_.find(service, account, store);
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GError* error = nullptr;
    SecretValue* value =
        secret_password_lookup_binary_sync(schema(store), nullptr, &error, "service", s.constData(),
                                           "account", a.constData(), nullptr);
    if (failed(error)) return memory_.find(service, account, store);
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    QByteArray result(bytes, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return result;
  }

  void remove(const QString& service, const QString& account, Store store) override {
    if (fallback_) return memory_.remove(service, account, store);
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GError* error = nullptr;
    secret_password_clear_sync(schema(store), nullptr, &error, "service", s.constData(), "account",
                               a.constData(), nullptr);
    if (failed(error)) memory_.remove(service, account, store);
  }

 private:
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

  // Switches to the in-memory fallback on the first failure to reach the Secret Service.
  bool failed(GError* error) {
    if (!error) return false;
    Log::error(QStringLiteral("[Tolvane] ⚠️ "
                              "无法访问系统密钥环，登录信息仅保存在本次运行的内存中: %1")
                   .arg(QString::fromUtf8(error->message)));
    g_error_free(error);
    fallback_ = true;
    return true;
  }

  bool fallback_ = false;
  MemoryKeychain memory_;
};

}  // namespace

template <>
Keychain& PlatformService<Keychain>::systemInstance() {
  static SecretServiceKeychain* keychain = new SecretServiceKeychain;
  return *keychain;
}

}  // namespace tolvane
