// GLib's headers use "signals" as a name, which Qt defines as a keyword: include them first.
#include <libsecret/secret.h>

#include "keychain.h"

#include <atomic>
#include <map>
#include <mutex>
#include <tuple>

#include "log.h"

namespace tolvane {

bool MemoryKeychain::add(const QString& service, const QString& account, const QByteArray& secret,
                         Store store, Reach* reach) {
  if (reach) *reach = Reach::answered;
  std::lock_guard lock(mutex_);
  items_[Key{service, account, store}] = secret;
  return true;
}

std::optional<QByteArray> MemoryKeychain::find(const QString& service, const QString& account,
                                               Store store, Reach* reach) {
  if (reach) *reach = Reach::answered;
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

// The desktop Secret Service through libsecret, every call on its one shared service object.
// Current items use the application's own schema; legacy items are those of the generic schema
// with the same attributes.
//
// A locked keyring is asked to unlock, which may put a prompt on screen and wait for the person.
// No call is ever cancelled: a keyring told to withdraw an unlock under way may end itself, and
// with it every secret of the person's session. A keyring to save into that is not there is
// offered to be made (libsecret asks the person for its password); one the person declined to
// make or to unlock is said as such. Every call asks the Secret Service; while none
// answers (there is none, or it does not answer in time), the secrets of this run are kept in
// memory (never in a file) and the log says so, once each time it stops answering. The first call
// it answers again uses it again, and saveKeptSecrets() hands it what was kept meanwhile.
class SecretServiceKeychain : public Keychain {
 public:
  bool add(const QString& service, const QString& account, const QByteArray& secret, Store store,
           Reach* reach = nullptr) override {
    GError* error = nullptr;
    gboolean stored = false;
    if (SecretService* secretService = connect(&error)) {
      SecretValue* value = secret_value_new(secret.constData(), secret.size(), "text/plain");
      GHashTable* attributes = attributesOf(service, account, store);
      const QByteArray label = (service + " " + account).toUtf8();
      stored = secret_service_store_sync(secretService, schema(store), attributes,
                                         SECRET_COLLECTION_DEFAULT, label.constData(), value,
                                         nullptr, &error);
      g_hash_table_unref(attributes);
      secret_value_unref(value);
      g_object_unref(secretService);
    }
    const Key key{service, account, store};
    const Reach how = reachOf(error, Call::store);
    if (reach) *reach = how;
    if (how == Reach::unreachable) {
      keep(key, secret);
      return false;
    }
    forget(key);
    return stored;
  }

  std::optional<QByteArray> find(const QString& service, const QString& account, Store store,
                                 Reach* reach) override {
    GError* error = nullptr;
    GList* items = nullptr;
    if (SecretService* secretService = connect(&error)) {
      GHashTable* attributes = attributesOf(service, account, store);
      // A search, not a plain lookup: it tells an item left locked from one that is not there.
      items = secret_service_search_sync(
          secretService, schema(store), attributes,
          static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
          nullptr, &error);
      g_hash_table_unref(attributes);
      g_object_unref(secretService);
    }
    Reach how = reachOf(error, Call::search);
    std::optional<QByteArray> result;
    if (items) {
      SecretItem* item = SECRET_ITEM(items->data);
      if (SecretValue* value = secret_item_get_secret(item)) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        result = QByteArray(bytes, static_cast<qsizetype>(length));
        secret_value_unref(value);
      } else if (secret_item_get_locked(item)) {
        how = Reach::locked;
      }
    }
    g_list_free_full(items, g_object_unref);
    if (reach) *reach = how;
    // What a call the Secret Service did not answer left here is newer than what it holds.
    std::lock_guard lock(mutex_);
    if (const auto it = kept_.find(Key{service, account, store}); it != kept_.end()) {
      return it->second;
    }
    return result;
  }

  void remove(const QString& service, const QString& account, Store store) override {
    GError* error = nullptr;
    if (SecretService* secretService = connect(&error)) {
      GHashTable* attributes = attributesOf(service, account, store);
      secret_service_clear_sync(secretService, schema(store), attributes, nullptr, &error);
      g_hash_table_unref(attributes);
      g_object_unref(secretService);
    }
    const Key key{service, account, store};
    if (reachOf(error, Call::clear) == Reach::unreachable) {
      keep(key, std::nullopt);
    } else {
      forget(key);
    }
  }

  bool keepsUnsavedSecrets() override {
    std::lock_guard lock(mutex_);
    for (const auto& [key, secret] : kept_) {
      if (secret) return true;
    }
    return false;
  }

  void saveKeptSecrets() override {
    decltype(kept_) kept;
    {
      std::lock_guard lock(mutex_);
      kept = kept_;
    }
    if (kept.empty() || !defaultKeyringOpen()) return;
    for (const auto& [key, secret] : kept) {
      const auto& [service, account, store] = key;
      if (secret) {
        add(service, account, *secret, store);
      } else {
        remove(service, account, store);
      }
    }
  }

 private:
  using Key = std::tuple<QString, QString, Store>;

  // The process's shared service object (a new reference), with its session for secrets open.
  static SecretService* connect(GError** error) {
    return secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error);
  }

  static GHashTable* attributesOf(const QString& service, const QString& account, Store store) {
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    return secret_attributes_build(schema(store), "service", s.constData(), "account",
                                   a.constData(), nullptr);
  }

  // Whether the keyring that items go to is there and unlocked; asks no one.
  bool defaultKeyringOpen() {
    GError* error = nullptr;
    SecretCollection* collection = nullptr;
    if (SecretService* secretService = connect(&error)) {
      collection = secret_collection_for_alias_sync(secretService, SECRET_COLLECTION_DEFAULT,
                                                    SECRET_COLLECTION_NONE, nullptr, &error);
      g_object_unref(secretService);
    }
    if (reachOf(error, Call::search) != Reach::answered) return false;
    const bool open = collection && !secret_collection_get_locked(collection);
    if (collection) g_object_unref(collection);
    return open;
  }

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

  enum class Call { store, search, clear };

  // Whether a failed call was answered by the Secret Service: with an error of its own, or with
  // one its D-Bus connection gives for a call it cannot take (an object or a method that is not
  // there, as the keyring of the default alias before it is made). The bus's errors (no such
  // service, no reply in time) and this process's (no bus) are not answers.
  static bool answeredWith(const GError* error) {
    if (error->domain == SECRET_ERROR) return true;
    if (error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
      case G_DBUS_ERROR_UNKNOWN_METHOD:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_INTERFACE:
      case G_DBUS_ERROR_UNKNOWN_PROPERTY:
      case G_DBUS_ERROR_PROPERTY_READ_ONLY:
      case G_DBUS_ERROR_INVALID_ARGS:
      case G_DBUS_ERROR_INVALID_SIGNATURE:
      case G_DBUS_ERROR_NOT_SUPPORTED:
        return true;
      default:
        return false;
    }
  }

  // How the Secret Service took a call that ended with `error` (freed here), said in the log: a
  // keyring left locked (the person declined to unlock it); for a save, no keyring to save into
  // (libsecret, finding none, asked the person to make it, and it was not made); another answer
  // it gave with an error; or no answer at all (there is no Secret Service, or it did not answer
  // in time), logged the first time since it last answered.
  Reach reachOf(GError* error, Call call) {
    Reach reach = Reach::answered;
    if (!error) {
    } else if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
      // A search's locked item is said by the one who asked for it.
      reach = Reach::locked;
      if (call == Call::store) {
        Log::error(
            QStringLiteral("[Tolvane] ⚠️ "
                           "系统密钥环已锁定，登录信息未能保存到密钥环"));
      }
    } else if (answeredWith(error)) {
      reach = Reach::refused;
      // What libsecret takes for a default keyring that is not there.
      const bool noKeyring = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
      if (call == Call::store && noKeyring) {
        Log::error(
            QStringLiteral("[Tolvane] ⚠️ "
                           "系统密钥环未创建（创建已取消），登录信息未能保存到密钥环"));
      } else {
        Log::error(QStringLiteral("[Tolvane] ⚠️ 系统密钥环未能完成请求: %1")
                       .arg(QString::fromUtf8(error->message)));
      }
    } else {
      reach = Reach::unreachable;
      if (answering_.exchange(false)) {
        Log::error(QStringLiteral("[Tolvane] ⚠️ "
                                  "无法访问系统密钥环，登录信息仅保存在本次运行的内存中: %1")
                       .arg(QString::fromUtf8(error->message)));
      }
    }
    if (error) g_error_free(error);
    if (reach != Reach::unreachable) answering_ = true;
    return reach;
  }

  // The last word on an item while the Secret Service did not answer: its secret, or nothing
  // when it was removed.
  void keep(const Key& key, const std::optional<QByteArray>& secret) {
    std::lock_guard lock(mutex_);
    kept_[key] = secret;
  }
  void forget(const Key& key) {
    std::lock_guard lock(mutex_);
    kept_.erase(key);
  }

  std::atomic<bool> answering_{true};
  std::mutex mutex_;
  std::map<Key, std::optional<QByteArray>> kept_;
};

}  // namespace

template <>
Keychain& PlatformService<Keychain>::systemInstance() {
  static SecretServiceKeychain* keychain = new SecretServiceKeychain;
  return *keychain;
}

}  // namespace tolvane
