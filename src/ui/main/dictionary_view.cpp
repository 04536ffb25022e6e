/*
 * Builds the personal-dictionary page as a column of bands: a search band, a scrolling strip of
 * category filter pills, the word list or an empty-state panel in its place, and a band for adding
 * a word. The controls write their input into DictionaryViewModel. Its change signals call
 * refresh, which copies the model's state back into every control. A change in the filtered row
 * count runs only refreshContent, which swaps between list and empty panel. CategoryPill paints
 * the capsule-shaped filter buttons, and a row delegate paints each word with its category symbol
 * and label.
 */
#include "ui/main/dictionary_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/text.h"
#include "ui/common/accessibility_support.h"
#include "ui/common/palette.h"
#include "ui/common/symbols.h"
#include "ui/common/text_styles.h"
#include "ui/main/dictionary_view_model.h"
#include "ui/main/entry_list.h"
#include "ui/main/page_widgets.h"

namespace tolvane::ui {
namespace {

// Padding inside a pill and the side of its symbol, in pixels; sizeHint and paintEvent must use
// the same values so the painted text fits the hinted size.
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
  // Assistive technologies see the pill as a radio button.
  exposeAsChoice(this, QAccessible::RadioButton);  // one category of several is shown
  setText(title);
  marksOwnFocus(this);
  setFont(TextStyles::caption());
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::TabFocus);
  // Checkable so the checked state can mirror selected_. A click also flips it on its own, which
  // refresh then overrides.
  setCheckable(true);
}

void CategoryPill::setSelected(bool selected) {
  selected_ = selected;
  // selected_ drives the painting and the check state drives accessibility; setting both here
  // keeps them equal.
  setChecked(selected);  // how assistive technologies learn which pill is selected
  update();
}

QSize CategoryPill::sizeHint() const {
  const QFontMetrics metrics(font());
  // Example: a title 24 pixels wide with a symbol gives 24 + 2 × 10 + 10 + 4 = 58. With a font 13
  // high, the height is max(13, 10) + 2 × 5 = 23.
  int width = metrics.horizontalAdvance(text()) + 2 * pillHorizontalInset;
  if (icon_) width += pillSymbolSize + 4;
  return QSize(width, qMax(metrics.height(), pillSymbolSize) + 2 * pillVerticalInset);
}

void CategoryPill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Inset by a quarter pixel so the half-pixel outline stays inside the widget.
  const QRectF bounds = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
  QPainterPath capsule;
  // A corner radius of half the height turns the rectangle into a capsule with round ends.
  capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
  painter.fillPath(capsule, selected_ ? Palette::accent() : Palette::controlBackground());
  // Only an unselected pill gets an outline; the accent fill marks the selected one.
  if (!selected_) {
    painter.setPen(QPen(Palette::separator(), 0.5));
    painter.drawPath(capsule);
  }
  // The focus ring is drawn one pixel inside the capsule, white on the accent fill and accent on
  // the plain fill, so it stays visible in both states.
  if (showsFocusMark(*this)) {
    QPainterPath ring;
    const QRectF inner = bounds.adjusted(1, 1, -1, -1);
    ring.addRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    painter.setPen(QPen(selected_ ? QColor(Qt::white) : Palette::accent(), 1.5));
    painter.drawPath(ring);
  }
  const QColor foreground = selected_ ? QColor(Qt::white) : Palette::primaryText();
  int x = pillHorizontalInset;
  if (icon_) {
    // Rendered at twice the drawn size so it stays sharp when scaled into the 10-pixel box.
    const QPixmap symbol = Symbols::pixmap(*icon_, pillSymbolSize * 2, foreground);
    painter.drawPixmap(QRect(x, (height() - pillSymbolSize) / 2, pillSymbolSize, pillSymbolSize),
                       symbol);
    x += pillSymbolSize + 4;
  }
  painter.setPen(foreground);
  painter.setFont(font());
  // The text starts after the symbol when there is one and is centred vertically.
  painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

namespace {

// One word: category symbol, the word, the category's label and the delete button.
class DictionaryRowDelegate : public EntryRowDelegate {
 public:
  // Four pixels of vertical padding, with the delete button centred in the row. Each category's
  // symbol is rendered once here, not per paint.
  explicit DictionaryRowDelegate(QObject* parent = nullptr)
      : EntryRowDelegate(4, true, parent),
        wordFont_(TextStyles::system(13)),
        categoryFont_(TextStyles::caption()),
        deleteSymbol_(buttonPixmap(QStringLiteral("trash"), Palette::secondaryText())) {
    for (DictionaryCategory category : allDictionaryCategories) {
      const QPixmap symbol = Symbols::pixmap(icon(category), 13, Palette::secondaryText());
      // Keyed by display name because that is what rows return as EntryDetailRole. A name not in
      // the table yields a null pixmap, which draws nothing.
      categorySymbols_.insert(displayName(category), symbol);
    }
  }

 protected:
  int contentHeight(const QModelIndex&, int) const override {
    // A row is as tall as a line of mixed Latin and CJK text, but at least as tall as the symbol
    // frame.
    return qMax(wordLine_, symbolFrame.height());
  }

  void paintContent(QPainter* painter, const QRect& content,
                    const QModelIndex& index) const override {
    const QString category = index.data(EntryDetailRole).toString();
    const QRect symbolBox(content.left(), content.top(), symbolFrame.width(), content.height());
    const QPixmap symbol = categorySymbols_.value(category);
    const QSize symbolSize = symbol.deviceIndependentSize().toSize();
    // Centres the symbol in its frame; the +1 rounds an odd gap toward the far side. Example: a
    // 13-wide symbol in the 20-wide frame starts (20 − 13 + 1) / 2 = 4 pixels in.
    painter->drawPixmap(QRect(symbolBox.left() + (symbolBox.width() - symbolSize.width() + 1) / 2,
                              symbolBox.top() + (symbolBox.height() - symbolSize.height() + 1) / 2,
                              symbolSize.width(), symbolSize.height()),
                        symbol);

    const QFontMetrics categoryMetrics(categoryFont_);
    const int categoryWidth = categoryMetrics.size(Qt::TextSingleLine, category).width();
    // The category label is right-aligned by placing its box flush with the content's right edge
    // at the label's exact width.
    const QRect categoryBox(content.right() + 1 - categoryWidth, content.top(), categoryWidth,
                            content.height());
    painter->setFont(categoryFont_);
    painter->setPen(Palette::secondaryText());
    painter->drawText(categoryBox, Qt::AlignLeft | Qt::AlignVCenter, category);

    const int wordLeft = symbolBox.right() + 1 + spacing;
    // The word fills the space between symbol and label, less the spacing on each side. Example:
    // content from 0 to 299 with a 30-wide label puts the label at 270, the word at 20 + 10 = 30,
    // and gives it 270 − 10 − 30 = 230 pixels.
    const int wordWidth = categoryBox.left() - spacing - wordLeft;
    // The word is cut to what could fit in one line before eliding, so very long words are not
    // measured in full.
    const QString word =
        onOneLine(visiblePrefix(index.data(Qt::DisplayRole).toString(), wordWidth, 1));
    painter->setFont(wordFont_);
    painter->setPen(Palette::primaryText());
    painter->drawText(QRect(wordLeft, content.top(), wordWidth, content.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(wordFont_).elidedText(word, Qt::ElideRight, wordWidth));
  }

  QPixmap buttonSymbol(const QModelIndex&) const override { return deleteSymbol_; }

 private:
  static constexpr QSize symbolFrame{20, 16};
  static constexpr int spacing = 10;

  QFont wordFont_;
  QFont categoryFont_;
  // Declared after wordFont_, so that font is already set when this initializer reads it.
  int wordLine_ = mixedLineHeight(wordFont_);
  QPixmap deleteSymbol_;
  QHash<QString, QPixmap> categorySymbols_;
};

}  // namespace

// The view model is created as a child of this page and lives as long as the page.
DictionaryView::DictionaryView(UserDictionary& dictionary, QWidget* parent)
    : QWidget(parent), model_(new DictionaryViewModel(dictionary, this)) {
  setObjectName(QStringLiteral("dictionaryView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  search_ = new SearchBand(tr("搜索词条…"), 12, 8, 8, this);
  search_->field()->setAccessibleName(tr("搜索词条"));
  connect(search_, &SearchBand::textEdited, model_, &DictionaryViewModel::setSearchText);
  layout->addWidget(search_);
  layout->addWidget(new Divider(Qt::Horizontal));
  layout->addWidget(buildCategoryBar());
  layout->addWidget(new Divider(Qt::Horizontal));
  layout->addWidget(buildContent(), 1);
  layout->addWidget(new Divider(Qt::Horizontal));
  layout->addWidget(buildAddBand());

  // Every view-state change funnels into one refresh, so the controls always show the model's
  // current state.
  connect(model_, &DictionaryViewModel::searchTextChanged, this, &DictionaryView::refresh);
  connect(model_, &DictionaryViewModel::selectedCategoryChanged, this, &DictionaryView::refresh);
  connect(model_, &DictionaryViewModel::newWordChanged, this, &DictionaryView::refresh);
  connect(model_, &DictionaryViewModel::newCategoryChanged, this, &DictionaryView::refresh);
  // Adding or deleting a word changes the row count without any view-state signal, so the list or
  // empty panel is updated through this path.
  whenRowCountChanges(model_->rows(), this, [this] { refreshContent(); });
  // Brings the controls and the list in line with the model's initial state.
  refresh();
}

QWidget* DictionaryView::buildCategoryBar() {
  auto* bar = new QScrollArea;
  bar->setObjectName(QStringLiteral("categoryBar"));
  bar->setFrameShape(QFrame::NoFrame);
  bar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  bar->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  bar->setWidgetResizable(true);
  bar->setFocusPolicy(Qt::NoFocus);
  auto* strip = filledWidget(Palette::controlBackground());
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(6);
  // Builds one pill; std::nullopt stands for the "全部" pill that clears the filter.
  const auto addPill = [&](std::optional<DictionaryCategory> category) {
    auto* pill = category ? new CategoryPill(categoryLabel(*category), icon(*category))
                          : new CategoryPill(tr("全部"), std::nullopt);
    // Object names come from the category's raw value, or "all" for the pill without a category.
    pill->setObjectName(QStringLiteral("pill.") + (category ? rawValue(*category) : "all"));
    // A category pill toggles that category, so a second click returns to "全部"; the "全部" pill
    // always clears the filter.
    connect(pill, &CategoryPill::clicked, model_, [this, category] {
      if (category) {
        model_->toggleCategory(*category);
      } else {
        model_->setSelectedCategory(std::nullopt);
      }
      // When the choice did not change, the model emits nothing, so refresh is called here to
      // restore each pill's check state.
      refresh();  // the click toggled the pill's own check state
    });
    pills_.append({category, pill});
    row->addWidget(pill);
  };
  addPill(std::nullopt);
  for (DictionaryCategory category : allDictionaryCategories) addPill(category);
  row->addStretch(1);
  bar->setWidget(strip);
  // Fixed to the strip's hinted height, since both scroll bars are off and the strip scrolls only
  // by wheel or focus.
  bar->setFixedHeight(strip->sizeHint().height());
  return bar;
}

QWidget* DictionaryView::buildContent() {
  content_ = new QStackedWidget;
  content_->setObjectName(QStringLiteral("content"));

  // The empty panel is added first, at index 0, which refreshContent relies on.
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
  // Its text is chosen in refreshContent, depending on whether the store or only the filter is
  // empty.
  emptyMessage_ = plainLabel(QString(), TextStyles::callout(), Palette::secondaryText());
  emptyMessage_->setObjectName(QStringLiteral("emptyMessage"));
  emptyMessage_->setAlignment(Qt::AlignHCenter);
  texts->addWidget(emptyMessage_);
  emptyLayout->addLayout(texts);
  emptyLayout->addStretch(1);
  content_->addWidget(empty);

  // Delete and Backspace, the context menu and the row's button all call deleteRow with a row of
  // the filtered model.
  list_ = new EntryListView(new DictionaryRowDelegate, tr("删除"),
                            {QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)});
  list_->setObjectName(QStringLiteral("list"));
  list_->setAccessibleName(tr("词条"));
  list_->setUniformItemSizes(true);
  list_->setModel(model_->rows());
  connect(list_, &EntryListView::actionTriggered, model_, &DictionaryViewModel::deleteRow);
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
  categoryPicker_->setAccessibleName(tr("新词条的类别"));
  for (DictionaryCategory category : allDictionaryCategories) {
    // The category's enum value is stored as item data; refresh and the activated handler map
    // between picker index and category through it.
    categoryPicker_->addItem(QIcon(Symbols::pixmap(icon(category), 28, Palette::primaryText())),
                             categoryLabel(category), int(category));
  }
  // activated fires only on the user's choice, so refresh's own setCurrentIndex does not loop back
  // into the model.
  connect(categoryPicker_, &QComboBox::activated, model_, [this](int index) {
    model_->setNewCategory(DictionaryCategory(categoryPicker_->itemData(index).toInt()));
  });
  row->addWidget(categoryPicker_);

  newWord_ = new QLineEdit;
  newWord_->setObjectName(QStringLiteral("newWordField"));
  newWord_->setPlaceholderText(tr("输入新词条…"));
  newWord_->setFont(TextStyles::body());
  newWord_->setAccessibleName(tr("新词条"));
  // textEdited ignores programmatic setText, so the text refresh writes back does not echo into
  // the model.
  connect(newWord_, &QLineEdit::textEdited, model_, &DictionaryViewModel::setNewWord);
  // Return adds the word the same way as the add button; blank input is ignored by addWord.
  connect(newWord_, &QLineEdit::returnPressed, model_, &DictionaryViewModel::addWord);
  row->addWidget(newWord_, 1);

  addButton_ = symbolButton(QStringLiteral("plus.circle.fill"), 20, Palette::secondaryText());
  addButton_->setObjectName(QStringLiteral("addButton"));
  addButton_->setAccessibleName(tr("添加"));
  connect(addButton_, &QToolButton::clicked, model_, &DictionaryViewModel::addWord);
  row->addWidget(addButton_);
  return band;
}

void DictionaryView::refresh() {
  // Writes the model's search text back into the search band.
  search_->setText(model_->searchText());
  for (const auto& [category, pill] : pills_)
    pill->setSelected(category == model_->selectedCategory());
  // findData returns −1 for a category not in the picker, which clears the selection.
  const int pickerIndex = categoryPicker_->findData(int(model_->newCategory()));
  if (categoryPicker_->currentIndex() != pickerIndex) categoryPicker_->setCurrentIndex(pickerIndex);
  // Set only when different, which keeps the cursor position while the user types.
  if (newWord_->text() != model_->newWord()) newWord_->setText(model_->newWord());
  addButton_->setEnabled(model_->canAdd());
  // The add symbol turns to the accent colour only when there is something to add.
  setButtonSymbol(addButton_, QStringLiteral("plus.circle.fill"), 20,
                  model_->canAdd() ? Palette::accent() : Palette::secondaryText());
  refreshContent();
}

void DictionaryView::refreshContent() {
  // With an empty store the panel explains the page's use; otherwise the filter has hidden every
  // word.
  emptyMessage_->setText(model_->isStoreEmpty()
                             ? tr("添加常用人名、地名、术语等，\n帮助语音识别更准确。")
                             : tr("没有匹配的词条"));
  // Chooses between the empty panel and the list by the filtered row count.
  content_->setCurrentWidget(model_->rows()->rowCount() == 0 ? content_->widget(0) : list_);
}

}  // namespace tolvane::ui
