#include "platform/reply_deadline.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>

#include <chrono>
#include <thread>

#include "support/wait.h"

using namespace tolvane;
using namespace std::chrono_literals;

namespace {

// A reply is cut when its time is up, never before. A timer that rounds its end to a whole
// second within 5 % of its time would end a 2 s deadline started just after a whole second (of
// the monotonic clock, which Qt's timers and the steady clock read) that much early: the deadline
// starts there.
TEST(ReplyDeadlineTest, TheReplyIsCutNoEarlierThanItsTime) {
  QTcpServer silent;  // takes the connection, never answers
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  QNetworkAccessManager network;
  const auto sinceSecond = std::chrono::steady_clock::now().time_since_epoch() % 1s;
  std::this_thread::sleep_until(std::chrono::steady_clock::now() - sinceSecond + 1s + 50ms);

  const auto start = std::chrono::steady_clock::now();
  QNetworkReply* reply = network.get(
      QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()))));
  const ReplyDeadline deadline(reply, 2s);
  std::chrono::steady_clock::time_point end;
  QObject::connect(reply, &QNetworkReply::finished,
                   [&] { end = std::chrono::steady_clock::now(); });
  ASSERT_TRUE(test::waitUntil([&] { return reply->isFinished(); }));
  EXPECT_TRUE(deadline.timedOut());
  EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
  EXPECT_GE(end - start, 2s)
      << std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count() << " ms";
  reply->deleteLater();
}

}  // namespace
