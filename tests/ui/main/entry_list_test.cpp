/*
 * Checks how the shared entry list follows its stores. The dictionary list model turns each store
 * change into the narrowest row signals, gathered into one update per event-loop turn. A full
 * history drops its oldest entry when a dictation arrives, long history texts are cut to three
 * lines, and the list view's row action is reached by its key and by the keyboard context menu.
 * ModelTrace writes every structural signal as text so each case compares one list.
 */
#include "ui/main/entry_list.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "support/screenshot.h"
#include "support/wait.h"
#include "ui/main/dictionary_view_model.h"
#include "ui/main/history_view.h"
#include "ui/main/history_view_model.h"
#include "ui_main_fixture.h"

using namespace tolvane;
using namespace tolvane::ui;
using test::historyEntry;

namespace {

// Every structural signal of a model, in order, as text.
class ModelTrace {
 public:
  // Every connection uses context_ as its context object, so the connections end with the trace.
  explicit ModelTrace(QAbstractItemModel& model) {
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &context_,
                     [this](const QModelIndex&, int first, int last) {
                       lines << QStringLiteral("insert %1-%2").arg(first).arg(last);
                     });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &context_,
                     [this](const QModelIndex&, int first, int last) {
                       lines << QStringLiteral("remove %1-%2").arg(first).arg(last);
                     });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &context_,
                     [this](const QModelIndex& first, const QModelIndex& last) {
                       lines << QStringLiteral("change %1-%2").arg(first.row()).arg(last.row());
                     });
    QObject::connect(&model, &QAbstractItemModel::modelReset, &context_,
                     [this] { lines << QStringLiteral("reset"); });
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, &context_,
                     [this] { lines << QStringLiteral("layout"); });
  }
  QStringList take() {
    // Pending events run first so that gathered updates have been emitted; then the lines are
    // handed back and the list starts empty.
    QCoreApplication::processEvents();
    return std::exchange(lines, {});
  }
  QStringList lines;

 private:
  QObject context_;
};

DictionaryEntry word(const QString& text) {
  return {QUuid::createUuid(), text, DictionaryCategory::term, QDateTime::currentDateTimeUtc()};
}

class EntryListTest : public test::UiMainTest {};

// Each change of the store reaches the rows it touches and nothing else, on a later turn.
TEST_F(EntryListTest, TheRowsFollowTheStoreByTheRowsAChangeTouches) {
  DictionaryListModel model(dictionary);
  // Fatal mode stops the test at the first mismatch between the model's signals and its data.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  ModelTrace trace(model);
  // Each add goes to the front, so the store ends as a, b, c and row 1 holds "b".
  for (const char* text : {"c", "b", "a"}) dictionary.addEntry(text, DictionaryCategory::term);
  EXPECT_TRUE(trace.lines.isEmpty()) << "nothing within the turn of the change";
  EXPECT_EQ(trace.take(), QStringList{"insert 0-2"}) << "three changes, one update";
  const QPersistentModelIndex b = model.index(1);

  dictionary.addEntry("new", DictionaryCategory::place);
  EXPECT_EQ(trace.take(), QStringList{"insert 0-0"});
  // The store is now new, a, b, c, so index 2 holds "b".
  dictionary.removeEntry(dictionary.entries()[2].id);  // "b"
  EXPECT_EQ(trace.take(), QStringList{"remove 2-2"});
  EXPECT_FALSE(b.isValid());
  const QPersistentModelIndex c = model.index(2);
  dictionary.mergeCloudEntries({word("x"), word("y")});
  // Merged entries land at the end, as rows 3 and 4 after new, a, c.
  EXPECT_EQ(trace.take(), QStringList{"insert 3-4"});
  EXPECT_EQ(c.row(), 2) << "kept rows keep their place";
  EXPECT_EQ(c.data().toString(), "c");

  // A load that changes one word's text in place, drops two and adds one at the end.
  QList<DictionaryEntry> stored = dictionary.entries();  // new, a, c, x, y
  stored[1].word = "A";
  stored.remove(3, 2);
  stored.append(word("z"));
  UserDefaults::suite(AppSettings::suiteName)
      ->setData(UserDictionary::storageKey, *DictionaryEntry::encodeList(stored));
  dictionary.loadEntries();
  // Removals come first, then the in-place change, then the insertion: x and y leave rows 3-4, "a"
  // becomes "A" at row 1, and "z" arrives at row 3.
  EXPECT_EQ(trace.take(), (QStringList{"remove 3-4", "change 1-1", "insert 3-3"}));
  QStringList words;
  for (int row = 0; row < model.rowCount(); ++row) words << model.index(row).data().toString();
  EXPECT_EQ(words, (QStringList{"new", "A", "c", "z"}));

  // Only an order the rows cannot reach by removing and inserting resets them.
  std::reverse(stored.begin(), stored.end());
  UserDefaults::suite(AppSettings::suiteName)
      ->setData(UserDictionary::storageKey, *DictionaryEntry::encodeList(stored));
  dictionary.loadEntries();
  EXPECT_EQ(trace.take(), QStringList{"reset"});
  EXPECT_EQ(model.index(0).data().toString(), "z");
}

TEST_F(EntryListTest, AFullHistoryTakesANewDictationAsOneInsertAndOneRemoval) {
  QList<HistoryEntry> history;
  const QDateTime now = QDateTime::currentDateTime();
  // The history is filled to its limit, so the next dictation must push one entry out.
  for (int i = 0; i < UsageStats::historyLimit; ++i) {
    history << historyEntry(QString::number(i), QString::number(i), 1, now);
  }
  seedStats(history, 0, 0);
  HistoryViewModel model(stats);
  // Only entries containing "1" are listed, so row numbers in the list differ from those in the
  // source.
  model.setSearchText("1");
  ModelTrace source(model.entries());
  ModelTrace shown(*model.rows());
  const int before = model.rows()->rowCount();
  stats.recordDictation("新的 1", "新的 1", 1);
  EXPECT_EQ(source.take(), (QStringList{"remove 199-199", "insert 0-0"}));
  const QString last = QString::number(before - 1);
  // The new dictation contains "1", so it also enters the filtered rows at row 0.
  EXPECT_EQ(shown.take(), (QStringList{"remove " + last + "-" + last, "insert 0-0"}))
      << "the oldest, \"199\", matched the search and left";
}

// A huge entry costs its row no more than three lines, shown cut with an ellipsis.
TEST_F(EntryListTest, LongHistoryTextsAreCutToThreeLines) {
  const QDateTime now = QDateTime::currentDateTime();
  // Seven characters repeated 150000 times: 1050000 UTF-16 units.
  const QString megabyte = QString(QStringLiteral("很长的一段文字")).repeated(150000);
  const auto numberedLines = [](int count) {
    QStringList lines;
    for (int i = 0; i < count; ++i) lines << QStringLiteral("第 %1 行").arg(i);
    return lines.join('\n');
  };
  // Rows 0 and 1 have no original text and rows 2 and 3 do, so each pair must match in height
  // whatever its text length.
  seedStats(
      {historyEntry(numberedLines(3), "", 1, now), historyEntry(numberedLines(10), "", 1, now),
       historyEntry(megabyte, "原" + megabyte, 1, now),
       historyEntry(numberedLines(3), "原", 1, now)},
      0, 0);
  HistoryView page(stats);
  page.resize(623, 400);
  page.show();
  QCoreApplication::processEvents();
  EntryListView& list = page.list();
  const auto height = [&](int row) {
    return list.visualRect(list.model()->index(row, 0)).height();
  };
  EXPECT_EQ(height(1), height(0)) << "ten short lines show as three";
  EXPECT_EQ(height(2), height(3)) << "three lines and the 原文 line";
  EXPECT_TRUE(test::saveScreenshot(page, "main_history_long_texts"));
}

// The row action without a mouse: its keys on the current row, and the row's context menu.
TEST_F(EntryListTest, TheRowActionByKeyboard) {
  for (const char* text : {"b", "a"}) dictionary.addEntry(text, DictionaryCategory::term);
  DictionaryViewModel model(dictionary);
  QCoreApplication::processEvents();
  QList<QModelIndex> acted;
  // The delegate has a fixed 16-pixel content height and paints nothing, so only the list's
  // keyboard handling is under test.
  struct Delegate : EntryRowDelegate {
    Delegate() : EntryRowDelegate(4, true) {}
    int contentHeight(const QModelIndex&, int) const override { return 16; }
    void paintContent(QPainter*, const QRect&, const QModelIndex&) const override {}
    QPixmap buttonSymbol(const QModelIndex&) const override { return {}; }
  };
  // The list gets the action's name for its menu and Delete as the action's only key.
  EntryListView list(new Delegate, "删除", {QKeySequence(Qt::Key_Delete)});
  list.setModel(model.rows());
  QObject::connect(&list, &EntryListView::actionTriggered,
                   [&](const QModelIndex& index) { acted << index; });
  list.show();
  list.setFocus();
  // The store holds a, b; two Down presses reach row 1, "b".
  QTest::keyClick(&list, Qt::Key_Down);
  QTest::keyClick(&list, Qt::Key_Down);
  ASSERT_EQ(list.currentIndex().row(), 1);
  QTest::keyClick(&list, Qt::Key_Return);
  EXPECT_TRUE(acted.isEmpty()) << "only the action's own keys";
  QTest::keyClick(&list, Qt::Key_Delete);
  ASSERT_EQ(acted.size(), 1);
  EXPECT_EQ(acted[0].data().toString(), "b");

  // The context menu holds the action under its name.
  list.setCurrentIndex(model.rows()->index(0, 0));
  // Sending the context-menu event below runs the menu in its own loop, so this queued call runs
  // inside that loop to trigger the single action and close the menu.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "删除");
    menu->actions()[0]->trigger();
    menu->close();
  });
  // A keyboard-origin event carries no useful point, so the menu acts on the current row, "a", set
  // just above.
  QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint());
  QCoreApplication::sendEvent(list.viewport(), &event);
  ASSERT_EQ(acted.size(), 2);
  EXPECT_EQ(acted[1].data().toString(), "a");
}

}  // namespace
