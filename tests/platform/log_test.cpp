/*
 * Tests that Log::write escapes text so that outside input cannot begin a new line. The escaped
 * line must appear both in the captured log and, echoed, on stderr.
 */
#include "platform/log.h"

#include <QFile>
#include <QTemporaryFile>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/log_capture.h"

using namespace tolvane;

namespace {

// Everything written to stderr while `write` runs.
QByteArray stderrOf(const std::function<void()>& write) {
  // The stderr file descriptor is pointed at a temporary file for the duration of write, then
  // restored.
  QTemporaryFile file;
  EXPECT_TRUE(file.open());
  // Flushing first keeps earlier buffered output out of the file, and flushing again below keeps
  // this output out of the real stderr.
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(file.handle(), STDERR_FILENO);
  Log::setEchoToStderr(true);
  write();
  // The echo setting goes back to what TOLVANE_TEST_VERBOSE calls for.
  Log::setEchoToStderr(qEnvironmentVariableIsSet("TOLVANE_TEST_VERBOSE"));
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  QFile written(file.fileName());
  EXPECT_TRUE(written.open(QIODevice::ReadOnly));
  return written.readAll();
}

TEST(LogTest, TextsFromOutsideCannotStartAnotherLine) {
  const struct {
    QString text;
    QString logged;
  } cases[] = {
      {QStringLiteral("张三\n[API] Logout error: forged"),
       QStringLiteral("张三\\n[API] Logout error: forged")},
      {QStringLiteral("a\r\nb\tc"), QStringLiteral("a\\r\\nb\\tc")},
      {QStringLiteral("nul\x01\x1b[31m\u0085end"),
       QStringLiteral("nul\\u0001\\u001b[31m\\u0085end")},
      {QStringLiteral("line\u2028para\u2029end"), QStringLiteral("line\\u2028para\\u2029end")},
      {QStringLiteral("plain 👋 \\n stays"), QStringLiteral("plain 👋 \\n stays")},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    const QByteArray echoed =
        stderrOf([&] { Log::write(QStringLiteral("[API] GetAccountInfo OK: user=") + c.text); });
    const QString expected = QStringLiteral("[API] GetAccountInfo OK: user=") + c.logged;
    EXPECT_EQ(log.lines(), QStringList{expected});
    // Exactly the escaped text plus one newline.
    EXPECT_EQ(echoed, expected.toUtf8() + "\n") << "one line on stderr";
  }
}

}  // namespace
