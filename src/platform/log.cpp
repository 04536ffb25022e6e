/*
 * Writes each event as one escaped line to syslog and, while echo is on, to stderr, then passes it
 * to every registered sink. All functions share one LogState guarded by its mutex. write copies
 * the sink map under the lock and calls the sinks after releasing it, so a sink can add or remove
 * sinks without deadlocking. After keepOnlyThisThread, lines from every other thread are dropped.
 */
#include "log.h"

#include <syslog.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "text.h"

namespace tolvane {
namespace {

struct LogState {
  std::mutex mutex;
  std::map<int, Log::Sink> sinks;
  int nextId = 1;
  bool echo = true;
  bool opened = false;
  std::optional<std::thread::id> onlyThread;
};

LogState& state() {
  static LogState* s = new LogState;  // outlives every static that may still log at exit
  return *s;
}

}  // namespace

void Log::write(const QString& text, Level level) {
  LogState& s = state();
  // Texts from outside (server messages, user names, dictated text) may hold line breaks; one
  // event stays one line.
  const QString line = escapingControlCharacters(text);
  const QByteArray utf8 = line.toUtf8();
  std::map<int, Sink> sinks;
  {
    std::lock_guard lock(s.mutex);
    if (s.onlyThread && *s.onlyThread != std::this_thread::get_id()) return;
    // syslog is opened on the first line written, under the lock, so openlog runs once.
    if (!s.opened) {
      openlog("tolvane", LOG_PID, LOG_USER);
      s.opened = true;
    }
    syslog(level == Level::Error ? LOG_ERR : LOG_NOTICE, "%s", utf8.constData());
    if (s.echo) {
      std::fprintf(stderr, "%s\n", utf8.constData());
      std::fflush(stderr);
    }
    sinks = s.sinks;
  }
  for (const auto& [id, sink] : sinks) sink(level, line);
}

int Log::addSink(Sink sink) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  // Ids start at 1 and are never reused, so a stale id given to removeSink erases nothing.
  const int id = s.nextId++;
  s.sinks.emplace(id, std::move(sink));
  return id;
}

void Log::removeSink(int id) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  s.sinks.erase(id);
}

void Log::setEchoToStderr(bool enabled) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  s.echo = enabled;
}

void Log::keepOnlyThisThread() {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  s.onlyThread = std::this_thread::get_id();
}

}  // namespace tolvane
