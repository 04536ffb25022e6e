/*
 * Lays out the history page and draws its rows. HistoryView stacks a search band over either an
 * empty-state panel or an EntryListView of the view model's filtered rows. Edits in the band go to
 * the model, and the model's search and row-count changes decide which panel shows.
 * HistoryRowDelegate measures and paints each row from lines it computes once per entry and width,
 * caches them by entry id, and reads the entry through the proxy to the HistoryListModel
 * underneath. The row under the pointer gets a persistent label editor, laid over the painted text
 * so that text can be selected.
 */
#include "ui/main/history_view.h"

#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "platform/text.h"
#include "stores/format_duration.h"
#include "stores/usage_stats.h"
#include "ui/common/palette.h"
#include "ui/common/symbols.h"
#include "ui/common/text_styles.h"
#include "ui/main/entry_list.h"
#include "ui/main/history_view_model.h"
#include "ui/main/page_widgets.h"

namespace tolvane::ui {
namespace {

// Short date and time in the user's locale, as it was when first used.
QString formatDate(const QDateTime& date) {
  static const QLocale locale;
  return locale.toString(date.toLocalTime(), QLocale::ShortFormat);
}

// Column geometry shared by measuring, painting and the editor overlay. The text column starts at
// timeColumnWidth + columnSpacing + 1 (the divider) + columnSpacing, which is 131 px right of the
// content's left edge.
constexpr int maximumTextLines = 3;
constexpr int timeColumnWidth = 110;
constexpr int columnSpacing = 10;
constexpr int textColumnSpacing = 4;

// One dictation: date and duration, a divider, the final text in at most three lines with the
// recognised text under it where a rewrite changed it, and the copy button.
class HistoryRowDelegate : public EntryRowDelegate {
 public:
  explicit HistoryRowDelegate(QObject* parent = nullptr)
      : EntryRowDelegate(6, false, parent),
        textFont_(TextStyles::system(13)),
        captionFont_(TextStyles::caption()),
        timeFont_(TextStyles::caption2()),
        copySymbol_(
            EntryRowDelegate::buttonPixmap(QStringLiteral("doc.on.doc"), Palette::secondaryText())),
        copiedSymbol_(
            EntryRowDelegate::buttonPixmap(QStringLiteral("checkmark"), Palette::green())) {}

 protected:
  int contentHeight(const QModelIndex& index, int rowWidth) const override {
    // The measured height fits the painted lines only while textWidth(rowWidth) equals the width
    // paintContent derives from the content rect. rowLines wraps for the width it is given, so
    // different widths would measure one wrapping and paint another.
    const RowLines& lines = rowLines(index, textWidth(rowWidth));
    const int timeHeight =
        int(lines.date.size()) * QFontMetrics(timeFont_).height() + 2 + timeLine_;
    int textHeight = int(lines.text.size()) * textLine_;
    if (!index.data(EntryDetailRole).toString().isEmpty()) {
      textHeight += textColumnSpacing + captionLine_;
    }
    return qMax(qMax(timeHeight, textHeight), buttonSize);
  }

  void paintContent(QPainter* painter, const QRect& content,
                    const QModelIndex& index) const override {
    // The divider sits one column gap after the 110 px time column, and the text starts another
    // gap after the 1 px divider.
    const int dividerX = content.left() + timeColumnWidth + columnSpacing;
    const int textX = dividerX + 1 + columnSpacing;
    const int width = content.right() + 1 - textX;
    const RowLines& lines = rowLines(index, width);

    // Dates are digits and Latin letters; the duration has Chinese units.
    QRect line(content.left(), content.top(), timeColumnWidth, QFontMetrics(timeFont_).height());
    painter->setFont(timeFont_);
    painter->setPen(Palette::secondaryText());
    // Dates are right-aligned, one line per wrapped piece (at most three). Then comes a 2 px gap
    // and the duration in a dimmer tone, the same heights contentHeight counted.
    for (const QString& date : lines.date) {
      painter->drawText(line, Qt::AlignRight | Qt::AlignVCenter | Qt::TextDontClip, date);
      line.translate(0, line.height());
    }
    line.translate(0, 2);
    line.setHeight(timeLine_);
    painter->setPen(Palette::withOpacity(Palette::secondaryText(), 0.7));
    painter->drawText(line, Qt::AlignRight | Qt::AlignVCenter | Qt::TextDontClip,
                      formatDuration(historyEntry(index).duration));

    painter->fillRect(QRect(dividerX, content.top(), 1, content.height()), Palette::separator());

    painter->setFont(textFont_);
    painter->setPen(Palette::primaryText());
    int y = content.top();
    // Each text line gets exactly textLine_ of height, the same step contentHeight and the editor
    // overlay use, so the selectable label lines up with the painted text.
    for (const QString& text : lines.text) {
      painter->drawText(QRect(textX, y, width, textLine_),
                        Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, text);
      y += textLine_;
    }
    // The recognised-text line appears only when the model supplies a detail. It is flattened to
    // one line and elided to the column width.
    const QString detail = index.data(EntryDetailRole).toString();
    if (!detail.isEmpty()) {
      const QFontMetrics captionMetrics(captionFont_);
      painter->setFont(captionFont_);
      painter->setPen(Palette::secondaryText());
      painter->drawText(QRect(textX, y + textColumnSpacing, width, captionLine_),
                        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
                        captionMetrics.elidedText(onOneLine(detail), Qt::ElideRight, width));
    }
  }

  // The check mark shows while the model marks this row as the one just copied.
  QPixmap buttonSymbol(const QModelIndex& index) const override {
    return index.data(EntryDoneRole).toBool() ? copiedSymbol_ : copySymbol_;
  }

  // The text of the row under the pointer, as a label whose text can be selected and copied.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                        const QModelIndex&) const override {
    // The label gets an opaque window fill so the painted text beneath does not show through. Its
    // text and geometry are set in updateEditorGeometry.
    auto* label = plainLabel(QString(), textFont_, Palette::primaryText(), parent);
    label->setObjectName(QStringLiteral("selectableText"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setAutoFillBackground(true);
    QPalette colours = label->palette();
    colours.setColor(QPalette::Window, Palette::controlBackground());
    label->setPalette(colours);
    return label;
  }
  // Nothing is loaded into the label here or written back from it: it only displays, and its text
  // comes from updateEditorGeometry.
  void setEditorData(QWidget*, const QModelIndex&) const override {}
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override {
    // Same text origin as paintContent (left + 110 + 10 + 1 + 10) and the same cached lines. The
    // label therefore covers the painted final text but not the recognised-text line below it.
    const QRect content = contentRect(option.rect, index);
    const int textX = content.left() + timeColumnWidth + 2 * columnSpacing + 1;
    const int width = content.right() + 1 - textX;
    const QStringList& lines = rowLines(index, width).text;
    static_cast<QLabel*>(editor)->setText(lines.join(QLatin1Char('\n')));
    editor->setGeometry(textX, content.top(), width, int(lines.size()) * textLine_);
  }

 private:
  struct RowLines {
    int width;
    QStringList text;
    QStringList date;
  };

  // Text column width from the full row width, after subtracting the insets, the button, the time
  // column and the gaps. contentHeight uses it because it only knows the row width.
  static int textWidth(int rowWidth) {
    return rowWidth - 2 * horizontalInset - buttonSize - columnSpacing - timeColumnWidth -
           2 * columnSpacing - 1;
  }

  // Precondition: the index comes from a proxy whose source is a HistoryListModel, as in
  // HistoryView's list. Both casts are unchecked.
  static const HistoryEntry& historyEntry(const QModelIndex& index) {
    const auto* filter = static_cast<const QAbstractProxyModel*>(index.model());
    const auto* entries = static_cast<const HistoryListModel*>(filter->sourceModel());
    return entries->entry(filter->mapToSource(index).row());
  }

  // What the row shows in lines: the date (a long date form wraps) and the final text, at most
  // three lines of it, the last cut with an ellipsis when more text follows. Kept per entry for
  // the width it was made for; only a bounded start of the text is laid out.
  const RowLines& rowLines(const QModelIndex& index, int textWidth) const {
    // The returned reference points into lines_ and stays valid only until the next insertion or
    // clear. Callers use it without calling rowLines again while they hold it.
    const QUuid id = index.data(EntryIdRole).toUuid();
    auto it = lines_.find(id);
    // A cached entry is reused only for the same width, so a resize rebuilds the lines.
    if (it != lines_.end() && it->width == textWidth) return *it;
    // Stale ids are bounded by dropping the whole cache once it holds more than 4 × rows + 64
    // entries, for example above 104 entries with 10 rows.
    if (lines_.size() > 4 * index.model()->rowCount() + 64) lines_.clear();
    const HistoryEntry& entry = historyEntry(index);
    QString shown = visiblePrefix(entry.text, textWidth, maximumTextLines);
    // When the laid-out prefix stopped short of the full text, a horizontal ellipsis marks that
    // more follows.
    if (shown.size() < entry.text.size()) shown += QChar(0x2026);
    RowLines lines{textWidth, elidedLines(shown, textFont_, textWidth, maximumTextLines),
                   elidedLines(formatDate(entry.date), timeFont_, timeColumnWidth, 3)};
    // An empty text still takes one line, so the row and the overlay label keep one text line of
    // height.
    if (lines.text.isEmpty()) lines.text << QString();
    return *lines_.insert(id, std::move(lines));
  }

  QFont textFont_;
  QFont captionFont_;
  QFont timeFont_;
  // These initialisers run after the fonts, which are declared above and set in the constructor's
  // initialiser list. Moved above the fonts, they would read fonts not yet constructed.
  int textLine_ = mixedLineHeight(textFont_);
  int captionLine_ = mixedLineHeight(captionFont_);
  int timeLine_ = mixedLineHeight(timeFont_);
  QPixmap copySymbol_;
  QPixmap copiedSymbol_;
  // Mutable because measuring and painting are const yet fill the cache. Keyed by entry id.
  mutable QHash<QUuid, RowLines> lines_;
};

}  // namespace

HistoryView::HistoryView(UsageStats& stats, QWidget* parent)
    : QWidget(parent), model_(new HistoryViewModel(stats, this)) {
  setObjectName(QStringLiteral("historyView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  search_ = new SearchBand(tr("搜索历史记录…"), 10, 10, 6, this);
  search_->field()->setAccessibleName(tr("搜索历史记录"));
  // The band's user edits drive the model, and the model's searchTextChanged writes the text back
  // and refreshes. setSearchText ignores unchanged text, so this round trip does not loop.
  connect(search_, &SearchBand::textEdited, model_, &HistoryViewModel::setSearchText);
  layout->addWidget(search_);
  layout->addWidget(new Divider(Qt::Horizontal));

  content_ = new QStackedWidget;
  content_->setObjectName(QStringLiteral("content"));
  empty_ = filledWidget(Palette::controlBackground());
  empty_->setObjectName(QStringLiteral("emptyState"));
  auto* emptyLayout = new QVBoxLayout(empty_);
  emptyLayout->setSpacing(8);
  emptyLayout->addStretch(1);
  emptyLayout->addWidget(symbolLabel(QStringLiteral("clock"), 40,
                                     Palette::withOpacity(Palette::secondaryText(), 0.4)));
  emptyMessage_ = plainLabel(QString(), TextStyles::body(), Palette::secondaryText());
  emptyMessage_->setObjectName(QStringLiteral("emptyMessage"));
  emptyMessage_->setAlignment(Qt::AlignHCenter);
  emptyLayout->addWidget(emptyMessage_);
  emptyLayout->addStretch(1);
  content_->addWidget(empty_);

  // Return, Enter and the standard copy shortcut trigger the same row action as the button.
  // copyRow receives that action's index as a filtered-model index.
  list_ = new EntryListView(new HistoryRowDelegate, tr("复制"),
                            {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter),
                             QKeySequence(QKeySequence::Copy)});
  list_->setObjectName(QStringLiteral("list"));
  list_->setAccessibleName(tr("历史记录"));
  // Row heights follow the texts: the first screenful is laid out at once, the rest on later
  // turns, so a long history opens as fast as a short one.
  list_->setLayoutMode(QListView::Batched);
  list_->setBatchSize(50);
  list_->setModel(model_->rows());
  connect(list_, &EntryListView::actionTriggered, model_, &HistoryViewModel::copyRow);
  // Only the row under the pointer holds a widget: its selectable text.
  connect(list_, &QAbstractItemView::entered, this, [this](const QModelIndex& index) {
    // selectableRow_ is a persistent index, so it follows its row through refiltering. Re-entering
    // the same row keeps the open label, and if the row was removed the index is invalid and
    // nothing is closed.
    if (selectableRow_ == index) return;
    if (selectableRow_.isValid()) list_->closePersistentEditor(selectableRow_);
    selectableRow_ = index;
    list_->openPersistentEditor(index);
  });
  content_->addWidget(list_);
  layout->addWidget(content_, 1);

  connect(model_, &HistoryViewModel::searchTextChanged, this, [this] {
    search_->setText(model_->searchText());
    refreshContent();
  });
  // Whenever the filtered row count changes, a refresh switches between the list and the empty
  // panel. The call after it sets the first state.
  whenRowCountChanges(model_->rows(), this, [this] { refreshContent(); });
  refreshContent();
}

// The empty panel tells a history with no records apart from a search that matched nothing.
void HistoryView::refreshContent() {
  const bool isEmpty = model_->rows()->rowCount() == 0;
  emptyMessage_->setText(model_->searchText().isEmpty() ? tr("还没有输入记录")
                                                        : tr("没有匹配结果"));
  content_->setCurrentWidget(isEmpty ? empty_ : static_cast<QWidget*>(list_));
}

}  // namespace tolvane::ui
