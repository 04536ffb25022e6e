/*
 * Tests CandidateWindow through the default NotificationCenter and the shared CandidateState.
 * Partial-text notifications should show the panel and store their text, and idle should hide it
 * and clear the text. The window should sit just below a point but stay inside the primary
 * screen's available area, and long text should be cut to two lines. The fixture clears the shared
 * text on teardown so that one test's text does not carry into the next.
 */
#include "overlay/candidate_window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include "platform/notification_center.h"
#include "settings/notifications.h"
#include "support/screenshot.h"

using namespace tolvane;

namespace {

class CandidateWindowTest : public ::testing::Test {
 protected:
  // CandidateState::shared() outlives every fixture, so without this reset the text left by one
  // test would be seen by the next.
  ~CandidateWindowTest() override { CandidateState::shared().setCurrentText(QString()); }

  // availableGeometry leaves out space that the desktop reserves, such as docks and taskbars, so
  // the clamping checks below use the area that windows can really use.
  QRect visible() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
  void postPartial(const QVariantMap& userInfo) {
    NotificationCenter::defaultCenter().post(Notifications::partialText, userInfo);
  }

  CandidateWindow window;
};

TEST_F(CandidateWindowTest, PartialTextShowsThePanelAndIdleHidesIt) {
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(window.size(), QSize(400, 60));

  // A non-empty text value must both show the window and become the shared current text.
  postPartial({{Notifications::Key::text, QStringLiteral("今天天气")}});
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(CandidateState::shared().currentText(), "今天天气");
  tolvane::test::saveScreenshot(window, QStringLiteral("candidate_panel_text"));

  NotificationCenter::defaultCenter().post(Notifications::idle);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(CandidateState::shared().currentText(), "");
  NotificationCenter::defaultCenter().post(Notifications::idle);  // while hidden: stays so
  EXPECT_FALSE(window.isVisible());
}

TEST_F(CandidateWindowTest, AMissingOrNonTextValueHidesLikeEmptyText) {
  // There are three payloads: no text key, an int, and a null QString. Each must act like empty
  // text.
  for (const QVariantMap& userInfo : {QVariantMap{}, QVariantMap{{Notifications::Key::text, 42}},
                                      QVariantMap{{Notifications::Key::text, QString()}}}) {
    // The window is shown again before each payload, so the hide is seen every time and is not
    // left over from the previous case.
    window.show(QStringLiteral("上一句"), visible().center());
    postPartial(userInfo);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(CandidateState::shared().currentText(), "");
  }
}

TEST_F(CandidateWindowTest, StaysOnTheVisibleAreaNearThePointer) {
  const QRect area = visible();
  // With the point on the right edge, the window would overflow. It is pulled back so that its
  // right edge meets the area's right edge.
  window.show(QStringLiteral("右边"), QPoint(area.right(), area.center().y()));
  EXPECT_EQ(window.geometry().right(), area.right());
  // A point 50 pixels left of the area is clamped so that the window's x equals area.left().
  window.show(QStringLiteral("左边"), QPoint(area.left() - 50, area.center().y()));
  EXPECT_EQ(window.x(), area.left());
  window.show(QStringLiteral("下边"), QPoint(area.center().x(), area.bottom()));
  EXPECT_EQ(window.geometry().bottom(), area.bottom());
  window.show(QStringLiteral("中间"), area.center());
  // Away from the edges there is no clamping, so y is the point's y plus 20.
  EXPECT_EQ(window.y(), area.center().y() + 20) << "just below the pointer";
}

TEST_F(CandidateWindowTest, LongTextIsCutAtTheEndOfTheSecondLine) {
  CandidateContentView& view = *window.contentView();
  // Two hundred copies of one character are far too wide for two lines, so truncation must happen.
  window.show(QString(200, QChar(u'字')), visible().center());
  const QStringList lines = view.displayLines();
  ASSERT_EQ(lines.size(), 2);
  // The ellipsis (U+2026) must end the second line, and the box must fit the 400-pixel width
  // checked in the first test.
  EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
  EXPECT_LE(view.boxRect().width(), 400);
  tolvane::test::saveScreenshot(window, QStringLiteral("candidate_panel_long"));

  // Clearing the shared text alone updates the view to a three-dot placeholder, with no new show
  // call.
  CandidateState::shared().setCurrentText(QString());
  EXPECT_EQ(view.displayLines(), QStringList{"..."});
  EXPECT_GE(view.boxRect().height(), 44);
  tolvane::test::saveScreenshot(window, QStringLiteral("candidate_panel_empty"));
}

}  // namespace
