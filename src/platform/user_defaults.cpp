#include "user_defaults.h"

#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "atomic_file_write.h"
#include "file_descriptor.h"
#include "json_value.h"
#include "log.h"
#include "paths.h"
#include "save_writer.h"

namespace tolvane {

namespace {
constexpr const char* kDataMember = "$data";
constexpr const char* kStandardSuite = "cn.orvik.tolvane";

// Who hears of a failed save: told once per run, on the saving thread.
struct SaveFailureReport {
  std::mutex mutex;
  UserDefaults::SaveFailureHandler handler;
  std::optional<std::pair<QString, QString>> pending;  // failed before anyone listened
  bool told = false;
};

SaveFailureReport& saveFailureReport() {
  static auto* report = new SaveFailureReport;
  return *report;
}

void reportSaveFailure(const QString& folder, const QString& reason) {
  SaveFailureReport& report = saveFailureReport();
  UserDefaults::SaveFailureHandler handler;
  {
    std::lock_guard lock(report.mutex);
    if (report.told) return;
    if (!report.handler) {
      if (!report.pending) report.pending.emplace(folder, reason);
      return;
    }
    report.told = true;
    handler = report.handler;
  }
  handler(folder, reason);
}

}  // namespace

// A value encoded once, by whichever thread needs it first.
struct LaterValueSlot {
  explicit LaterValueSlot(UserDefaults::Encoder encoder) : encode(std::move(encoder)) {}

  const std::optional<nlohmann::json>& get() {
    std::call_once(once, [this] {
      try {
        value = encode();
      } catch (const std::exception& error) {
        Log::error(QStringLiteral("[Tolvane] ⚠️ 无法编码设置值: %1").arg(error.what()));
      }
      encode = nullptr;
    });
    return value;
  }

  std::once_flag once;
  UserDefaults::Encoder encode;
  std::optional<nlohmann::json> value;
};

struct UserDefaults::Backing : PendingSave {
  QString name;
  QString path;
  mutable std::mutex mutex;
  nlohmann::json document = nlohmann::json::object();
  // False when the file is kept as it is: it could not be read (or is no regular file) and was not
  // copied aside.
  bool writable = true;
  QString keptBecause;
  // Values still to be encoded, over those of `document`; set and read with the mutex held.
  std::map<std::string, std::shared_ptr<LaterValueSlot>> later;
  // Handed to the writer and not yet taken up by it.
  bool queued = false;

  // Touched by the writer thread only (and by load() before the backing is shared).
  bool folderIsPrivate = false;
  bool reportedWriteFailure = false;

  QString folder() const { return QFileInfo(path).absolutePath(); }
  QByteArray fileName() const { return QFile::encodeName(QFileInfo(path).fileName()); }

  void load() {
    struct stat info {};
    if (::lstat(QFile::encodeName(folder()).constData(), &info) != 0) return;  // nothing stored
    // Something else in the folder's place holds no documents; a save reports it.
    if (!S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode)) return;
    QString error;
    const FileDescriptor dir = openFolder(folder(), false, error);
    if (!dir) {
      keep(QStringLiteral("设置文件夹: ") + error);
      return;
    }
    folderIsPrivate = ::fchmod(dir.get(), kPrivateFolder) == 0;
    removeLeftovers(dir.get());

    // Never blocks: a FIFO opens at once and is then refused as no regular file.
    const FileDescriptor file(::openat(dir.get(), fileName().constData(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
      if (errno != ENOENT) keep(openFailure(errno, dir.get(), fileName()));
      return;
    }
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      keep(QStringLiteral("不是普通文件"));
      return;
    }
    ::fchmod(file.get(), kPrivateFile);
    QByteArray bytes;
    if (!readAll(file.get(), bytes, error)) {
      keep(error);
      return;
    }
    if (!isJsonNestedDeeperThan(std::string_view(bytes.constData(), bytes.size()))) {
      auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
      if (parsed.is_object()) {
        document = std::move(parsed);
        return;
      }
    }
    copyAside(dir.get(), bytes);
  }

  // A file that cannot be read is kept as it is, and not written this run.
  void keep(const QString& reason) {
    writable = false;
    keptBecause = reason;
    Log::error(
        QStringLiteral(
            "[Tolvane] ⚠️ 无法读取设置文件 %1: %2，本次运行不会写入该文件")
            .arg(path, reason));
  }

  // Copies a document that does not parse aside before the next write replaces it; when that
  // fails, the file is kept.
  void copyAside(int dir, const QByteArray& bytes) {
    const QString problem = QStringLiteral("[Tolvane] ⚠️ 设置文件无法解析");
    const QString backup = path + ".unreadable";
    const QString error = writeAtomically(dir, fileName() + ".unreadable", bytes);
    if (error.isEmpty()) {
      Log::error(problem + QStringLiteral("，已备份到 %1").arg(backup));
    } else {
      writable = false;
      keptBecause = QStringLiteral("无法备份到 %1（%2）").arg(backup, error);
      Log::error(
          problem +
          QStringLiteral("，无法备份到 %1（%2），本次运行不会写入该文件").arg(backup, error));
    }
  }

  // Temporary files of saves (and copies aside) that never got renamed: a run that ended while
  // writing.
  void removeLeftovers(int dir) {
    const int listed = ::dup(dir);
    if (listed < 0) return;
    DIR* entries = ::fdopendir(listed);
    if (!entries) {
      ::close(listed);
      return;
    }
    const QByteArray document = fileName();
    std::vector<QByteArray> leftovers;
    while (const dirent* entry = ::readdir(entries)) {
      const QByteArray entryName(entry->d_name);
      for (const QByteArray& target : {document, document + ".unreadable"}) {
        if (isTemporaryOf(entryName, target)) leftovers.push_back(entryName);
      }
    }
    ::closedir(entries);
    for (const QByteArray& leftover : leftovers) ::unlinkat(dir, leftover.constData(), 0);
  }

  // A key's value, the one still to be encoded included; with the mutex held by `lock`, which
  // is unlocked while encoding.
  std::optional<nlohmann::json> valueOf(const std::string& key,
                                        std::unique_lock<std::mutex>& lock) {
    if (const auto slot = later.find(key); slot != later.end()) {
      const std::shared_ptr<LaterValueSlot> value = slot->second;
      lock.unlock();
      if (const auto& encoded = value->get()) return *encoded;
      lock.lock();
    }
    const auto it = document.find(key);
    if (it == document.end()) return std::nullopt;
    return *it;
  }

  // Sets a value, replacing one still to be encoded. With the mutex held.
  void set(const std::string& key, const nlohmann::json& value) {
    document[key] = value;
    later.erase(key);
  }

  // On the writer thread: writes what the document holds now, and reports a failure.
  void writeOut() override {
    if (const std::optional<QString> failure = write()) reportSaveFailure(folder(), *failure);
  }

  // On the writer thread: writes what the document holds now. The reason when this failure is
  // to be reported (the first of the run for this file).
  std::optional<QString> write() {
    nlohmann::json snapshot;
    std::vector<std::pair<std::string, std::shared_ptr<LaterValueSlot>>> encoded;
    {
      std::lock_guard lock(mutex);
      queued = false;
      snapshot = document;
      encoded.assign(later.begin(), later.end());
    }
    for (const auto& [key, value] : encoded) {
      if (const auto& made = value->get()) snapshot[key] = *made;
    }
    std::optional<QString> failure = save(snapshot);
    // The encoded values join the document, unless changed since: what they encoded is let go.
    std::lock_guard lock(mutex);
    for (const auto& [key, value] : encoded) {
      const auto it = later.find(key);
      if (it == later.end() || it->second != value) continue;
      // The snapshot holds the same value and is not needed any more.
      if (value->get()) document[key] = std::move(snapshot[key]);
      later.erase(it);
    }
    return failure;
  }

  std::optional<QString> save(const nlohmann::json& snapshot) {
    QString error;
    if (!writable) {
      error = QStringLiteral("设置文件被保留，不会被覆盖: ") + keptBecause;
    } else if (const FileDescriptor dir = openFolder(folder(), true, error)) {
      if (!folderIsPrivate) folderIsPrivate = ::fchmod(dir.get(), kPrivateFolder) == 0;
      struct stat info {};
      if (::fstatat(dir.get(), fileName().constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          !S_ISREG(info.st_mode)) {
        error = QStringLiteral("不是普通文件，不会被覆盖");
      } else {
        const std::string text =
            snapshot.dump(1, '\t', false, nlohmann::json::error_handler_t::replace);
        // Written from the text itself: a document may hold megabytes.
        error = writeAtomically(dir.get(), fileName(),
                                QByteArray::fromRawData(text.data(), qsizetype(text.size())));
      }
    }
    if (error.isEmpty() || reportedWriteFailure) return std::nullopt;
    reportedWriteFailure = true;
    Log::error(QStringLiteral("[Tolvane] ⚠️ 无法保存设置文件 %1: %2").arg(path, error));
    return error;
  }
};

void UserDefaults::setSaveFailureHandler(SaveFailureHandler handler) {
  SaveFailureReport& report = saveFailureReport();
  std::optional<std::pair<QString, QString>> pending;
  {
    std::lock_guard lock(report.mutex);
    report.handler = std::move(handler);
    report.told = false;
    if (!report.handler) {
      report.pending.reset();
      return;
    }
    pending = std::exchange(report.pending, std::nullopt);
    if (!pending) return;
    report.told = true;
    handler = report.handler;
  }
  handler(pending->first, pending->second);
}

void UserDefaults::flush() {
  SaveWriter::shared().flush();
}

void UserDefaults::commit(std::unique_lock<std::mutex>& lock) {
  if (!backing_->queued) {
    backing_->queued = true;
    SaveWriter::shared().enqueue(backing_);
  }
  lock.unlock();
}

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
  std::unique_lock lock(backing_->mutex);
  return backing_->valueOf(key.toStdString(), lock);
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
  std::unique_lock lock(backing_->mutex);
  backing_->set(key.toStdString(), value);
  commit(lock);
}

void UserDefaults::setValues(const Entries& entries) {
  setValues(entries, {});
}

void UserDefaults::setValues(const Entries& entries, std::vector<LaterValue> later) {
  std::unique_lock lock(backing_->mutex);
  for (const auto& [key, value] : entries) backing_->set(key.toStdString(), value);
  for (LaterValue& value : later) {
    backing_->later[value.key.toStdString()] =
        std::make_shared<LaterValueSlot>(std::move(value.encode));
  }
  commit(lock);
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
  std::unique_lock lock(backing_->mutex);
  const std::string name = key.toStdString();
  const bool wasLater = backing_->later.erase(name) > 0;
  if (backing_->document.erase(name) > 0 || wasLater) commit(lock);
}

nlohmann::json UserDefaults::encodeData(const QByteArray& bytes) {
  // Data may be megabytes: the encoded text is copied once, into the string the value keeps.
  const QByteArray encoded = bytes.toBase64();
  nlohmann::json value = nlohmann::json::object();
  value[kDataMember] = std::string(encoded.constData(), std::size_t(encoded.size()));
  return value;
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
