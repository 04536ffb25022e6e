#include "ui/common/keyed_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tolvane::ui;

namespace {

struct Item {
  QString key;
  QString value;
  bool operator==(const Item&) const = default;
};

class Model : public KeyedListModel<Item, QString> {
 public:
  Model() : KeyedListModel([](const Item& item) { return item.key; }) {}
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || role != Qt::DisplayRole) return QVariant();
    return item(index.row()).key + item(index.row()).value;
  }
};

// "a b! c": keys, and a value after each.
QList<Item> items(const QString& text) {
  QList<Item> list;
  for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    list.append({word.left(1), word.mid(1)});
  }
  return list;
}

// Every signal of the model that reports rows, in order, as text.
QStringList trace(Model& model, const QString& before, const QString& after) {
  model.setItems(items(before));
  QStringList lines;
  QObject context;
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, &context,
                   [&](const QModelIndex&, int first, int last) {
                     lines << QStringLiteral("insert %1-%2").arg(first).arg(last);
                   });
  QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &context,
                   [&](const QModelIndex&, int first, int last) {
                     lines << QStringLiteral("remove %1-%2").arg(first).arg(last);
                   });
  QObject::connect(&model, &QAbstractItemModel::dataChanged, &context,
                   [&](const QModelIndex& first, const QModelIndex& last) {
                     lines << QStringLiteral("change %1-%2").arg(first.row()).arg(last.row());
                   });
  QObject::connect(&model, &QAbstractItemModel::modelReset, &context,
                   [&] { lines << QStringLiteral("reset"); });
  model.setItems(items(after));
  return lines;
}

// A new list reaches only the rows it touches, in runs; only a reorder or a repeated key resets.
// The model tester checks every step.
TEST(KeyedListModelTest, ANewListMovesOnlyTheRowsThatChanged) {
  const struct {
    const char* before;
    const char* after;
    QStringList expected;
  } cases[] = {
      {"", "a b c", {"insert 0-2"}},
      {"a b c", "a b c", {}},
      {"a b c", "", {"remove 0-2"}},
      {"a b c d e", "a c e", {"remove 3-3", "remove 1-1"}},
      {"b d", "a b c d e", {"insert 0-0", "insert 2-2", "insert 4-4"}},
      {"a b c", "x a c y z", {"remove 1-1", "insert 0-0", "insert 3-4"}},
      {"a b c d", "a b! c! d e", {"change 1-2", "insert 4-4"}},
      {"a b c d", "a! b c! n", {"remove 3-3", "change 0-0", "change 2-2", "insert 3-3"}},
      {"a b c", "c b a", {"reset"}},  // reordered
      {"a b", "a b b", {"reset"}},    // a key twice
      {"a a", "a", {"reset"}},        // a key twice before
  };
  for (const auto& c : cases) {
    Model model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(trace(model, c.before, c.after), c.expected) << c.before << " -> " << c.after;
    EXPECT_EQ(model.items(), items(c.after)) << c.before << " -> " << c.after;
    QStringList shown;
    for (int row = 0; row < model.rowCount(); ++row) shown << model.index(row).data().toString();
    EXPECT_EQ(shown.join(' '), QString(c.after)) << c.before << " -> " << c.after;
  }
}

// Each list of a series is followed from the one before it: a key that went may come back, a key
// held twice still resets.
TEST(KeyedListModelTest, ASeriesOfListsFollowsEachChange) {
  const struct {
    const char* after;
    QStringList expected;
  } steps[] = {
      {"a b c", {"insert 0-2"}},     {"b c", {"remove 0-0"}},    {"a b c", {"insert 0-0"}},
      {"a b c d", {"insert 3-3"}},   {"a b c d b", {"reset"}},   {"a b c d", {"reset"}},
      {"x a b c d", {"insert 0-0"}}, {"x a b c d x", {"reset"}},
  };
  Model model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  const char* before = "";
  for (const auto& step : steps) {
    EXPECT_EQ(trace(model, before, step.after), step.expected) << before << " -> " << step.after;
    EXPECT_EQ(model.items(), items(step.after)) << before << " -> " << step.after;
    before = step.after;
  }
}

// Rows kept through a change keep their persistent indexes.
TEST(KeyedListModelTest, KeptRowsKeepTheirIndexes) {
  Model model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setItems(items("a b c d"));
  const QPersistentModelIndex c = model.index(2);
  const QPersistentModelIndex b = model.index(1);
  model.setItems(items("x a c! d"));
  EXPECT_FALSE(b.isValid());
  ASSERT_TRUE(c.isValid());
  EXPECT_EQ(c.row(), 2);
  EXPECT_EQ(c.data().toString(), "c!");
}

}  // namespace
