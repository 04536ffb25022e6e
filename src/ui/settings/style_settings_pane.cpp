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
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "cloud/tolvane_api_service.h"
#include "settings/app_settings.h"
#include "ui/common/palette.h"
#include "ui/common/plain_label.h"
#include "ui/common/symbols.h"
#include "ui/common/text_styles.h"
#include "ui/settings/pane_widgets.h"
#include "ui/settings/style_settings_view_model.h"

namespace tolvane {

using ui::Palette::accent;
using ui::Palette::primaryText;
using ui::Palette::secondaryText;
using ui::pane::symbolLabel;
namespace TextStyles = ui::TextStyles;
namespace Symbols = ui::Symbols;

namespace {

QWidget* row(QWidget* parent, int spacing, QHBoxLayout** layout) {
  auto* widget = new QWidget(parent);
  *layout = new QHBoxLayout(widget);
  (*layout)->setContentsMargins(0, 0, 0, 0);
  (*layout)->setSpacing(spacing);
  return widget;
}

// A borderless button drawn in one colour: a text, a symbol, or both.
QPushButton* inlineButton(const QString& text, const QString& symbol, const QFont& font,
                          const QColor& color, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFlat(true);
  button->setAutoDefault(false);
  button->setFont(font);
  button->setCursor(Qt::PointingHandCursor);
  if (!symbol.isEmpty()) {
    const int size = QFontMetrics(font).height() - 2;
    button->setIcon(Symbols::pixmap(symbol, size, color));
    button->setIconSize(QSize(size, size));
  }
  button->setStyleSheet(
      QStringLiteral("QPushButton { border: none; padding: 2px 2px; color: %1; "
                     "background: transparent; }"
                     "QPushButton:disabled { color: %2; }")
          .arg(color.name(QColor::HexArgb), ui::pane::disabledColor(color).name(QColor::HexArgb)));
  return button;
}

// One entry of the tab list: symbol and title on a rounded highlight when selected.
class TabButton : public QAbstractButton {
 public:
  TabButton(StyleTab tab, QWidget* parent) : QAbstractButton(parent), tab_(tab) {
    setText(rawValue(tab));
    setFont(TextStyles::system(13));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void setSelected(bool selected) {
    selected_ = selected;
    update();
  }
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    return QSize(10 + 16 + 8 + metrics.horizontalAdvance(text()) + 10,
                 std::max(16, metrics.height()) + 12);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()), 6, 6);
      painter.fillPath(path, ui::Palette::withOpacity(accent(), 0.12));
    }
    const QColor color = selected_ ? accent() : primaryText();
    const int iconSize = 12;
    const QPixmap icon = Symbols::pixmap(symbolName(tab_), iconSize, color);
    painter.drawPixmap(QPoint(10 + (16 - iconSize) / 2, (height() - iconSize) / 2), icon);
    painter.setPen(color);
    painter.setFont(font());
    painter.drawText(QRect(10 + 16 + 8, 0, width() - 34, height()), Qt::AlignVCenter, text());
  }

 private:
  StyleTab tab_;
  bool selected_ = false;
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
  QObject::connect(login, &QPushButton::clicked, &model, [&model] { model.goToLogin(); });
  return banner;
}

// A centred column: the loading and failure rows and the empty view.
QWidget* centredColumn(QWidget* parent, QVBoxLayout** column, int verticalPadding) {
  auto* widget = new QWidget(parent);
  auto* layout = new QHBoxLayout(widget);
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
    setWindowModality(Qt::WindowModal);
    setFixedWidth(420);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, ui::Palette::windowBackground());
    setPalette(background);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);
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
    nameField->setFixedWidth(420 - 48);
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
    textEditor->setTabChangesFocus(true);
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

    connect(cancelButton, &QPushButton::clicked, this, [this] { onCancel(); });
    connect(saveButton, &QPushButton::clicked, this, [this] { onSave(); });
  }

  // Shows the form's values without moving the cursor of a field being typed in.
  void showValues(const QString& name, const QString& text, bool canSave) {
    if (nameField->text() != name) nameField->setText(name);
    if (textEditor->toPlainText() != text) textEditor->setPlainText(text);
    saveButton->setEnabled(canSave);
  }

  std::function<void()> onCancel = [] {};
  std::function<void()> onSave = [] {};
  QLineEdit* nameField = nullptr;
  QPlainTextEdit* textEditor = nullptr;
  QPushButton* cancelButton = nullptr;
  QPushButton* saveButton = nullptr;

 protected:
  // Escape and the window's close button act as "取消"; the owner hides the sheet.
  void reject() override { onCancel(); }
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    onCancel();
  }
};

}  // namespace

// --- StyleSettingsPane -----------------------------------------------------------------------

class StyleSettingsPane::Impl {
 public:
  TabButton* tabButtons[2] = {nullptr, nullptr};
  QStackedWidget* detail = nullptr;

  // Preset tab.
  QWidget* presetBanner = nullptr;
  QWidget* presetLoadingRow = nullptr;
  QWidget* presetFailureRow = nullptr;
  QWidget* presetCards = nullptr;
  QVBoxLayout* presetCardsLayout = nullptr;
  QList<StyleTemplateDTO> shownStyles;
  QList<ui::pane::SelectableCard*> styleCards;

  // Custom tab.
  QPushButton* newPromptButton = nullptr;
  QWidget* customBanner = nullptr;
  QWidget* customLoadingView = nullptr;
  QWidget* customEmptyView = nullptr;
  QWidget* customRows = nullptr;
  QVBoxLayout* customRowsLayout = nullptr;
  QList<CustomPromptDTO> shownPrompts;
  struct PromptRow {
    ui::pane::SelectableCard* card;
    QLabel* name;
    QLabel* check;
  };
  QList<PromptRow> promptRows;

  PromptSheet* createSheet = nullptr;
  PromptSheet* editSheet = nullptr;

  bool shown = false;
  bool customContainerVisible = false;
};

StyleSettingsPane::StyleSettingsPane(QWidget* parent)
    : StyleSettingsPane(AppSettings::shared(), TolvaneApiService::shared(), parent) {}

StyleSettingsPane::StyleSettingsPane(AppSettings& settings, TolvaneApiService& api, QWidget* parent)
    : QWidget(parent),
      viewModel_(new StyleSettingsViewModel(settings, api, this)),
      impl_(new Impl) {
  StyleSettingsViewModel& model = *viewModel_;
  setObjectName(QStringLiteral("styleSettingsPane"));
  auto* page = new QHBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);

  // Tab list.
  auto* tabList = new QWidget(this);
  tabList->setObjectName(QStringLiteral("styleTabList"));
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
    auto* button = new TabButton(tab, tabList);
    button->setObjectName(tab == StyleTab::preset ? QStringLiteral("presetTab")
                                                  : QStringLiteral("customTab"));
    connect(button, &QAbstractButton::clicked, this, [this, tab] { viewModel_->selectTab(tab); });
    impl_->tabButtons[tab == StyleTab::preset ? 0 : 1] = button;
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

  impl_->detail = new QStackedWidget(this);
  page->addWidget(impl_->detail, 1);

  const auto scrollPage = [this](const QString& name, QVBoxLayout** content) {
    auto* scroll = new QScrollArea(impl_->detail);
    scroll->setObjectName(name);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget(scroll);
    inner->setAutoFillBackground(true);
    QPalette background = inner->palette();
    background.setColor(QPalette::Window, ui::Palette::controlBackground());
    inner->setPalette(background);
    *content = new QVBoxLayout(inner);
    (*content)->setContentsMargins(20, 20, 20, 20);
    (*content)->setSpacing(14);
    scroll->setWidget(inner);
    impl_->detail->addWidget(scroll);
    return inner;
  };

  // Preset tab.
  QVBoxLayout* preset = nullptr;
  QWidget* presetPage = scrollPage(QStringLiteral("presetContent"), &preset);
  preset->addWidget(ui::plainLabel(tr("预设风格"), TextStyles::system(18, QFont::DemiBold),
                                   primaryText(), presetPage));
  preset->addWidget(ui::plainLabel(tr("由后台动态管理，选择适合当前场景的风格"),
                                   TextStyles::caption(), secondaryText(), presetPage));
  impl_->presetBanner = loginBanner(model, QStringLiteral("presetLoginBanner"), presetPage);
  preset->addWidget(impl_->presetBanner);
  {
    QVBoxLayout* column = nullptr;
    impl_->presetLoadingRow = centredColumn(presetPage, &column, 8);
    impl_->presetLoadingRow->setObjectName(QStringLiteral("presetLoadingRow"));
    column->addWidget(new ui::pane::BusyIndicator(24, impl_->presetLoadingRow), 0,
                      Qt::AlignHCenter);
    column->addWidget(centred(ui::plainLabel(tr("正在加载风格列表…"), TextStyles::system(12),
                                             secondaryText(), impl_->presetLoadingRow)));
    preset->addWidget(impl_->presetLoadingRow);
  }
  {
    QVBoxLayout* column = nullptr;
    impl_->presetFailureRow = centredColumn(presetPage, &column, 8);
    impl_->presetFailureRow->setObjectName(QStringLiteral("presetFailureRow"));
    column->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle"), 20, secondaryText(),
                                  impl_->presetFailureRow),
                      0, Qt::AlignHCenter);
    column->addWidget(centred(ui::plainLabel(tr("加载风格列表失败"), TextStyles::system(12),
                                             secondaryText(), impl_->presetFailureRow)));
    QPushButton* retry = inlineButton(tr("重试"), QString(), TextStyles::system(12), accent(),
                                      impl_->presetFailureRow);
    retry->setObjectName(QStringLiteral("retryButton"));
    connect(retry, &QPushButton::clicked, this, [this] { viewModel_->loadStyles(); });
    column->addWidget(retry, 0, Qt::AlignHCenter);
    preset->addWidget(impl_->presetFailureRow);
  }
  impl_->presetCards = new QWidget(presetPage);
  impl_->presetCards->setObjectName(QStringLiteral("presetCards"));
  impl_->presetCardsLayout = new QVBoxLayout(impl_->presetCards);
  impl_->presetCardsLayout->setContentsMargins(0, 0, 0, 0);
  impl_->presetCardsLayout->setSpacing(8);
  preset->addWidget(impl_->presetCards);
  preset->addSpacing(12);
  preset->addStretch(1);

  // Custom tab.
  QVBoxLayout* custom = nullptr;
  QWidget* customPage = scrollPage(QStringLiteral("customContent"), &custom);
  {
    QHBoxLayout* header = nullptr;
    custom->addWidget(row(customPage, 6, &header));
    header->addWidget(ui::plainLabel(tr("自定义风格"), TextStyles::system(18, QFont::DemiBold),
                                     primaryText(), customPage));
    header->addStretch(1);
    impl_->newPromptButton =
        inlineButton(tr("新建"), QStringLiteral("plus"), TextStyles::system(12, QFont::Medium),
                     accent(), customPage);
    impl_->newPromptButton->setObjectName(QStringLiteral("newPromptButton"));
    connect(impl_->newPromptButton, &QPushButton::clicked, this,
            [this] { viewModel_->startNewPrompt(); });
    header->addWidget(impl_->newPromptButton);
  }
  impl_->customBanner = loginBanner(model, QStringLiteral("customLoginBanner"), customPage);
  custom->addWidget(impl_->customBanner);
  {
    QVBoxLayout* column = nullptr;
    impl_->customLoadingView = centredColumn(customPage, &column, 8);
    impl_->customLoadingView->setObjectName(QStringLiteral("customLoadingView"));
    column->addWidget(new ui::pane::BusyIndicator(24, impl_->customLoadingView), 0,
                      Qt::AlignHCenter);
    column->addWidget(centred(ui::plainLabel(tr("正在加载自定义风格…"), TextStyles::system(12),
                                             secondaryText(), impl_->customLoadingView)));
    custom->addWidget(impl_->customLoadingView);
  }
  {
    QVBoxLayout* column = nullptr;
    impl_->customEmptyView = centredColumn(customPage, &column, 20);
    impl_->customEmptyView->setObjectName(QStringLiteral("customEmptyView"));
    column->addWidget(symbolLabel(QStringLiteral("doc.text.magnifyingglass"), 24, secondaryText(),
                                  impl_->customEmptyView),
                      0, Qt::AlignHCenter);
    column->addWidget(centred(ui::plainLabel(tr("暂无自定义风格"), TextStyles::system(13),
                                             secondaryText(), impl_->customEmptyView)));
    column->addWidget(centred(
        ui::plainLabel(tr("点击右上角「新建」创建你的第一条风格"), TextStyles::system(11),
                       ui::Palette::withOpacity(secondaryText(), 0.7), impl_->customEmptyView)));
    custom->addWidget(impl_->customEmptyView);
  }
  impl_->customRows = new QWidget(customPage);
  impl_->customRows->setObjectName(QStringLiteral("customPromptRows"));
  impl_->customRowsLayout = new QVBoxLayout(impl_->customRows);
  impl_->customRowsLayout->setContentsMargins(0, 0, 0, 0);
  impl_->customRowsLayout->setSpacing(8);
  custom->addWidget(impl_->customRows);
  custom->addSpacing(12);
  custom->addStretch(1);

  // Sheets.
  impl_->createSheet = new PromptSheet(tr("新建自定义风格"), this);
  impl_->createSheet->setObjectName(QStringLiteral("createPromptSheet"));
  impl_->createSheet->onCancel = [this] { viewModel_->setShowCreateSheet(false); };
  impl_->createSheet->onSave = [this] { viewModel_->saveNewPrompt(); };
  impl_->editSheet = new PromptSheet(tr("编辑自定义风格"), this);
  impl_->editSheet->setObjectName(QStringLiteral("editPromptSheet"));
  impl_->editSheet->onCancel = [this] { viewModel_->setEditingPrompt(std::nullopt); };
  impl_->editSheet->onSave = [this] {
    if (const auto& prompt = viewModel_->editingPrompt()) viewModel_->saveEditedPrompt(*prompt);
  };
  for (PromptSheet* sheet : {impl_->createSheet, impl_->editSheet}) {
    connect(sheet->nameField, &QLineEdit::textEdited, &model,
            &StyleSettingsViewModel::setNewPromptName);
    connect(sheet->textEditor, &QPlainTextEdit::textChanged, this, [this, sheet] {
      const QString text = sheet->textEditor->toPlainText();
      if (text != viewModel_->newPromptText()) viewModel_->setNewPromptText(text);
    });
  }

  // Every change of the state redraws the page.
  for (auto signal :
       {&StyleSettingsViewModel::stylesChanged, &StyleSettingsViewModel::isLoadingChanged,
        &StyleSettingsViewModel::loadFailedChanged, &StyleSettingsViewModel::selectedTabChanged,
        &StyleSettingsViewModel::customPromptsChanged,
        &StyleSettingsViewModel::isLoadingCustomPromptsChanged,
        &StyleSettingsViewModel::showCreateSheetChanged,
        &StyleSettingsViewModel::editingPromptChanged,
        &StyleSettingsViewModel::newPromptNameChanged,
        &StyleSettingsViewModel::newPromptTextChanged, &StyleSettingsViewModel::isLoggedInChanged,
        &StyleSettingsViewModel::writingStyleKeyChanged}) {
    connect(&model, signal, this, &StyleSettingsPane::refresh);
  }
  refresh();
}

StyleSettingsPane::~StyleSettingsPane() {
  viewModel_->disconnect(this);
  delete impl_;
  impl_ = nullptr;
}

void StyleSettingsPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  impl_->shown = true;
  viewModel_->handleAppear();
  refresh();
}

void StyleSettingsPane::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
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

  d.tabButtons[0]->setSelected(!customTab);
  d.tabButtons[1]->setSelected(customTab);
  d.detail->setCurrentIndex(customTab ? 1 : 0);

  // Preset tab.
  const bool noStyles = model.styles().isEmpty();
  d.presetBanner->setVisible(!signedIn);
  d.presetLoadingRow->setVisible(model.isLoading() && noStyles);
  d.presetFailureRow->setVisible(!model.isLoading() && noStyles && model.loadFailed());
  d.presetCards->setVisible(!noStyles);
  if (model.styles() != d.shownStyles) {
    qDeleteAll(d.styleCards);
    d.styleCards.clear();
    d.shownStyles = model.styles();
    for (const StyleTemplateDTO& style : d.shownStyles) {
      auto* card = new ui::pane::SelectableCard(d.presetCards);
      card->setObjectName(QStringLiteral("presetCard_") + style.key);
      auto* layout = new QHBoxLayout(card);
      layout->setContentsMargins(14, 10, 14, 10);
      layout->setSpacing(12);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      QLabel* name =
          ui::plainLabel(style.name, TextStyles::system(13, QFont::DemiBold), primaryText(), card);
      name->setObjectName(QStringLiteral("name"));
      QLabel* description =
          ui::plainLabel(style.description, TextStyles::system(11), secondaryText(), card);
      description->setObjectName(QStringLiteral("description"));
      description->setWordWrap(true);
      texts->addWidget(name);
      texts->addWidget(description);
      layout->addLayout(texts, 1);
      QLabel* check = symbolLabel(QStringLiteral("checkmark.circle.fill"), 16, accent(), card);
      check->setObjectName(QStringLiteral("checkmark"));
      layout->addWidget(check);
      const QString key = style.key;
      connect(card, &QAbstractButton::clicked, this,
              [this, key] { viewModel_->selectPresetStyle(key); });
      d.presetCardsLayout->addWidget(card);
      // A layout shows a child added to a visible widget only on the next turn of the event
      // loop; shown now, the page matches its state as soon as this refresh returns.
      card->show();
      d.styleCards.append(card);
    }
  }
  for (qsizetype i = 0; i < d.styleCards.size(); ++i) {
    ui::pane::SelectableCard* card = d.styleCards[i];
    const bool selected = model.isPresetSelected(d.shownStyles[i]);
    card->setSelected(selected);
    card->setEnabled(signedIn);
    const QColor nameColor = selected ? accent() : primaryText();
    auto* name = card->findChild<QLabel*>(QStringLiteral("name"));
    ui::setTextColor(name, signedIn ? nameColor : ui::pane::disabledColor(nameColor));
    ui::setTextColor(card->findChild<QLabel*>(QStringLiteral("description")),
                     signedIn ? secondaryText() : ui::pane::disabledColor(secondaryText()));
    card->findChild<QLabel*>(QStringLiteral("checkmark"))->setVisible(selected);
  }

  // Custom tab.
  const bool noPrompts = model.customPrompts().isEmpty();
  d.newPromptButton->setEnabled(signedIn);
  d.customBanner->setVisible(!signedIn);
  d.customLoadingView->setVisible(model.isLoadingCustomPrompts() && noPrompts);
  d.customEmptyView->setVisible(!model.isLoadingCustomPrompts() && noPrompts);
  d.customRows->setVisible(!noPrompts);
  if (model.customPrompts() != d.shownPrompts) {
    for (const auto& promptRow : d.promptRows) delete promptRow.card;
    d.promptRows.clear();
    d.shownPrompts = model.customPrompts();
    for (const CustomPromptDTO& prompt : d.shownPrompts) {
      auto* card = new ui::pane::SelectableCard(d.customRows);
      card->setObjectName(QStringLiteral("customPrompt_") + prompt.id);
      auto* layout = new QHBoxLayout(card);
      layout->setContentsMargins(14, 10, 14, 10);
      layout->setSpacing(12);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(3);
      QLabel* name =
          ui::plainLabel(prompt.name, TextStyles::system(13, QFont::DemiBold), primaryText(), card);
      auto* text = new ui::pane::ElidedTextLabel(2, card);
      text->setFont(TextStyles::system(11));
      text->setText(prompt.promptText);
      texts->addWidget(name);
      texts->addWidget(text);
      layout->addLayout(texts, 1);
      auto* actions = new QHBoxLayout;
      actions->setSpacing(6);
      QPushButton* edit = inlineButton(QString(), QStringLiteral("pencil"), TextStyles::system(11),
                                       secondaryText(), card);
      edit->setObjectName(QStringLiteral("editButton"));
      QPushButton* remove = inlineButton(QString(), QStringLiteral("trash"), TextStyles::system(11),
                                         ui::Palette::withOpacity(ui::Palette::red(), 0.7), card);
      remove->setObjectName(QStringLiteral("deleteButton"));
      QLabel* check = symbolLabel(QStringLiteral("checkmark.circle.fill"), 16, accent(), card);
      actions->addWidget(edit);
      actions->addWidget(remove);
      actions->addWidget(check);
      layout->addLayout(actions);
      connect(card, &QAbstractButton::clicked, this,
              [this, prompt] { viewModel_->selectCustomPrompt(prompt); });
      connect(edit, &QPushButton::clicked, this,
              [this, prompt] { viewModel_->beginEditPrompt(prompt); });
      connect(remove, &QPushButton::clicked, this,
              [this, prompt] { viewModel_->removeCustomPrompt(prompt); });
      d.customRowsLayout->addWidget(card);
      card->show();  // now rather than on the next turn, as the preset cards
      d.promptRows.append({card, name, check});
    }
  }
  for (qsizetype i = 0; i < d.promptRows.size(); ++i) {
    const auto& promptRow = d.promptRows[i];
    const bool selected = model.isCustomPromptSelected(d.shownPrompts[i]);
    promptRow.card->setSelected(selected);
    promptRow.card->setEnabled(signedIn);  // also disables edit and delete inside
    const QColor nameColor = selected ? accent() : primaryText();
    ui::setTextColor(promptRow.name, signedIn ? nameColor : ui::pane::disabledColor(nameColor));
    promptRow.check->setVisible(selected);
  }

  // The custom tab's load runs each time its content comes into view.
  const bool customVisible = d.shown && customTab;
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
      sheet->showValues(model.newPromptName(), model.newPromptText(), model.canSavePrompt());
      if (!sheet->isVisible()) {
        sheet->open();
        sheet->nameField->setFocus();
      }
    } else if (sheet->isVisible()) {
      sheet->hide();
    }
  };
  present(d.createSheet, model.showCreateSheet());
  present(d.editSheet, model.editingPrompt().has_value());
}

}  // namespace tolvane
