/*
 * Registers a log sink for the object's lifetime that appends each line to a mutex-guarded list;
 * readers take a copy under the lock.
 */
#include "log_capture.h"

#include "platform/log.h"

namespace tolvane::test {

LogCapture::LogCapture() {
  sink_ = Log::addSink([this](Log::Level, const QString& line) {
    std::lock_guard lock(mutex_);
    lines_.append(line);
  });
}

LogCapture::~LogCapture() {
  Log::removeSink(sink_);
}

QStringList LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

QStringList LogCapture::linesStartingWith(const QString& prefix) const {
  QStringList result;
  // Filters a copy, so the lock is not held while matching.
  for (const QString& line : lines()) {
    if (line.startsWith(prefix)) result.append(line);
  }
  return result;
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace tolvane::test
