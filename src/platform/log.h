#pragma once

#include <QString>

#include <functional>

namespace tolvane {

// One line per event to syslog(3) and stderr. Lines carry their own tags ("[ASR] ...").
// Control characters in a line are written as escapes ("\n"), so no text can start another line.
class Log {
 public:
  enum class Level { Default, Error };
  using Sink = std::function<void(Level, const QString&)>;

  static void write(const QString& line, Level level = Level::Default);
  static void error(const QString& line) { write(line, Level::Error); }

  // Extra receivers of every line (tests capture lines through these). Thread-safe.
  static int addSink(Sink sink);
  static void removeSink(int id);

  // Turns the stderr copy off or on (on by default).
  static void setEchoToStderr(bool enabled);

  // The process is ending: from here on only the calling thread's lines are written, so that
  // no line of another thread (a model still loading, say) follows the farewell.
  static void keepOnlyThisThread();
};

}  // namespace tolvane
