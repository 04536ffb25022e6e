#include "ui/main/dictionary_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/common/palette.h"
#include "ui/common/symbols.h"
#include "ui/common/text_styles.h"
#include "ui/main/dictionary_view_model.h"
#include "ui/main/page_widgets.h"

namespace tolvane::ui {
namespace {

constexpr int pillHorizontalInset = 10;
constexpr int pillVerticalInset = 5;
constexpr int pillSymbolSize = 10;

QString categoryLabel(DictionaryCategory category) {
  return displayName(category);
}

}  // namespace

CategoryPill::CategoryPill(const QString& title, const std::optional<QString>& icon,
                           QWidget* parent)
    : QAbstractButton(parent), icon_(icon) {
  setText(title);
  setFont(TextStyles::caption());
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CategoryPill::setSelected(bool selected) {
  selected_ = selected;
  update();
}

QSize CategoryPill::sizeHint() const {
  const QFontMetrics metrics(font());
  int width = metrics.horizontalAdvance(text()) + 2 * pillHorizontalInset;
  if (icon_) width += pillSymbolSize + 4;
  return QSize(width, qMax(metrics.height(), pillSymbolSize) + 2 * pillVerticalInset);
}

void CategoryPill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
  QPainterPath capsule;
  capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
  painter.fillPath(capsule, selected_ ? Palette::accent() : Palette::controlBackground());
  if (!selected_) {
    painter.setPen(QPen(Palette::separator(), 0.5));
    painter.drawPath(capsule);
  }
  const QColor foreground = selected_ ? QColor(Qt::white) : Palette::primaryText();
  int x = pillHorizontalInset;
  if (icon_) {
    const QPixmap symbol = Symbols::pixmap(*icon_, pillSymbolSize * 2, foreground);
    painter.drawPixmap(QRect(x, (height() - pillSymbolSize) / 2, pillSymbolSize, pillSymbolSize),
                       symbol);
    x += pillSymbolSize + 4;
  }
  painter.setPen(foreground);
  painter.setFont(font());
  painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

DictionaryRowView::DictionaryRowView(const DictionaryEntry& entry, QWidget* parent)
    : QWidget(parent), entry_(entry) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 4, 12, 4);
  layout->setSpacing(10);
  auto* symbol = symbolLabel(icon(entry.category), 13, Palette::secondaryText());
  symbol->setFixedWidth(20);
  layout->addWidget(symbol);
  auto* word = plainLabel(entry.word, TextStyles::system(13), Palette::primaryText());
  word->setObjectName(QStringLiteral("word"));
  layout->addWidget(word);
  layout->addStretch(1);
  auto* category =
      plainLabel(categoryLabel(entry.category), TextStyles::caption(), Palette::secondaryText());
  category->setObjectName(QStringLiteral("category"));
  layout->addWidget(category);
  auto* remove = symbolButton(QStringLiteral("trash"), 11, Palette::secondaryText());
  remove->setObjectName(QStringLiteral("deleteButton"));
  connect(remove, &QToolButton::clicked, this, &DictionaryRowView::deleteRequested);
  layout->addWidget(remove);
}

DictionaryView::DictionaryView(UserDictionary& dictionary, QWidget* parent)
    : QWidget(parent), model_(new DictionaryViewModel(dictionary, this)) {
  setObjectName(QStringLiteral("dictionaryView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  search_ = new SearchBand(tr("搜索词条…"), 12, 8, 8, this);
  connect(search_, &SearchBand::textEdited, model_, &DictionaryViewModel::setSearchText);
  layout->addWidget(search_);
  layout->addWidget(new Divider(Qt::Horizontal));
  layout->addWidget(buildCategoryBar());
  layout->addWidget(new Divider(Qt::Horizontal));
  layout->addWidget(buildContent(), 1);
  layout->addWidget(new Divider(Qt::Horizontal));
  layout->addWidget(buildAddBand());

  connect(model_, &DictionaryViewModel::searchTextChanged, this, &DictionaryView::refresh);
  connect(model_, &DictionaryViewModel::selectedCategoryChanged, this, &DictionaryView::refresh);
  connect(model_, &DictionaryViewModel::newWordChanged, this, &DictionaryView::refresh);
  connect(model_, &DictionaryViewModel::newCategoryChanged, this, &DictionaryView::refresh);
  connect(model_, &DictionaryViewModel::filteredEntriesChanged, this, &DictionaryView::rebuildRows);
  rebuildRows();
}

QWidget* DictionaryView::buildCategoryBar() {
  auto* bar = new QScrollArea;
  bar->setObjectName(QStringLiteral("categoryBar"));
  bar->setFrameShape(QFrame::NoFrame);
  bar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  bar->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  bar->setWidgetResizable(true);
  auto* strip = filledWidget(Palette::controlBackground());
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(6);
  const auto addPill = [&](std::optional<DictionaryCategory> category) {
    auto* pill = category ? new CategoryPill(categoryLabel(*category), icon(*category))
                          : new CategoryPill(tr("全部"), std::nullopt);
    pill->setObjectName(QStringLiteral("pill.") + (category ? rawValue(*category) : "all"));
    connect(pill, &CategoryPill::clicked, model_, [this, category] {
      if (category) {
        model_->toggleCategory(*category);
      } else {
        model_->setSelectedCategory(std::nullopt);
      }
    });
    pills_.append({category, pill});
    row->addWidget(pill);
  };
  addPill(std::nullopt);
  for (DictionaryCategory category : allDictionaryCategories) addPill(category);
  row->addStretch(1);
  bar->setWidget(strip);
  bar->setFixedHeight(strip->sizeHint().height());
  return bar;
}

QWidget* DictionaryView::buildContent() {
  content_ = new QStackedWidget;
  content_->setObjectName(QStringLiteral("content"));

  auto* empty = filledWidget(Palette::controlBackground());
  empty->setObjectName(QStringLiteral("emptyState"));
  auto* emptyLayout = new QVBoxLayout(empty);
  emptyLayout->setSpacing(16);
  emptyLayout->addStretch(1);
  emptyLayout->addWidget(
      symbolLabel(QStringLiteral("text.book.closed.fill"), 56, Palette::quaternaryText()));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(6);
  QFont titleFont = TextStyles::title2();
  titleFont.setWeight(QFont::Bold);
  auto* title = plainLabel(tr("个人词典"), titleFont, Palette::primaryText());
  title->setAlignment(Qt::AlignHCenter);
  texts->addWidget(title);
  emptyMessage_ = plainLabel(QString(), TextStyles::callout(), Palette::secondaryText());
  emptyMessage_->setObjectName(QStringLiteral("emptyMessage"));
  emptyMessage_->setAlignment(Qt::AlignHCenter);
  texts->addWidget(emptyMessage_);
  emptyLayout->addLayout(texts);
  emptyLayout->addStretch(1);
  content_->addWidget(empty);

  list_ = new RowList;
  list_->setObjectName(QStringLiteral("list"));
  content_->addWidget(list_);
  return content_;
}

QWidget* DictionaryView::buildAddBand() {
  auto* band = filledWidget(Palette::controlBackground());
  band->setObjectName(QStringLiteral("addBand"));
  auto* row = new QHBoxLayout(band);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(8);

  categoryPicker_ = new QComboBox;
  categoryPicker_->setObjectName(QStringLiteral("categoryPicker"));
  categoryPicker_->setFixedWidth(110);
  categoryPicker_->setFont(TextStyles::body());
  for (DictionaryCategory category : allDictionaryCategories) {
    categoryPicker_->addItem(QIcon(Symbols::pixmap(icon(category), 28, Palette::primaryText())),
                             categoryLabel(category), int(category));
  }
  connect(categoryPicker_, &QComboBox::activated, model_, [this](int index) {
    model_->setNewCategory(DictionaryCategory(categoryPicker_->itemData(index).toInt()));
  });
  row->addWidget(categoryPicker_);

  newWord_ = new QLineEdit;
  newWord_->setObjectName(QStringLiteral("newWordField"));
  newWord_->setPlaceholderText(tr("输入新词条…"));
  newWord_->setFont(TextStyles::body());
  connect(newWord_, &QLineEdit::textEdited, model_, &DictionaryViewModel::setNewWord);
  connect(newWord_, &QLineEdit::returnPressed, model_, &DictionaryViewModel::addWord);
  row->addWidget(newWord_, 1);

  addButton_ = symbolButton(QStringLiteral("plus.circle.fill"), 20, Palette::secondaryText());
  addButton_->setObjectName(QStringLiteral("addButton"));
  connect(addButton_, &QToolButton::clicked, model_, &DictionaryViewModel::addWord);
  row->addWidget(addButton_);
  return band;
}

void DictionaryView::refresh() {
  search_->setText(model_->searchText());
  for (const auto& [category, pill] : pills_)
    pill->setSelected(category == model_->selectedCategory());
  const int pickerIndex = categoryPicker_->findData(int(model_->newCategory()));
  if (categoryPicker_->currentIndex() != pickerIndex) categoryPicker_->setCurrentIndex(pickerIndex);
  if (newWord_->text() != model_->newWord()) newWord_->setText(model_->newWord());
  addButton_->setEnabled(model_->canAdd());
  setButtonSymbol(addButton_, QStringLiteral("plus.circle.fill"), 20,
                  model_->canAdd() ? Palette::accent() : Palette::secondaryText());
  emptyMessage_->setText(model_->isStoreEmpty()
                             ? tr("添加常用人名、地名、术语等，\n帮助语音识别更准确。")
                             : tr("没有匹配的词条"));
}

void DictionaryView::rebuildRows() {
  const QList<DictionaryEntry> entries = model_->filteredEntries();
  list_->clearRows();
  for (qsizetype i = 0; i < entries.size(); ++i) {
    if (i > 0) {
      auto* separator = new Divider(Qt::Horizontal);
      separator->setContentsMargins(12, 0, 0, 0);
      list_->appendRow(separator);
    }
    auto* row = new DictionaryRowView(entries[i]);
    row->setObjectName(QStringLiteral("row"));
    connect(row, &DictionaryRowView::deleteRequested, model_,
            [this, id = entries[i].id] { model_->deleteEntry(id); });
    list_->appendRow(row);
  }
  content_->setCurrentWidget(entries.isEmpty() ? static_cast<QWidget*>(content_->widget(0))
                                               : list_);
  refresh();
}

}  // namespace tolvane::ui
