#include "user_defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <map>
#include <mutex>

#include "log.h"
#include "paths.h"

namespace tolvane {

namespace {
constexpr const char* kDataMember = "$data";
constexpr const char* kStandardSuite = "cn.orvik.tolvane";
}  // namespace

struct UserDefaults::Backing {
  QString name;
  QString path;
  mutable std::mutex mutex;
  nlohmann::json document = nlohmann::json::object();
  bool reportedWriteFailure = false;

  void load() {
    QFile file(path);
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
      Log::error(QStringLiteral("[Tolvane] ⚠️ 无法读取设置文件 %1: %2")
                     .arg(path, file.errorString()));
      return;
    }
    const QByteArray bytes = file.readAll();
    auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (parsed.is_object()) {
      document = std::move(parsed);
      return;
    }
    // Keep what could not be read instead of overwriting it with the next write.
    const QString backup = path + ".unreadable";
    QFile::remove(backup);
    QFile::copy(path, backup);
    Log::error(
        QStringLiteral("[Tolvane] ⚠️ 设置文件无法解析，已备份到 %1").arg(backup));
  }

  // Called with the mutex held.
  void save() {
    const QByteArray bytes = QByteArray::fromStdString(
        document.dump(1, '\t', false, nlohmann::json::error_handler_t::replace));
    QString error;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
      error = QStringLiteral("cannot create the folder");
    } else {
      QSaveFile file(path);  // writes a temporary file, syncs it and renames it over the old one
      if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = file.errorString();
      }
    }
    if (error.isEmpty()) {
      reportedWriteFailure = false;
    } else if (!reportedWriteFailure) {
      reportedWriteFailure = true;
      Log::error(
          QStringLiteral("[Tolvane] ⚠️ 无法保存设置文件 %1: %2").arg(path, error));
    }
  }
};

UserDefaults::UserDefaults(std::shared_ptr<Backing> backing) : backing_(std::move(backing)) {}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  return open(QString::fromLatin1(kStandardSuite));
}

std::shared_ptr<UserDefaults> UserDefaults::suite(const QString& name) {
  if (name.isEmpty() || name.startsWith('.') || name.contains('/') || name.contains('\\') ||
      name.contains(QChar(0))) {
    return nullptr;
  }
  return open(name);
}

std::shared_ptr<UserDefaults> UserDefaults::open(const QString& name) {
  static std::mutex registryMutex;
  static std::map<QString, std::weak_ptr<Backing>> registry;

  const QString path = Paths::settingsDir() + "/" + name + ".json";
  std::lock_guard lock(registryMutex);
  std::shared_ptr<Backing> backing = registry[path].lock();
  if (!backing) {
    backing = std::make_shared<Backing>();
    backing->name = name;
    backing->path = path;
    backing->load();
    registry[path] = backing;
  }
  return std::make_shared<UserDefaults>(backing);
}

QString UserDefaults::suiteName() const {
  return backing_->name;
}
QString UserDefaults::filePath() const {
  return backing_->path;
}

bool UserDefaults::contains(const QString& key) const {
  return value(key).has_value();
}

std::optional<nlohmann::json> UserDefaults::value(const QString& key) const {
  std::lock_guard lock(backing_->mutex);
  const auto it = backing_->document.find(key.toStdString());
  if (it == backing_->document.end()) return std::nullopt;
  return *it;
}

std::optional<QString> UserDefaults::string(const QString& key) const {
  const auto v = value(key);
  if (!v || !v->is_string()) return std::nullopt;
  return QString::fromStdString(v->get<std::string>());
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const {
  const auto v = value(key);
  if (!v) return std::nullopt;
  return decodeData(*v);
}

std::optional<bool> UserDefaults::boolean(const QString& key) const {
  const auto v = value(key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<double> UserDefaults::number(const QString& key) const {
  const auto v = value(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<qint64> UserDefaults::integer(const QString& key) const {
  const auto v = value(key);
  if (!v || !v->is_number()) return std::nullopt;
  if (v->is_number_float()) return static_cast<qint64>(v->get<double>());
  if (v->is_number_unsigned()) return static_cast<qint64>(v->get<quint64>());
  return v->get<qint64>();
}

void UserDefaults::setValue(const QString& key, const nlohmann::json& value) {
  std::lock_guard lock(backing_->mutex);
  backing_->document[key.toStdString()] = value;
  backing_->save();
}

void UserDefaults::setString(const QString& key, const QString& value) {
  setValue(key, value.toStdString());
}

void UserDefaults::setData(const QString& key, const QByteArray& value) {
  setValue(key, encodeData(value));
}

void UserDefaults::setBool(const QString& key, bool value) {
  setValue(key, value);
}
void UserDefaults::setDouble(const QString& key, double value) {
  setValue(key, value);
}
void UserDefaults::setInteger(const QString& key, qint64 value) {
  setValue(key, value);
}

void UserDefaults::remove(const QString& key) {
  std::lock_guard lock(backing_->mutex);
  if (backing_->document.erase(key.toStdString()) > 0) backing_->save();
}

nlohmann::json UserDefaults::encodeData(const QByteArray& bytes) {
  return nlohmann::json{{kDataMember, bytes.toBase64().toStdString()}};
}

std::optional<QByteArray> UserDefaults::decodeData(const nlohmann::json& value) {
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  const auto it = value.find(kDataMember);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

}  // namespace tolvane
