/*
 * Tests update checking at two levels: a table drives UpdateChecker::isVersionNewer alone, and the
 * rest run AppDelegate::checkForUpdates through the recording fixture. Those tests script the
 * service's answer with updateAnswer and the clicked button with alertAnswer. Each check then
 * reads the alerts shown and the trace, where an opened address appears as "open …" and a warning
 * as a "[Tolvane]" line. Together they require an alert only for a complete, newer, short
 * single-line version, and an opened address only when it is a web address.
 */
#include <QLabel>

#include "app/update_checker.h"
#include "app_fixture.h"

using namespace tolvane;
using namespace tolvane::test;
using namespace std::chrono_literals;

namespace {

TEST(VersionTest, ComparesNumbersPieceByPiece) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  // Pieces compare as numbers, not text: 1.10.0 beats 1.9.3 because 10 > 9, and 1.2 equals 1.2.0,
  // so a missing piece ranks like zero. 1.2.1 beats 1.2 by its extra non-zero piece.
  const Case cases[] = {
      {"1.10.0", "1.9.3", true},
      {"1.2", "1.2.0", false},
      {"1.2.1", "1.2", true},
      {"1.2.3", "1.2.3", false},
      {"2.0-beta", "1.9", true},
      {"r2.0", "1.0", false},
      {"1..2", "1.1", true},
      {"1.2a.3", "1.3", false},
      {"1.2a.3", "1.2", true},
      {"0.9", "1.0", false},
      {"+2", "1", true},
      {"-1", "0", false},
      {"99999999999999999999", "1", false},  // beyond 64 bits: dropped, so 0
      {"", "0.0.0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpdateChecker::isVersionNewer(c.candidate, c.current), c.newer)
        << c.candidate << " vs " << c.current;
  }
}

class UpdateCheckTest : public AppTest {
 protected:
  UpdateCheckTest() { QCoreApplication::setApplicationVersion("1.9.3"); }
  ~UpdateCheckTest() override { QCoreApplication::setApplicationVersion(QString()); }

  // One whole check: the service was asked and the check has finished, alert included.
  void check() {
    // A fresh delegate per call keeps checks independent. Counting checkUpdate before and after
    // proves exactly one request was made, and a failed ASSERT here ends only this helper, not the
    // test.
    AppDelegate delegate(services());
    const qsizetype asked = trace.count("checkUpdate");
    auto task = delegate.checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return task.isReady(); }, 10s)) << "the check never finished";
    EXPECT_EQ(trace.count("checkUpdate"), asked + 1) << "the service was not asked";
  }
};

TEST_F(UpdateCheckTest, ANewerVersionIsOfferedAndOpenedInTheBrowser) {
  updateAnswer = CheckUpdateResponse{"1.10.0", "https://example.com/get?v=1.10.0"};
  alertAnswer = "前往下载";
  screenshotName = "update_alert";
  check();
  EXPECT_EQ(alerts, QStringList{"发现新版本|当前版本: 1.9.3\n最新版本: 1.10.0\n\n是否前往下载？"});
  EXPECT_EQ(trace.last(), "open https://example.com/get?v=1.10.0");
}

TEST_F(UpdateCheckTest, LaterOpensNothing) {
  updateAnswer = CheckUpdateResponse{"2.0", "https://example.com/"};
  alertAnswer = "稍后再说";
  check();
  EXPECT_EQ(alerts.size(), 1);
  // Since log lines share the trace, choosing "later" must neither open an address nor log
  // anything.
  EXPECT_EQ(trace, QStringList{"checkUpdate"});
}

TEST_F(UpdateCheckTest, OnlyWebAddressesAreOpened) {
  alertAnswer = "前往下载";
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share",
                              "/usr/bin/xterm", "http://[::1"}) {
    trace.clear();
    updateAnswer = CheckUpdateResponse{"2.0", QString::fromLatin1(address)};
    check();
    for (const QString& line : trace) EXPECT_FALSE(line.startsWith("open ")) << address;
  }
  // An upper-case scheme still counts as a web address; the opened URL prints it in lower case.
  updateAnswer = CheckUpdateResponse{"2.0", "HTTP://example.com/a"};
  check();
  EXPECT_EQ(trace.last(), "open http://example.com/a");
}

TEST_F(UpdateCheckTest, NoAlertWithoutANewerCompleteAnswer) {
  const std::optional<CheckUpdateResponse> answers[] = {
      std::nullopt,
      CheckUpdateResponse{"1.9.3", "https://example.com/"},
      CheckUpdateResponse{"1.9.3.0", "https://example.com/"},
      CheckUpdateResponse{"2.0", ""},
      CheckUpdateResponse{"2.0", std::nullopt},
      CheckUpdateResponse{std::nullopt, "https://example.com/"},
      CheckUpdateResponse{"", "https://example.com/"},
  };
  for (const auto& answer : answers) {
    updateAnswer = answer;
    check();
  }
  EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
}

TEST_F(UpdateCheckTest, OnlyAShortSingleLineVersionIsOffered) {
  // Exactly kLongestVersionText characters long, so longest + "0" is the first length refused.
  const QString longest = "2." + QString(UpdateChecker::kLongestVersionText - 2, '0');
  const QString unusable[] = {
      "9.0" + QString(1024 * 1024, '1'),
      longest + "0",
      QStringLiteral("9.0\n官方通知：请在打开的页面重新输入密码"),
      QStringLiteral("9.0\r"),
      QStringLiteral("9.0\u2028说明"),
      QStringLiteral("9.0\u202Egnp.exe"),
      QStringLiteral("\u2067"
                     "9.0\u2069"),
      QStringLiteral("9.0\u200F"),
      QString::fromLatin1("9.0\0", 4),
      QStringLiteral("9.0\u0085"),
  };
  for (const QString& version : unusable) {
    trace.clear();
    updateAnswer = CheckUpdateResponse{version, "https://example.com/"};
    check();
    EXPECT_TRUE(alerts.isEmpty()) << version.left(80).toStdString();
    // The trace holds checkUpdate and then one warning line, which stays under 200 characters even
    // for the megabyte-long version.
    ASSERT_EQ(trace.size(), 2);
    EXPECT_TRUE(trace[1].startsWith(
        "[Tolvane] ⚠️ 更新检查返回的版本号不可用，已忽略（"));
    EXPECT_LT(trace[1].size(), 200);
  }
  updateAnswer = CheckUpdateResponse{longest, "https://example.com/"};
  check();
  EXPECT_EQ(alerts.size(), 1);
}

TEST_F(UpdateCheckTest, WithoutAVersionOfItsOwnTheApplicationCountsAsZero) {
  // Clears the version the fixture set, so the alert must show 0.0.0 as the current version.
  QCoreApplication::setApplicationVersion(QString());
  updateAnswer = CheckUpdateResponse{"0.0.1", "https://example.com/"};
  check();
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_TRUE(alerts[0].contains("当前版本: 0.0.0\n"));
}

TEST_F(UpdateCheckTest, VersionsAreShownAsPlainText) {
  QString format;
  // Services are built by hand to swap in a different runAlert, and showUpdateAlert is called
  // directly. format stays empty unless some label shows the markup as text.
  AppServices s = services();
  updateAnswer = CheckUpdateResponse{"<b>9</b>", "https://example.com/"};
  // The alert's labels never read markup.
  s.runAlert = [&](QMessageBox& box) -> QAbstractButton* {
    for (QLabel* label : box.findChildren<QLabel*>()) {
      if (label->text().contains("<b>"))
        format = label->textFormat() == Qt::PlainText ? "plain" : "rich";
    }
    return nullptr;
  };
  AppDelegate plain(s);
  plain.showUpdateAlert("1.0", "<b>9</b>", "https://example.com/");
  EXPECT_EQ(format, "plain");
}

}  // namespace
