#include "ui/main/history_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "stores/format_duration.h"
#include "stores/usage_stats.h"
#include "ui/common/palette.h"
#include "ui/common/text_styles.h"
#include "ui/main/history_view_model.h"
#include "ui/main/page_widgets.h"

namespace tolvane::ui {
namespace {

// Short date and time in the user's locale, as it was when first used.
QString formatDate(const QDateTime& date) {
  static const QLocale locale;
  return locale.toString(date.toLocalTime(), QLocale::ShortFormat);
}

constexpr int maximumTextLines = 3;

}  // namespace

HistoryRowView::HistoryRowView(const HistoryEntry& entry, QWidget* parent)
    : QWidget(parent), entry_(entry) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 6, 12, 6);
  layout->setSpacing(10);

  auto* timeColumn = new QWidget;
  timeColumn->setFixedWidth(110);
  auto* times = new QVBoxLayout(timeColumn);
  times->setContentsMargins(0, 0, 0, 0);
  times->setSpacing(2);
  auto* date = plainLabel(formatDate(entry.date), TextStyles::caption2(), Palette::secondaryText());
  date->setObjectName(QStringLiteral("date"));
  date->setAlignment(Qt::AlignRight);
  date->setWordWrap(true);  // a long date form goes on to a second line
  times->addWidget(date);
  auto* duration = plainLabel(formatDuration(entry.duration), TextStyles::caption2(),
                              Palette::withOpacity(Palette::secondaryText(), 0.7));
  duration->setObjectName(QStringLiteral("duration"));
  duration->setAlignment(Qt::AlignRight);
  times->addWidget(duration);
  times->addStretch(1);
  layout->addWidget(timeColumn, 0, Qt::AlignTop);
  layout->addWidget(new Divider(Qt::Vertical));

  auto* textColumn = new QVBoxLayout;
  textColumn->setSpacing(4);
  auto* text = new ElidedLabel;
  text->setFont(TextStyles::system(13));
  setTextColor(text, Palette::primaryText());
  text->setMaximumLines(maximumTextLines);
  text->setFullText(entry.text);
  text->setObjectName(QStringLiteral("text"));
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  textColumn->addWidget(text);
  if (!entry.rawText.isEmpty() && entry.rawText != entry.text) {
    auto* raw = new ElidedLabel;
    raw->setObjectName(QStringLiteral("rawText"));
    raw->setFont(TextStyles::caption());
    setTextColor(raw, Palette::secondaryText());
    raw->setFullText(tr("原文: ") + entry.rawText);
    textColumn->addWidget(raw);
  }
  textColumn->addStretch(1);
  layout->addLayout(textColumn, 1);

  copy_ = symbolButton(QStringLiteral("doc.on.doc"), 11, Palette::secondaryText());
  copy_->setObjectName(QStringLiteral("copyButton"));
  connect(copy_, &QToolButton::clicked, this, &HistoryRowView::copyRequested);
  layout->addWidget(copy_, 0, Qt::AlignTop);
}

void HistoryRowView::setCopied(bool copied) {
  if (copied == copied_) return;
  copied_ = copied;
  if (copied) {
    setButtonSymbol(copy_, QStringLiteral("checkmark"), 11, Palette::green());
  } else {
    setButtonSymbol(copy_, QStringLiteral("doc.on.doc"), 11, Palette::secondaryText());
  }
}

HistoryView::HistoryView(UsageStats& stats, QWidget* parent)
    : QWidget(parent), model_(new HistoryViewModel(stats, this)) {
  setObjectName(QStringLiteral("historyView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  search_ = new SearchBand(tr("搜索历史记录…"), 10, 10, 6, this);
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

  list_ = new RowList;
  list_->setObjectName(QStringLiteral("list"));
  content_->addWidget(list_);
  layout->addWidget(content_, 1);

  connect(model_, &HistoryViewModel::searchTextChanged, this,
          [this] { search_->setText(model_->searchText()); });
  connect(model_, &HistoryViewModel::filteredHistoryChanged, this, &HistoryView::rebuildRows);
  connect(model_, &HistoryViewModel::copiedIdChanged, this, &HistoryView::refreshCopied);
  rebuildRows();
}

void HistoryView::rebuildRows() {
  const QList<HistoryEntry> entries = model_->filteredHistory();
  rowsById_.clear();
  list_->clearRows();
  for (qsizetype i = 0; i < entries.size(); ++i) {
    if (i > 0) list_->appendRow(new Divider(Qt::Horizontal));
    auto* row = new HistoryRowView(entries[i]);
    row->setObjectName(QStringLiteral("row"));
    connect(row, &HistoryRowView::copyRequested, model_,
            [this, entry = entries[i]] { model_->copyEntry(entry); });
    rowsById_.insert(entries[i].id, row);
    list_->appendRow(row);
  }
  emptyMessage_->setText(model_->searchText().isEmpty() ? tr("还没有输入记录")
                                                        : tr("没有匹配结果"));
  content_->setCurrentWidget(entries.isEmpty() ? empty_ : static_cast<QWidget*>(list_));
  refreshCopied();
}

void HistoryView::refreshCopied() {
  for (auto it = rowsById_.cbegin(); it != rowsById_.cend(); ++it) {
    it.value()->setCopied(it.key() == model_->copiedId());
  }
}

}  // namespace tolvane::ui
