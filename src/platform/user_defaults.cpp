#include "user_defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "json_value.h"
#include "log.h"
#include "paths.h"

namespace tolvane {

namespace {
constexpr const char* kDataMember = "$data";
constexpr const char* kStandardSuite = "cn.orvik.tolvane";
constexpr QFile::Permissions kPrivateFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions kPrivateFolder =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
}  // namespace

struct UserDefaults::Backing {
  QString name;
  QString path;
  mutable std::mutex mutex;
  nlohmann::json document = nlohmann::json::object();
  // False when the file could not be read and not be copied aside: it is kept as it is.
  bool writable = true;
  bool folderIsPrivate = false;
  bool reportedWriteFailure = false;

  void load() {
    makeFolderPrivate();
    QFile file(path);
    if (!file.exists()) return;
    file.setPermissions(kPrivateFile);
    if (!file.open(QIODevice::ReadOnly)) {
      keepUnreadable(QStringLiteral("[Tolvane] ⚠️ 无法读取设置文件 %1: %2")
                         .arg(path, file.errorString()));
      return;
    }
    const QByteArray bytes = file.readAll();
    if (!isJsonNestedDeeperThan(std::string_view(bytes.constData(), bytes.size()))) {
      auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
      if (parsed.is_object()) {
        document = std::move(parsed);
        return;
      }
    }
    keepUnreadable(QStringLiteral("[Tolvane] ⚠️ 设置文件无法解析"));
  }

  // Copies the file aside before the next write replaces it; when that fails, the file is not
  // written this run. `problem` starts the one log line.
  void keepUnreadable(const QString& problem) {
    const QString backup = path + ".unreadable";
    const QString copy = backup + ".new";
    QFile::remove(copy);
    QString error;
    QFile original(path);
    if (!original.copy(copy)) {
      error = original.errorString();
    } else if (!QFile::setPermissions(copy, kPrivateFile) ||
               ::rename(QFile::encodeName(copy).constData(),
                        QFile::encodeName(backup).constData()) != 0) {
      error = QString::fromLocal8Bit(std::strerror(errno));
      QFile::remove(copy);
    }
    if (error.isEmpty()) {
      Log::error(problem + QStringLiteral("，已备份到 %1").arg(backup));
    } else {
      writable = false;
      Log::error(
          problem +
          QStringLiteral("，无法备份到 %1（%2），本次运行不会写入该文件").arg(backup, error));
    }
  }

  void makeFolderPrivate() {
    const QString folder = QFileInfo(path).absolutePath();
    if (QFileInfo(folder).isDir()) folderIsPrivate = QFile::setPermissions(folder, kPrivateFolder);
  }

  // Called with the mutex held.
  void save() {
    QString error;
    if (!writable) {
      error = QStringLiteral("the unreadable file is kept");
    } else if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
      error = QStringLiteral("cannot create the folder");
    } else {
      if (!folderIsPrivate) makeFolderPrivate();
      const QByteArray bytes = QByteArray::fromStdString(
          document.dump(1, '\t', false, nlohmann::json::error_handler_t::replace));
      QSaveFile file(path);  // writes a temporary file, syncs it and renames it over the old one
      if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kPrivateFile) ||
          file.write(bytes) != bytes.size() || !file.commit()) {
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
  if (v->is_number_float()) {
    // Truncated toward zero, which cannot leave the range when both bounds are open.
    const double d = v->get<double>();
    if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
    return static_cast<qint64>(d);
  }
  return jsonInteger(*v);
}

void UserDefaults::setValue(const QString& key, const nlohmann::json& value) {
  std::lock_guard lock(backing_->mutex);
  backing_->document[key.toStdString()] = value;
  backing_->save();
}

void UserDefaults::setValues(const Entries& entries) {
  std::lock_guard lock(backing_->mutex);
  for (const auto& [key, value] : entries) backing_->document[key.toStdString()] = value;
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
