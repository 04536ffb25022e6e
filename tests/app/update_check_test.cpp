#include <QLabel>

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
    EXPECT_EQ(AppDelegate::isVersionNewer(c.candidate, c.current), c.newer)
        << c.candidate << " vs " << c.current;
  }
}

class UpdateCheckTest : public AppTest {
 protected:
  UpdateCheckTest() { QCoreApplication::setApplicationVersion("1.9.3"); }
  ~UpdateCheckTest() override { QCoreApplication::setApplicationVersion(QString()); }

  void check() {
    AppDelegate delegate(services());
    delegate.checkForUpdates();
    spinFor(10ms);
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

TEST_F(UpdateCheckTest, WithoutAVersionOfItsOwnTheApplicationCountsAsZero) {
  QCoreApplication::setApplicationVersion(QString());
  updateAnswer = CheckUpdateResponse{"0.0.1", "https://example.com/"};
  check();
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_TRUE(alerts[0].contains("当前版本: 0.0.0\n"));
}

TEST_F(UpdateCheckTest, VersionsAreShownAsPlainText) {
  QString format;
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
