/*
 * Builds the writing-style page of the settings window and keeps it in step with a
 * StyleSettingsViewModel. A tab list on the left switches a QStackedWidget between the preset list
 * and the custom-prompt list. Each list is a CardListView fed by a keyed list model whose rows are
 * shown as PresetCard or PromptCard widgets. User actions call the view model. Its change signals
 * run refresh, which derives tab and card selection, enabled state, banners, status rows, the
 * custom tab's load and the two PromptSheet dialogs from the model's state. Animation flags in
 * Impl are raised only around the user's own clicks.
 */
#include "ui/settings/style_settings_pane.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "cloud/tolvane_api_service.h"
#include "platform/text.h"
#include "settings/app_settings.h"
#include "ui/common/accessibility_support.h"
#include "ui/common/palette.h"
#include "ui/common/plain_label.h"
#include "ui/common/symbols.h"
#include "ui/common/text_styles.h"
#include "ui/settings/card_list_view.h"
#include "ui/settings/pane_widgets.h"
#include "ui/settings/style_list_models.h"
#include "ui/settings/style_settings_view_model.h"

namespace tolvane {

using ui::Palette::accent;
using ui::Palette::primaryText;
using ui::Palette::secondaryText;
using ui::pane::symbolLabel;
namespace TextStyles = ui::TextStyles;
namespace Symbols = ui::Symbols;

namespace {

// The row widget has no margins; its layout is passed back through `layout` for the caller to
// fill.
QWidget* row(QWidget* parent, int spacing, QHBoxLayout** layout) {
  auto* widget = new QWidget(parent);
  *layout = new QHBoxLayout(widget);
  (*layout)->setContentsMargins(0, 0, 0, 0);
  (*layout)->setSpacing(spacing);
  return widget;
}

// A borderless button drawn in one colour: a text, a symbol, or both. Reached with Tab (an
// accent outline marks the focus) and pressed with Space or Return.
QPushButton* inlineButton(const QString& text, const QString& symbol, const QFont& font,
                          const QColor& color, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFlat(true);
  // With autoDefault off, the button does not become a dialog's default button when it gains
  // focus, so it never takes Return away from that dialog's own default.
  button->setAutoDefault(false);
  button->setFont(font);
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::TabFocus);
  ui::pane::activateOnReturn(button);
  if (!symbol.isEmpty()) {
    // The symbol is 2 px shorter than the font's line height, for example 12 px for a 14 px line,
    // so it sits inside the text line.
    const int size = QFontMetrics(font).height() - 2;
    button->setIcon(Symbols::pixmap(symbol, size, color));
    button->setIconSize(QSize(size, size));
  }
  // The 1 px border is always there and only its colour changes with focus, so gaining focus does
  // not move the content. %1 is the button's colour, %2 the disabled form of it and %3 the accent
  // used for the focus outline.
  button->setStyleSheet(
      QStringLiteral("QPushButton { border: 1px solid transparent; border-radius: 4px; "
                     "padding: 1px 1px; color: %1; background: transparent; }"
                     "QPushButton:focus { border-color: %3; }"
                     "QPushButton:disabled { color: %2; }")
          .arg(color.name(QColor::HexArgb), ui::pane::disabledColor(color).name(QColor::HexArgb),
               accent().name(QColor::HexArgb)));
  return button;
}

// Up to this many characters of a name go into an accessible name.
QString spokenName(const QString& name) {
  return leftWholeCharacters(name, 200);
}

}  // namespace

// One entry of the tab list: symbol and title on a rounded highlight that fades in over 0.15 s
// when the tab is chosen. A screen reader hears a page tab, selected while it is the shown one.
class StyleTabButton : public QAbstractButton {
  Q_OBJECT
  Q_PROPERTY(qreal highlight READ highlight WRITE setHighlight)

 public:
  StyleTabButton(StyleTab tab, QWidget* parent) : QAbstractButton(parent), tab_(tab) {
    ui::exposeAsChoice(this, QAccessible::PageTab);  // before anything asks for it
    // The raw value of the tab is the button's text; paintEvent draws it beside the tab's symbol.
    setText(rawValue(tab));
    setFont(TextStyles::system(13));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The button is checkable so that paintEvent can colour the chosen tab from isChecked().
    // nextCheckState below keeps a click from changing that state itself.
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    ui::pane::activateOnReturn(this);
    ui::marksOwnFocus(this);
  }
  void setSelected(bool selected, bool animated) {
    // "highlight" names the Q_PROPERTY below. 150 is the fade's length in milliseconds, used only
    // when `animated` is set.
    ui::pane::setChoice(this, selected, "highlight", 150, animated);
  }
  qreal highlight() const { return highlight_; }
  void setHighlight(qreal value) {
    highlight_ = value;
    // Each step of the fade writes the property, and update() repaints at the new opacity.
    update();
  }
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    // The width is 10 of padding, a 16 px symbol slot, an 8 px gap, the text and 10 more of
    // padding. The height is the taller of symbol and line plus 12, so a 17 px line gives 29.
    return QSize(10 + 16 + 8 + metrics.horizontalAdvance(text()) + 10,
                 std::max(16, metrics.height()) + 12);
  }

 protected:
  // A click only emits clicked; the checked state changes when refresh calls setSelected.
  void nextCheckState() override {}  // the page sets the selection
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The 1 px inset keeps the 2 px focus outline from being clipped at the button's edge.
    path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    if (highlight_ > 0) {
      // At full highlight the fill is the accent at 12% opacity; halfway through the fade it is
      // 6%.
      painter.fillPath(path, ui::Palette::withOpacity(accent(), 0.12 * highlight_));
    }
    if (ui::showsFocusMark(*this)) {
      painter.setPen(QPen(ui::Palette::withOpacity(accent(), 0.6), 2));
      painter.drawPath(path);
    }
    const QColor color = isChecked() ? accent() : primaryText();
    const int iconSize = 12;
    const QPixmap icon = Symbols::pixmap(symbolName(tab_), iconSize, color);
    // The 12 px icon is centred in the 16 px slot that starts at x 10, so it lands at x 12, and it
    // is centred vertically in the button.
    painter.drawPixmap(QPoint(10 + (16 - iconSize) / 2, (height() - iconSize) / 2), icon);
    painter.setPen(color);
    painter.setFont(font());
    // The text starts at x 34, after padding, slot and gap, and gets the width that remains.
    painter.drawText(QRect(10 + 16 + 8, 0, width() - 34, height()), Qt::AlignVCenter, text());
  }

 private:
  StyleTab tab_;
  qreal highlight_ = 0;
};

namespace {

// A card of either list: the name on one line cut to the space it has, a second text below it,
// and at the end the check mark of the chosen style, after any buttons of the row. Signed out,
// the texts are faded but stay readable against the card.
class StyleCard : public ui::pane::SelectableCard {
 public:
  StyleCard(int textSpacing, QWidget* parent) : SelectableCard(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(12);
    texts = new QVBoxLayout;
    texts->setSpacing(textSpacing);
    name = new ui::pane::ElidedLabel(this);
    name->setObjectName(QStringLiteral("name"));
    name->setFont(nameFont());
    texts->addStretch(1);
    texts->addWidget(name);
    texts->addStretch(1);
    // The text column takes all the width left by the trailing row; the name is cut to that width.
    layout->addLayout(texts, 1);
    trailing = new QHBoxLayout;
    trailing->setSpacing(6);
    check = symbolLabel(QStringLiteral("checkmark.circle.fill"), 16, accent(), this);
    check->setObjectName(QStringLiteral("checkmark"));
    trailing->addWidget(check);
    layout->addLayout(trailing);
  }
  static QFont nameFont() { return TextStyles::system(13, QFont::DemiBold); }
  static QFont secondFont() { return TextStyles::system(11); }

 protected:
  // Adds the text shown below the name.
  void addSecondText(QWidget* text) {
    text->setFont(secondFont());
    // Index 2 is just below the name and above the lower stretch, so the name and the second text
    // stay centred together.
    texts->insertWidget(2, text);
  }
  // Adds a control before the check mark.
  void addTrailing(QWidget* widget) { trailing->insertWidget(trailing->count() - 1, widget); }

  void showChoice(const QString& title, bool selected, bool enabled, bool animated) {
    setAccessibleName(spokenName(title));
    name->setText(title);
    setSelected(selected, animated);
    setEnabled(enabled);  // also disables the controls inside
    // A selected card keeps the accent colour even while disabled; an unselected one is greyed
    // only when disabled.
    name->setColor(selected ? accent() : enabled ? primaryText() : secondaryText());
    check->setVisible(selected);
  }

  ui::pane::ElidedLabel* name = nullptr;
  QLabel* check = nullptr;

 private:
  QVBoxLayout* texts = nullptr;
  QHBoxLayout* trailing = nullptr;
};

// A preset card: name and description, each on one line.
class PresetCard : public StyleCard {
 public:
  // Spacing 2 separates the name from the description; height() counts the same gap.
  explicit PresetCard(QWidget* parent) : StyleCard(2, parent) {
    description = new ui::pane::ElidedLabel(this);
    description->setObjectName(QStringLiteral("description"));
    description->setColor(secondaryText());
    addSecondText(description);
  }
  static int height() {
    // This is the fixed card height that showCards hands to the list. It is 10 of top margin, a
    // name line, the 2 px gap, a description line and 10 of bottom margin, for example 10 + 17 + 2
    // + 14 + 10 = 53.
    return 10 + QFontMetrics(nameFont()).height() + 2 + QFontMetrics(secondFont()).height() + 10;
  }

  void showRow(const StyleTemplateDTO& style, bool selected, bool enabled, bool animated) {
    // The click handler in the pane reads key to select this preset.
    key = style.key;
    setObjectName(QStringLiteral("presetCard_") + style.key);
    setAccessibleDescription(spokenName(style.description));
    description->setText(style.description);
    showChoice(style.name, selected, enabled, animated);
  }

  QString key;

 private:
  ui::pane::ElidedLabel* description = nullptr;
};

// A custom-prompt row: name and the prompt's text on at most two lines, then edit and delete.
class PromptCard : public StyleCard {
 public:
  // Spacing 3 separates the name from the two-line prompt text; height() counts it.
  explicit PromptCard(QWidget* parent) : StyleCard(3, parent) {
    text = new ui::pane::ElidedTextLabel(2, this);
    text->setObjectName(QStringLiteral("promptText"));
    text->setColor(secondaryText());
    addSecondText(text);
    edit = inlineButton(QString(), QStringLiteral("pencil"), TextStyles::system(11),
                        secondaryText(), this);
    edit->setObjectName(QStringLiteral("editButton"));
    remove = inlineButton(QString(), QStringLiteral("trash"), TextStyles::system(11),
                          ui::Palette::withOpacity(ui::Palette::red(), 0.7), this);
    remove->setObjectName(QStringLiteral("deleteButton"));
    addTrailing(edit);
    addTrailing(remove);
  }
  static int height() {
    // Two lines of the second font's lineSpacing match the two-line limit of the prompt text.
    return 10 + QFontMetrics(nameFont()).height() + 3 +
           2 * QFontMetrics(secondFont()).lineSpacing() + 10;
  }

  void showRow(const CustomPromptDTO& shown, bool selected, bool enabled, bool animated) {
    // This copy of the shown prompt is what the card's click, edit and delete handlers pass to the
    // view model.
    prompt = shown;
    setObjectName(QStringLiteral("customPrompt_") + shown.id);
    const QString spoken = spokenName(shown.name);
    // Each action's name includes the prompt's name, so a screen reader can tell the buttons of
    // different rows apart.
    edit->setAccessibleName(StyleSettingsPane::tr("编辑") + QStringLiteral("：") + spoken);
    remove->setAccessibleName(StyleSettingsPane::tr("删除") + QStringLiteral("：") + spoken);
    text->setText(shown.promptText);
    showChoice(shown.name, selected, enabled, animated);
  }

  CustomPromptDTO prompt;
  QPushButton* edit = nullptr;
  QPushButton* remove = nullptr;

 private:
  ui::pane::ElidedTextLabel* text = nullptr;
};

// The orange banner that asks the user to sign in.
QWidget* loginBanner(StyleSettingsViewModel& model, const QString& name, QWidget* parent) {
  const QColor orange = ui::Palette::orange();
  auto* banner = new ui::pane::RoundedPanel(8, ui::Palette::withOpacity(orange, 0.08),
                                            ui::Palette::withOpacity(orange, 0.3), 1, parent);
  banner->setObjectName(name);
  auto* layout = new QHBoxLayout(banner);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(10);
  layout->addWidget(
      symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 16, orange, banner));
  layout->addWidget(ui::plainLabel(StyleSettingsPane::tr("需要登录后才能使用输入优化功能"),
                                   TextStyles::system(13, QFont::Medium), secondaryText(), banner));
  layout->addStretch(1);
  QPushButton* login = inlineButton(StyleSettingsPane::tr("去登录"), QString(),
                                    TextStyles::system(13), accent(), banner);
  login->setObjectName(QStringLiteral("goToLoginButton"));
  layout->addWidget(login);
  // The model is the connection's context, so the connection ends when either the model or the
  // button is destroyed.
  QObject::connect(login, &QPushButton::clicked, &model, [&model] { model.goToLogin(); });
  return banner;
}

// A centred column: the loading and failure rows and the empty view.
QWidget* centredColumn(QWidget* parent, QVBoxLayout** column, int verticalPadding) {
  auto* widget = new QWidget(parent);
  auto* layout = new QHBoxLayout(widget);
  // The stretches on both sides centre the inner column horizontally; verticalPadding sets the
  // space above and below it.
  layout->setContentsMargins(8, verticalPadding, 8, verticalPadding);
  layout->addStretch(1);
  auto* inner = new QWidget(widget);
  *column = new QVBoxLayout(inner);
  (*column)->setContentsMargins(0, 0, 0, 0);
  (*column)->setSpacing(8);
  (*column)->setAlignment(Qt::AlignHCenter);
  layout->addWidget(inner);
  layout->addStretch(1);
  return widget;
}

QLabel* centred(QLabel* label) {
  label->setAlignment(Qt::AlignHCenter);
  return label;
}

// The create and edit forms: name, prompt text, "取消" and "保存".
class PromptSheet : public QDialog {
 public:
  PromptSheet(const QString& title, QWidget* parent) : QDialog(parent) {
    // Window-modal: the sheet blocks only the window it belongs to, not the rest of the
    // application.
    setWindowModality(Qt::WindowModal);
    setWindowTitle(title);
    setAccessibleName(title);
    setFixedWidth(420);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, ui::Palette::windowBackground());
    setPalette(background);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);
    // The dialog takes the size its layout asks for, so its height follows the content while the
    // fields keep it at 420 px wide.
    stack->setSizeConstraint(QLayout::SetFixedSize);
    QLabel* heading =
        ui::plainLabel(title, TextStyles::system(15, QFont::DemiBold), primaryText(), this);
    heading->setObjectName(QStringLiteral("sheetTitle"));
    stack->addWidget(heading, 0, Qt::AlignHCenter);

    auto* nameSection = new QVBoxLayout;
    nameSection->setSpacing(6);
    nameSection->addWidget(ui::plainLabel(
        StyleSettingsPane::tr("名称"), TextStyles::system(12, QFont::Medium), primaryText(), this));
    nameField = new QLineEdit(this);
    nameField->setObjectName(QStringLiteral("promptNameField"));
    nameField->setPlaceholderText(StyleSettingsPane::tr("例如：技术文档、朋友圈文案"));
    // 420 minus the 24 px margins on both sides.
    nameField->setFixedWidth(420 - 48);
    nameField->setAccessibleName(StyleSettingsPane::tr("名称"));
    nameSection->addWidget(nameField);
    stack->addLayout(nameSection);

    auto* textSection = new QVBoxLayout;
    textSection->setSpacing(6);
    textSection->addWidget(ui::plainLabel(StyleSettingsPane::tr("风格具体要求"),
                                          TextStyles::system(12, QFont::Medium), primaryText(),
                                          this));
    auto* editorFrame = new ui::pane::RoundedPanel(6, ui::Palette::textBackground(),
                                                   ui::Palette::separator(), 0.5, this);
    auto* editorLayout = new QVBoxLayout(editorFrame);
    editorLayout->setContentsMargins(4, 4, 4, 4);
    textEditor = new QPlainTextEdit(editorFrame);
    textEditor->setObjectName(QStringLiteral("promptTextEditor"));
    textEditor->setFont(TextStyles::monospaced(11));
    textEditor->setFrameShape(QFrame::NoFrame);
    // Tab moves focus to the next control instead of typing a tab into the text.
    textEditor->setTabChangesFocus(true);
    textEditor->setAccessibleName(StyleSettingsPane::tr("风格具体要求"));
    editorLayout->addWidget(textEditor);
    editorFrame->setFixedHeight(150);
    textSection->addWidget(editorFrame);
    textSection->addWidget(
        ui::plainLabel(StyleSettingsPane::tr("用于控制语音文本的处理方式和输出风格"),
                       TextStyles::caption2(), secondaryText(), this));
    stack->addLayout(textSection);

    auto* buttons = new QHBoxLayout;
    cancelButton = new QPushButton(StyleSettingsPane::tr("取消"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setAutoDefault(false);
    saveButton = new QPushButton(StyleSettingsPane::tr("保存"), this);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    saveButton->setDefault(true);  // Return, while enabled
    buttons->addWidget(cancelButton);
    buttons->addStretch(1);
    buttons->addWidget(saveButton);
    stack->addLayout(buttons);

    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    // Flushing first hands on text typed within the last 150 ms before onSave reads the model.
    connect(saveButton, &QPushButton::clicked, this, [this] {
      flushText();
      onSave();
    });
    // A long text is handed on once typing pauses, not copied out at every keystroke.
    textSync.setSingleShot(true);
    textSync.setInterval(150);
    connect(textEditor, &QPlainTextEdit::textChanged, this, [this] {
      // settingText is set while showValues writes into the editor, so text set by code neither
      // starts the timer nor gets handed back to the model.
      if (!settingText) textSync.start();
    });
    // When typing has paused for 150 ms, the timer fires once and the editor's text goes to the
    // model.
    connect(&textSync, &QTimer::timeout, this, [this] { flushText(); });
  }

  // Shows the form's values without moving the cursor of a field being typed in.
  void showValues(const QString& name, const QString& text, bool canSave) {
    // Comparing first keeps an unchanged name from being set again, which would move the cursor of
    // a name being typed.
    if (nameField->text() != name) nameField->setText(name);
    // While the timer runs, the editor holds text the model has not received, and the model's
    // older text must not replace it. Comparing with shownText leaves the editor, and its cursor,
    // alone when the model only echoes back what was handed on.
    if (!textSync.isActive() && text != shownText) {
      settingText = true;
      textEditor->setPlainText(text);
      settingText = false;
      shownText = text;
    }
    saveButton->setEnabled(canSave);
  }

  // Hands on what was typed in the editor and not yet handed on.
  void flushText() {
    // A stopped timer means nothing has been typed since the last hand-on, so there is nothing to
    // send.
    if (!textSync.isActive()) return;
    textSync.stop();
    // shownText is recorded before onTextEdited, so the refresh that the model's change may
    // trigger sees an echo and leaves the editor alone.
    shownText = textEditor->toPlainText();
    onTextEdited(shownText);
  }

  // The callbacks do nothing until the pane sets them, so calling one is never calling an empty
  // std::function.
  std::function<void()> onCancel = [] {};
  std::function<void()> onSave = [] {};
  std::function<void(const QString&)> onTextEdited = [](const QString&) {};
  QLineEdit* nameField = nullptr;
  QPlainTextEdit* textEditor = nullptr;
  QPushButton* cancelButton = nullptr;
  QPushButton* saveButton = nullptr;

 protected:
  // Escape and the window's close button act as "取消"; the owner hides the sheet.
  void reject() override { cancel(); }
  void closeEvent(QCloseEvent* event) override {
    // The close is refused; the sheet stays visible until refresh hides it after onCancel has
    // changed the model's state.
    event->ignore();
    cancel();
  }

 private:
  void cancel() {
    flushText();
    onCancel();
  }

  QTimer textSync;
  QString shownText;  // the editor's text as last set or handed on
  bool settingText = false;
};

}  // namespace

// --- StyleSettingsPane -----------------------------------------------------------------------

class StyleSettingsPane::Impl {
 public:
  // Index 0 is the preset tab and index 1 the custom tab, as refresh expects.
  StyleTabButton* tabButtons[2] = {nullptr, nullptr};
  // Page 0 holds the preset list and page 1 the custom list, in the order listPage adds them.
  QStackedWidget* detail = nullptr;

  // Preset tab.
  ui::pane::CardListView* presetList = nullptr;
  QWidget* presetBanner = nullptr;
  QWidget* presetLoadingRow = nullptr;
  QWidget* presetFailureRow = nullptr;
  PresetStyleListModel presets;

  // Custom tab.
  ui::pane::CardListView* customList = nullptr;
  QPushButton* newPromptButton = nullptr;
  QWidget* customBanner = nullptr;
  QWidget* customLoadingView = nullptr;
  QWidget* customEmptyView = nullptr;
  CustomPromptListModel prompts;

  PromptSheet* createSheet = nullptr;
  PromptSheet* editSheet = nullptr;

  // Set and cleared by the pane's own, non-spontaneous show and hide events; refresh reads it to
  // decide whether the custom tab is in view.
  bool shown = false;
  // The last visibility for which the custom load was started or cancelled, so refresh acts only
  // when it changes.
  bool customContainerVisible = false;
  // Set while a choice of the person's is applied: only those changes are animated.
  bool animateTab = false;
  // While set, a card that keeps showing the same row fades its new selection instead of switching
  // at once.
  bool animateChoice = false;
};

namespace {

// A page of the detail column: a header above the list's cards, scrolling together.
ui::pane::CardListView* listPage(const QString& name, QStackedWidget* detail,
                                 QVBoxLayout** header) {
  auto* list = new ui::pane::CardListView(detail);
  list->setObjectName(name);
  list->setSpacing(20, 14, 8, 12);
  // The header widget is created without a parent. The caller finds it again through the layout's
  // parentWidget().
  auto* content = new QWidget;
  *header = new QVBoxLayout(content);
  (*header)->setContentsMargins(0, 0, 0, 0);
  (*header)->setSpacing(14);
  list->setHeader(content);
  detail->addWidget(list);
  return list;
}

// Shows the model's rows as cards of one kind in the list; `setUp` wires each new card. A change
// of selection is animated while `animate` is set.
template <class Card, class Model>
void showCards(ui::pane::CardListView* list, Model& model, const bool& animate,
               std::function<void(Card*)> setUp) {
  // The binder captures the model and `animate` by reference, so it reads their values at the
  // moment a row is shown. Both must outlive the list, which holds here because they are Impl
  // members.
  list->setCards(
      [setUp](QWidget* parent) {
        auto* card = new Card(parent);
        setUp(card);
        return card;
      },
      [&model, &animate](QWidget* card, const QModelIndex& index, bool sameRow) {
        // Only a card that goes on showing the same row may animate; a card bound to another row
        // shows its state at once.
        static_cast<Card*>(card)->showRow(model.item(index.row()), model.isSelected(index.row()),
                                          model.isEnabled(), sameRow && animate);
      },
      Card::height());
  // The cards are set up before the model is set, so the list has its factory and binder when the
  // rows arrive.
  list->setModel(&model);
}

}  // namespace

StyleSettingsPane::StyleSettingsPane(QWidget* parent)
    : StyleSettingsPane(AppSettings::shared(), TolvaneApiService::shared(), parent) {}

StyleSettingsPane::StyleSettingsPane(AppSettings& settings, TolvaneApiService& api, QWidget* parent)
    : QWidget(parent),
      viewModel_(new StyleSettingsViewModel(settings, api, this)),
      impl_(new Impl) {
  StyleSettingsViewModel& model = *viewModel_;
  Impl& d = *impl_;
  setObjectName(QStringLiteral("styleSettingsPane"));
  auto* page = new QHBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);

  // Tab list.
  auto* tabList = new QWidget(this);
  tabList->setObjectName(QStringLiteral("styleTabList"));
  // 140 for the tab buttons plus the layout's 8 px margins on each side.
  tabList->setFixedWidth(140 + 16);
  tabList->setAutoFillBackground(true);
  QPalette sidebar = tabList->palette();
  sidebar.setColor(QPalette::Window, ui::Palette::windowBackground());
  tabList->setPalette(sidebar);
  auto* tabs = new QVBoxLayout(tabList);
  tabs->setContentsMargins(8, 0, 8, 0);
  tabs->setSpacing(4);
  QLabel* heading =
      ui::plainLabel(tr("优化风格"), TextStyles::system(14, QFont::Bold), primaryText(), tabList);
  heading->setContentsMargins(12, 16, 12, 8);
  tabs->addWidget(heading);
  for (const StyleTab tab : allStyleTabs) {
    auto* button = new StyleTabButton(tab, tabList);
    button->setObjectName(tab == StyleTab::preset ? QStringLiteral("presetTab")
                                                  : QStringLiteral("customTab"));
    connect(button, &QAbstractButton::clicked, this, [this, tab] {
      // The flag is up only while selectTab runs, so only a refresh triggered inside that call
      // fades the tab highlight; every other refresh switches it at once.
      impl_->animateTab = true;
      viewModel_->selectTab(tab);
      impl_->animateTab = false;
    });
    d.tabButtons[tab == StyleTab::preset ? 0 : 1] = button;
    tabs->addWidget(button);
  }
  tabs->addStretch(1);
  page->addWidget(tabList);

  auto* divider = new QFrame(this);
  divider->setFixedWidth(1);
  divider->setAutoFillBackground(true);
  QPalette line = divider->palette();
  line.setColor(QPalette::Window, ui::Palette::separator());
  divider->setPalette(line);
  page->addWidget(divider);

  d.detail = new QStackedWidget(this);
  page->addWidget(d.detail, 1);

  // Preset tab.
  QVBoxLayout* preset = nullptr;
  d.presetList = listPage(QStringLiteral("presetContent"), d.detail, &preset);
  // The header widget is the owner of the layout that listPage created; header texts, banner and
  // status rows are parented to it.
  QWidget* presetHeader = preset->parentWidget();
  preset->addWidget(ui::plainLabel(tr("预设风格"), TextStyles::system(18, QFont::DemiBold),
                                   primaryText(), presetHeader));
  preset->addWidget(ui::plainLabel(tr("由后台动态管理，选择适合当前场景的风格"),
                                   TextStyles::caption(), secondaryText(), presetHeader));
  d.presetBanner = loginBanner(model, QStringLiteral("presetLoginBanner"), presetHeader);
  preset->addWidget(d.presetBanner);
  {
    QVBoxLayout* column = nullptr;
    d.presetLoadingRow = centredColumn(presetHeader, &column, 8);
    d.presetLoadingRow->setObjectName(QStringLiteral("presetLoadingRow"));
    // The loading row holds a 24 px busy indicator and a caption; refresh shows it only while the
    // first load has no styles yet.
    column->addWidget(new ui::pane::BusyIndicator(24, d.presetLoadingRow), 0, Qt::AlignHCenter);
    column->addWidget(centred(ui::plainLabel(tr("正在加载风格列表…"), TextStyles::system(12),
                                             secondaryText(), d.presetLoadingRow)));
    preset->addWidget(d.presetLoadingRow);
  }
  {
    QVBoxLayout* column = nullptr;
    d.presetFailureRow = centredColumn(presetHeader, &column, 8);
    d.presetFailureRow->setObjectName(QStringLiteral("presetFailureRow"));
    column->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle"), 20, secondaryText(),
                                  d.presetFailureRow),
                      0, Qt::AlignHCenter);
    column->addWidget(centred(ui::plainLabel(tr("加载风格列表失败"), TextStyles::system(12),
                                             secondaryText(), d.presetFailureRow)));
    QPushButton* retry =
        inlineButton(tr("重试"), QString(), TextStyles::system(12), accent(), d.presetFailureRow);
    retry->setObjectName(QStringLiteral("retryButton"));
    // Retrying asks the model to load the styles again; the failure row hides once refresh sees a
    // load in progress or a non-empty list.
    connect(retry, &QPushButton::clicked, this, [this] { viewModel_->loadStyles(); });
    column->addWidget(retry, 0, Qt::AlignHCenter);
    preset->addWidget(d.presetFailureRow);
  }
  showCards<PresetCard>(d.presetList, d.presets, d.animateChoice, [this](PresetCard* card) {
    // Going through choose raises animateChoice, so the newly selected card fades in.
    connect(card, &QAbstractButton::clicked, this,
            [this, card] { choose([&] { viewModel_->selectPresetStyle(card->key); }); });
  });

  // Custom tab.
  QVBoxLayout* custom = nullptr;
  d.customList = listPage(QStringLiteral("customContent"), d.detail, &custom);
  QWidget* customHeader = custom->parentWidget();
  {
    QHBoxLayout* header = nullptr;
    custom->addWidget(row(customHeader, 6, &header));
    header->addWidget(ui::plainLabel(tr("自定义风格"), TextStyles::system(18, QFont::DemiBold),
                                     primaryText(), customHeader));
    header->addStretch(1);
    d.newPromptButton = inlineButton(tr("新建"), QStringLiteral("plus"),
                                     TextStyles::system(12, QFont::Medium), accent(), customHeader);
    d.newPromptButton->setObjectName(QStringLiteral("newPromptButton"));
    // Starting a new prompt only changes the model; refresh opens the create sheet when
    // showCreateSheet becomes true.
    connect(d.newPromptButton, &QPushButton::clicked, this,
            [this] { viewModel_->startNewPrompt(); });
    header->addWidget(d.newPromptButton);
  }
  d.customBanner = loginBanner(model, QStringLiteral("customLoginBanner"), customHeader);
  custom->addWidget(d.customBanner);
  {
    QVBoxLayout* column = nullptr;
    d.customLoadingView = centredColumn(customHeader, &column, 8);
    d.customLoadingView->setObjectName(QStringLiteral("customLoadingView"));
    column->addWidget(new ui::pane::BusyIndicator(24, d.customLoadingView), 0, Qt::AlignHCenter);
    column->addWidget(centred(ui::plainLabel(tr("正在加载自定义风格…"), TextStyles::system(12),
                                             secondaryText(), d.customLoadingView)));
    custom->addWidget(d.customLoadingView);
  }
  {
    QVBoxLayout* column = nullptr;
    d.customEmptyView = centredColumn(customHeader, &column, 20);
    d.customEmptyView->setObjectName(QStringLiteral("customEmptyView"));
    column->addWidget(symbolLabel(QStringLiteral("doc.text.magnifyingglass"), 24, secondaryText(),
                                  d.customEmptyView),
                      0, Qt::AlignHCenter);
    column->addWidget(centred(ui::plainLabel(tr("暂无自定义风格"), TextStyles::system(13),
                                             secondaryText(), d.customEmptyView)));
    column->addWidget(
        centred(ui::plainLabel(tr("点击右上角「新建」创建你的第一条风格"), TextStyles::system(11),
                               ui::Palette::withOpacity(secondaryText(), 0.7), d.customEmptyView)));
    // The empty view is shown, through refresh, whenever no custom prompt exists and none is
    // loading.
    custom->addWidget(d.customEmptyView);
  }
  showCards<PromptCard>(d.customList, d.prompts, d.animateChoice, [this](PromptCard* card) {
    connect(card, &QAbstractButton::clicked, this,
            [this, card] { choose([&] { viewModel_->selectCustomPrompt(card->prompt); }); });
    // Editing and deleting act on the card's copy of its prompt, not on a row index, which may
    // have moved.
    connect(card->edit, &QPushButton::clicked, this,
            [this, card] { viewModel_->beginEditPrompt(card->prompt); });
    connect(card->remove, &QPushButton::clicked, this,
            [this, card] { viewModel_->removeCustomPrompt(card->prompt); });
  });

  // Sheets.
  d.createSheet = new PromptSheet(tr("新建自定义风格"), this);
  d.createSheet->setObjectName(QStringLiteral("createPromptSheet"));
  // Cancelling clears the state that refresh maps to the sheet's visibility, and refresh then
  // hides the sheet.
  d.createSheet->onCancel = [this] { viewModel_->setShowCreateSheet(false); };
  d.createSheet->onSave = [this] { viewModel_->saveNewPrompt(); };
  d.editSheet = new PromptSheet(tr("编辑自定义风格"), this);
  d.editSheet->setObjectName(QStringLiteral("editPromptSheet"));
  d.editSheet->onCancel = [this] { viewModel_->setEditingPrompt(std::nullopt); };
  d.editSheet->onSave = [this] {
    // Saving an edit happens only while the model has a prompt being edited.
    if (const auto& prompt = viewModel_->editingPrompt()) viewModel_->saveEditedPrompt(*prompt);
  };
  for (PromptSheet* sheet : {d.createSheet, d.editSheet}) {
    // textEdited is emitted only for typing, not for setText, so the name that showValues writes
    // back does not return to the model.
    connect(sheet->nameField, &QLineEdit::textEdited, &model,
            &StyleSettingsViewModel::setNewPromptName);
    sheet->onTextEdited = [this](const QString& text) {
      // Text the model already has is not set again, so no change signal fires and no refresh runs
      // for it.
      if (text != viewModel_->newPromptText()) viewModel_->setNewPromptText(text);
    };
  }

  // The lists follow the state row by row; everything else is redrawn on each change.
  connect(&model, &StyleSettingsViewModel::stylesChanged, this,
          [this] { impl_->presets.setItems(viewModel_->styles()); });
  connect(&model, &StyleSettingsViewModel::customPromptsChanged, this,
          [this] { impl_->prompts.setItems(viewModel_->customPrompts()); });
  // Qt runs slots in the order they were connected. For the styles and prompts signals, setItems
  // therefore runs before refresh, and setSelectedKey sees the new rows.
  for (auto signal :
       {&StyleSettingsViewModel::isLoadingChanged, &StyleSettingsViewModel::loadFailedChanged,
        &StyleSettingsViewModel::selectedTabChanged, &StyleSettingsViewModel::customPromptsChanged,
        &StyleSettingsViewModel::stylesChanged,
        &StyleSettingsViewModel::isLoadingCustomPromptsChanged,
        &StyleSettingsViewModel::showCreateSheetChanged,
        &StyleSettingsViewModel::editingPromptChanged,
        &StyleSettingsViewModel::newPromptNameChanged,
        &StyleSettingsViewModel::newPromptTextChanged, &StyleSettingsViewModel::isLoggedInChanged,
        &StyleSettingsViewModel::writingStyleKeyChanged}) {
    connect(&model, signal, this, &StyleSettingsPane::refresh);
  }
  // The lists and the first refresh start from the model's current state, before any signal
  // arrives.
  d.presets.setItems(model.styles());
  d.prompts.setItems(model.customPrompts());
  refresh();
}

void StyleSettingsPane::choose(const std::function<void()>& select) {
  impl_->animateChoice = true;  // the person's own choice fades in
  // select runs with the flag up, so every card updated inside it may fade.
  select();
  impl_->animateChoice = false;
}

StyleSettingsPane::~StyleSettingsPane() {
  // Cutting the model's connections to this pane first means no model signal reaches its slots
  // during the rest of the destruction.
  viewModel_->disconnect(this);
  delete impl_;
  // A null impl_ makes refresh and hideEvent return early for anything that still arrives
  // afterwards.
  impl_ = nullptr;
}

void StyleSettingsPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show comes from the window system, for example a restored window. Only the
  // pane's own show counts as appearing.
  if (event->spontaneous()) return;
  impl_->shown = true;
  // The model hears of the appearance before refresh, so refresh reflects what handleAppear has
  // done.
  viewModel_->handleAppear();
  refresh();
}

void StyleSettingsPane::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // The impl_ check lets a hide that arrives after the destructor do nothing.
  if (event->spontaneous() || !impl_) return;
  impl_->shown = false;
  refresh();
}

void StyleSettingsPane::refresh() {
  if (!impl_) return;
  StyleSettingsViewModel& model = *viewModel_;
  Impl& d = *impl_;
  const bool signedIn = model.isLoggedIn();
  const bool customTab = model.selectedTab() == StyleTab::custom;

  d.tabButtons[0]->setSelected(!customTab, d.animateTab);
  d.tabButtons[1]->setSelected(customTab, d.animateTab);
  // The page index follows the same order as the tabs: 0 is preset, 1 is custom.
  d.detail->setCurrentIndex(customTab ? 1 : 0);

  // The cards: each list reports only the rows whose selection or state changes.
  const QString key = model.writingStyleKey();
  // Both lists get the same key, and each finds it only among its own rows. A "custom:" key has no
  // preset row, so no preset card is selected.
  d.presets.setSelectedKey(key);
  d.presets.setEnabled(signedIn);
  d.prompts.setSelectedKey(key);
  d.prompts.setEnabled(signedIn);

  // Preset tab.
  const bool noStyles = model.styles().isEmpty();
  d.presetBanner->setVisible(!signedIn);
  // During a reload the existing cards stay, and the loading row appears only while there are no
  // styles at all.
  d.presetLoadingRow->setVisible(model.isLoading() && noStyles);
  // The failure row needs all three conditions: not loading, no styles and a failed load.
  d.presetFailureRow->setVisible(!model.isLoading() && noStyles && model.loadFailed());

  // Custom tab.
  const bool noPrompts = model.customPrompts().isEmpty();
  d.newPromptButton->setEnabled(signedIn);
  d.customBanner->setVisible(!signedIn);
  d.customLoadingView->setVisible(model.isLoadingCustomPrompts() && noPrompts);
  // This does not depend on sign-in: a signed-out user with no prompts also sees the empty view,
  // with the banner above it.
  d.customEmptyView->setVisible(!model.isLoadingCustomPrompts() && noPrompts);

  // The custom tab's load runs each time its content comes into view.
  const bool customVisible = d.shown && customTab;
  // Acting only on a change keeps repeated refreshes from restarting the load. Switching to the
  // custom tab while the pane is shown starts the load once; hiding the pane or going back to
  // presets cancels it.
  if (customVisible != d.customContainerVisible) {
    d.customContainerVisible = customVisible;
    if (customVisible) {
      model.startCustomTabLoad();
    } else {
      model.cancelCustomTabLoad();
    }
  }

  // Sheets.
  const auto present = [&](PromptSheet* sheet, bool show) {
    if (show) {
      // The values are written on every refresh, also while the sheet is open, so the save button
      // follows canSavePrompt as the user types.
      sheet->showValues(model.newPromptName(), model.newPromptText(), model.canSavePrompt());
      if (!sheet->isVisible()) {
        // open() shows the sheet window-modal without blocking, so refresh returns at once; the
        // name field then takes focus.
        sheet->open();
        sheet->nameField->setFocus();
      }
    } else if (sheet->isVisible()) {
      sheet->hide();
    }
  };
  present(d.createSheet, model.showCreateSheet());
  // The edit sheet is shown exactly while the model has a prompt being edited.
  present(d.editSheet, model.editingPrompt().has_value());
}

}  // namespace tolvane

#include "style_settings_pane.moc"
