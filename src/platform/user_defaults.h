#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace tolvane {

// A persistent key-value store ("user defaults"), one JSON document per suite under
// Paths::settingsDir().
//
// Values keep their kind: string, integer, double, Boolean, data (stored as {"$data": base64}),
// arrays and dictionaries, so that an absent value and a value of another kind can be told apart.
// All objects opened on one suite share one backing, so they see each other's writes at once.
// A change is made in memory and its save handed to one writer thread of the process, which writes
// the documents in the order their saves came, one write for all the saves of a document that came
// while it waited; the caller never waits on the disk. Each write replaces the file atomically
// (temporary file, fsync, rename); the file is private to the user (0600, its folder 0700). Neither
// the file nor the folder is followed when it is a symbolic link, and only a regular file is read:
// anything else is kept as it is, its values are the defaults and it is not written over this run.
// A file that does not parse (not JSON, nested too deeply) is copied aside before anything is
// written over it; when that copy fails, it is kept too. Temporary files of saves are named
// "<file>.tolvane-save-XXXXXX", a name no one else gives a file; those an earlier run left behind
// are removed when a suite is opened, nothing else. A save that fails keeps the values in memory,
// is logged once and reported once per run (setSaveFailureHandler). Thread-safe.
class UserDefaults {
 public:
  // The application's own defaults.
  static std::shared_ptr<UserDefaults> standard();
  // A named suite; nullptr when the name cannot be a suite (empty, a path, hidden).
  static std::shared_ptr<UserDefaults> suite(const QString& name);

  QString suiteName() const;
  QString filePath() const;

  bool contains(const QString& key) const;
  // The stored value as JSON, data included in its {"$data": ...} form.
  std::optional<nlohmann::json> value(const QString& key) const;
  // Typed reads: absent when the key is missing or holds another kind.
  std::optional<QString> string(const QString& key) const;
  std::optional<QByteArray> data(const QString& key) const;
  std::optional<bool> boolean(const QString& key) const;
  // An integer or a floating-point number.
  std::optional<double> number(const QString& key) const;
  // An integer, or a floating-point number truncated toward zero; absent beyond the 64-bit range.
  std::optional<qint64> integer(const QString& key) const;

  // Several values stored with one write of the file.
  using Entries = std::vector<std::pair<QString, nlohmann::json>>;
  void setValues(const Entries& entries);

  // A value made when it is needed: by the writer thread for the save, or by the first read. It
  // must be safe to call on any thread (own copies of what it encodes). Absent leaves the value
  // stored before in place.
  using Encoder = std::function<std::optional<nlohmann::json>()>;
  struct LaterValue {
    QString key;
    Encoder encode;
  };
  // Stores `entries` and `later` with one write of the file; the encoders run off the calling
  // thread unless a read asks for their value first.
  void setValues(const Entries& entries, std::vector<LaterValue> later);

  void setValue(const QString& key, const nlohmann::json& value);
  void setString(const QString& key, const QString& value);
  void setData(const QString& key, const QByteArray& value);
  void setBool(const QString& key, bool value);
  void setDouble(const QString& key, double value);
  void setInteger(const QString& key, qint64 value);
  void remove(const QString& key);

  // Told of the first failed save of the run (the settings folder and the reason), on the
  // thread that saved, with no store locked; a failure before any handler was set is told when one
  // is. Setting a handler starts the count afresh; nullptr stops the reports.
  using SaveFailureHandler = std::function<void(const QString& folder, const QString& reason)>;
  static void setSaveFailureHandler(SaveFailureHandler handler);

  // Waits until every save handed to the writer so far has been written (or has failed). For
  // the way out of the process, and for tests that read the files.
  static void flush();

  static nlohmann::json encodeData(const QByteArray& bytes);
  static std::optional<QByteArray> decodeData(const nlohmann::json& value);

  struct Backing;
  explicit UserDefaults(std::shared_ptr<Backing> backing);

 private:
  static std::shared_ptr<UserDefaults> open(const QString& name);
  // Hands the backing (its mutex held by `lock`) to the writer and unlocks.
  void commit(std::unique_lock<std::mutex>& lock);
  std::shared_ptr<Backing> backing_;
};

}  // namespace tolvane
