#pragma once

#include <QString>
#include <QStringList>

#include <mutex>

namespace tolvane::test {

// Collects every log line written while it exists.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();

  QStringList lines() const;
  // Lines that start with `prefix`.
  QStringList linesStartingWith(const QString& prefix) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  QStringList lines_;
  int sink_;
};

}  // namespace tolvane::test
