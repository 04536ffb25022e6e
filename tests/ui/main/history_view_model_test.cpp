#include "ui/main/history_view_model.h"

#include <QAbstractItemModel>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>

#include "support/wait.h"
#include "ui_main_fixture.h"

using namespace tolvane;
using namespace tolvane::ui;
using namespace std::chrono_literals;
using test::historyEntry;

namespace {

QStringList rowTexts(const QAbstractItemModel& rows) {
  QStringList result;
  for (int row = 0; row < rows.rowCount(); ++row) result << rows.index(row, 0).data().toString();
  return result;
}

QStringList texts(const QList<HistoryEntry>& entries) {
  QStringList result;
  for (const auto& entry : entries) result << entry.text;
  return result;
}

TEST(HistoryFilterTest, SearchesTheFinalThenTheRecognisedText) {
  const QDateTime now = QDateTime::currentDateTime();
  const QList<HistoryEntry> history = {
      historyEntry("明天开会", "明天开回", 1, now),
      historyEntry("Hello World", "hello world", 1, now),
      historyEntry("Ship it 🚀", "ship it rocket", 1, now),
  };
  const std::pair<const char*, QStringList> cases[] = {
      {"", {"明天开会", "Hello World", "Ship it 🚀"}},
      {"开回", {"明天开会"}},  // only in the recognised text
      {"WORLD", {"Hello World"}},
      {"rocket", {"Ship it 🚀"}},
      {"🚀", {"Ship it 🚀"}},
      {"  ", {}},  // not trimmed
      {"nothing", {}},
  };
  for (const auto& [search, expected] : cases) {
    SCOPED_TRACE(search);
    EXPECT_EQ(texts(HistoryViewModel::filter(history, QString::fromUtf8(search))), expected);
  }
}

class HistoryViewModelTest : public test::UiMainTest {
 protected:
  HistoryViewModelTest() {
    const QDateTime now = QDateTime::currentDateTime();
    seedStats(
        {historyEntry("最终文本", "原始文本", 2, now), historyEntry("second", "second", 1, now)}, 3,
        10);
    first = stats.history()[0];
    second = stats.history()[1];
  }
  HistoryEntry first, second;
};

TEST_F(HistoryViewModelTest, CopyPutsOnlyTheFinalTextOnTheClipboard) {
  HistoryViewModel model(stats);
  auto* previous = new QMimeData;
  previous->setHtml("<b>old</b>");
  previous->setData("application/x-other", "other");
  QGuiApplication::clipboard()->setMimeData(previous);

  model.copyEntry(first);
  const QMimeData* now = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->formats(), QStringList{"text/plain"});
  EXPECT_EQ(now->text(), "最终文本");
  EXPECT_EQ(model.copiedId(), first.id);
}

TEST_F(HistoryViewModelTest, TheCheckMarkMovesAndIsNotLengthened) {
  HistoryViewModel model(stats);
  // The copies are half a delay apart, so that a loaded machine has as much room as can be
  // between the end of the first copy's delay and that of the second's.
  constexpr auto delay = 1000ms;
  model.setCopyConfirmationDelay(delay);

  // Two entries: the second copy takes the mark at once and keeps its own full delay, also
  // after the first copy's delay has run out.
  model.copyEntry(first);
  test::spinFor(500ms);
  model.copyEntry(second);
  EXPECT_EQ(model.copiedId(), second.id);
  test::spinFor(600ms);
  EXPECT_EQ(model.copiedId(), second.id);
  ASSERT_TRUE(test::waitUntil([&] { return model.copiedId().isNull(); }, 10s));

  // The same entry twice: the first delay ends the mark, before the second one would. The event
  // loop stands still between the copies, so that the first delay cannot end before the second.
  model.copyEntry(first);
  QThread::msleep(500);
  QElapsedTimer sinceSecondCopy;
  sinceSecondCopy.start();
  model.copyEntry(first);
  ASSERT_TRUE(test::waitUntil([&] { return model.copiedId().isNull(); }, 2s));
  EXPECT_LT(sinceSecondCopy.elapsed(), delay.count());
}

TEST_F(HistoryViewModelTest, APageDestroyedBeforeItsTimerFiresIsLeftAlone) {
  QPointer<HistoryViewModel> model = new HistoryViewModel(stats);
  model->setCopyConfirmationDelay(50ms);
  model->copyEntry(first);
  delete model.data();
  test::spinFor(150ms);  // the delayed reset must not run on the destroyed page
  EXPECT_TRUE(model.isNull());
}

TEST_F(HistoryViewModelTest, FollowsTheStore) {
  HistoryViewModel model(stats);
  model.setSearchText("新");
  stats.recordDictation("新的一条", "新的一条", 1);
  EXPECT_EQ(rowTexts(*model.rows()), QStringList{}) << "the rows follow on a later turn";
  QCoreApplication::processEvents();
  EXPECT_EQ(rowTexts(*model.rows()), QStringList{"新的一条"});
  stats.clearStats();
  QCoreApplication::processEvents();
  EXPECT_EQ(model.rows()->rowCount(), 0);
  EXPECT_TRUE(model.isHistoryEmpty());
}

}  // namespace
