#include "ui/settings/style_settings_pane.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "cloud/tolvane_api_service.h"
#include "settings/app_settings.h"
#include "ui/common/palette.h"
#include "ui/common/plain_label.h"
#include "ui/common/text_styles.h"
#include "ui/settings/card_list_view.h"
#include "ui/settings/pane_widgets.h"
#include "ui/settings/preset_card.h"
#include "ui/settings/prompt_card.h"
#include "ui/settings/prompt_sheet.h"
#include "ui/settings/style_list_models.h"
#include "ui/settings/style_settings_view_model.h"
#include "ui/settings/style_tab_button.h"

namespace tolvane {

using ui::Palette::accent;
using ui::Palette::primaryText;
using ui::Palette::secondaryText;
using ui::pane::inlineButton;
using ui::pane::symbolLabel;
namespace TextStyles = ui::TextStyles;

namespace {

QWidget* row(QWidget* parent, int spacing, QHBoxLayout** layout) {
  auto* widget = new QWidget(parent);
  *layout = new QHBoxLayout(widget);
  (*layout)->setContentsMargins(0, 0, 0, 0);
  (*layout)->setSpacing(spacing);
  return widget;
}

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

// A page of the detail column: a header above the list's cards, scrolling together.
ui::pane::CardListView* listPage(const QString& name, QWidget* parent, QVBoxLayout** header) {
  auto* list = new ui::pane::CardListView(parent);
  list->setObjectName(name);
  list->setSpacing(20, 14, 8, 12);
  auto* content = new QWidget;
  *header = new QVBoxLayout(content);
  (*header)->setContentsMargins(0, 0, 0, 0);
  (*header)->setSpacing(14);
  list->setHeader(content);
  return list;
}

// Shows the model's rows as cards of one kind in the list; `setUp` wires each new card. A change
// of selection is animated while `animate` is set.
template <class Card, class Model>
void showCards(ui::pane::CardListView* list, Model& model, const bool& animate,
               std::function<void(Card*)> setUp) {
  list->setCards(
      [setUp](QWidget* parent) {
        auto* card = new Card(parent);
        setUp(card);
        return card;
      },
      [&model, &animate](QWidget* card, const QModelIndex& index, bool sameRow) {
        static_cast<Card*>(card)->showRow(model.item(index.row()), model.isSelected(index.row()),
                                          model.isEnabled(), sameRow && animate);
      },
      Card::height());
  list->setModel(&model);
}

}  // namespace

struct StyleSettingsPane::Parts {
  StyleTabButton* tabButtons[2] = {nullptr, nullptr};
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

  bool shown = false;
  bool customContainerVisible = false;
  // Set while a choice of the person's is applied: only those changes are animated.
  bool animateTab = false;
  bool animateChoice = false;
};

StyleSettingsPane::StyleSettingsPane(QWidget* parent)
    : StyleSettingsPane(AppSettings::shared(), TolvaneApiService::shared(), parent) {}

StyleSettingsPane::StyleSettingsPane(AppSettings& settings, TolvaneApiService& api, QWidget* parent)
    : QWidget(parent),
      viewModel_(new StyleSettingsViewModel(settings, api, this)),
      d_(std::make_unique<Parts>()) {
  setObjectName(QStringLiteral("styleSettingsPane"));
  auto* page = new QHBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  page->addWidget(buildTabList());

  auto* divider = new QFrame(this);
  divider->setFixedWidth(1);
  divider->setAutoFillBackground(true);
  QPalette line = divider->palette();
  line.setColor(QPalette::Window, ui::Palette::separator());
  divider->setPalette(line);
  page->addWidget(divider);

  d_->detail = new QStackedWidget(this);
  d_->detail->addWidget(buildPresetPage());
  d_->detail->addWidget(buildCustomPage());
  page->addWidget(d_->detail, 1);
  buildSheets();

  connectViewModel();
  d_->presets.setItems(viewModel_->styles());
  d_->prompts.setItems(viewModel_->customPrompts());
  showTab();
  showChoices();
  showPresetState();
  showCustomState();
  showSheets();
}

StyleSettingsPane::~StyleSettingsPane() {
  viewModel_->disconnect(this);
}

QWidget* StyleSettingsPane::buildTabList() {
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
    auto* button = new StyleTabButton(tab, tabList);
    button->setObjectName(tab == StyleTab::preset ? QStringLiteral("presetTab")
                                                  : QStringLiteral("customTab"));
    connect(button, &QAbstractButton::clicked, this, [this, tab] {
      d_->animateTab = true;
      viewModel_->selectTab(tab);
      d_->animateTab = false;
    });
    d_->tabButtons[tab == StyleTab::preset ? 0 : 1] = button;
    tabs->addWidget(button);
  }
  tabs->addStretch(1);
  return tabList;
}

QWidget* StyleSettingsPane::buildPresetPage() {
  Parts& d = *d_;
  QVBoxLayout* preset = nullptr;
  d.presetList = listPage(QStringLiteral("presetContent"), d.detail, &preset);
  QWidget* presetHeader = preset->parentWidget();
  preset->addWidget(ui::plainLabel(tr("预设风格"), TextStyles::system(18, QFont::DemiBold),
                                   primaryText(), presetHeader));
  preset->addWidget(ui::plainLabel(tr("由后台动态管理，选择适合当前场景的风格"),
                                   TextStyles::caption(), secondaryText(), presetHeader));
  d.presetBanner = loginBanner(*viewModel_, QStringLiteral("presetLoginBanner"), presetHeader);
  preset->addWidget(d.presetBanner);
  {
    QVBoxLayout* column = nullptr;
    d.presetLoadingRow = centredColumn(presetHeader, &column, 8);
    d.presetLoadingRow->setObjectName(QStringLiteral("presetLoadingRow"));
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
    connect(retry, &QPushButton::clicked, this, [this] { viewModel_->loadStyles(); });
    column->addWidget(retry, 0, Qt::AlignHCenter);
    preset->addWidget(d.presetFailureRow);
  }
  showCards<PresetCard>(d.presetList, d.presets, d.animateChoice, [this](PresetCard* card) {
    connect(card, &QAbstractButton::clicked, this,
            [this, card] { choose([&] { viewModel_->selectPresetStyle(card->key); }); });
  });
  return d.presetList;
}

QWidget* StyleSettingsPane::buildCustomPage() {
  Parts& d = *d_;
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
    connect(d.newPromptButton, &QPushButton::clicked, this,
            [this] { viewModel_->startNewPrompt(); });
    header->addWidget(d.newPromptButton);
  }
  d.customBanner = loginBanner(*viewModel_, QStringLiteral("customLoginBanner"), customHeader);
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
    custom->addWidget(d.customEmptyView);
  }
  showCards<PromptCard>(d.customList, d.prompts, d.animateChoice, [this](PromptCard* card) {
    connect(card, &QAbstractButton::clicked, this,
            [this, card] { choose([&] { viewModel_->selectCustomPrompt(card->prompt); }); });
    connect(card->edit, &QPushButton::clicked, this,
            [this, card] { viewModel_->beginEditPrompt(card->prompt); });
    connect(card->remove, &QPushButton::clicked, this,
            [this, card] { viewModel_->removeCustomPrompt(card->prompt); });
  });
  return d.customList;
}

void StyleSettingsPane::buildSheets() {
  Parts& d = *d_;
  d.createSheet = new PromptSheet(tr("新建自定义风格"), this);
  d.createSheet->setObjectName(QStringLiteral("createPromptSheet"));
  d.createSheet->onCancel = [this] { viewModel_->setShowCreateSheet(false); };
  d.createSheet->onSave = [this] { viewModel_->saveNewPrompt(); };
  d.editSheet = new PromptSheet(tr("编辑自定义风格"), this);
  d.editSheet->setObjectName(QStringLiteral("editPromptSheet"));
  d.editSheet->onCancel = [this] { viewModel_->setEditingPrompt(std::nullopt); };
  d.editSheet->onSave = [this] {
    if (const auto& prompt = viewModel_->editingPrompt()) viewModel_->saveEditedPrompt(*prompt);
  };
  for (PromptSheet* sheet : {d.createSheet, d.editSheet}) {
    connect(sheet->nameField, &QLineEdit::textEdited, viewModel_,
            &StyleSettingsViewModel::setNewPromptName);
    sheet->onTextEdited = [this](const QString& text) {
      if (text != viewModel_->newPromptText()) viewModel_->setNewPromptText(text);
    };
  }
}

void StyleSettingsPane::connectViewModel() {
  using Model = StyleSettingsViewModel;
  Model* model = viewModel_;
  // The lists follow the state row by row; each other change updates only what shows it.
  connect(model, &Model::stylesChanged, this, [this] {
    d_->presets.setItems(viewModel_->styles());
    showPresetState();
  });
  connect(model, &Model::customPromptsChanged, this, [this] {
    d_->prompts.setItems(viewModel_->customPrompts());
    showCustomState();
  });
  connect(model, &Model::selectedTabChanged, this, &StyleSettingsPane::showTab);
  for (auto signal : {&Model::writingStyleKeyChanged, &Model::isLoggedInChanged}) {
    connect(model, signal, this, &StyleSettingsPane::showChoices);
  }
  for (auto signal : {&Model::isLoadingChanged, &Model::loadFailedChanged}) {
    connect(model, signal, this, &StyleSettingsPane::showPresetState);
  }
  connect(model, &Model::isLoadingCustomPromptsChanged, this, &StyleSettingsPane::showCustomState);
  for (auto signal : {&Model::showCreateSheetChanged, &Model::editingPromptChanged,
                      &Model::newPromptNameChanged, &Model::newPromptTextChanged}) {
    connect(model, signal, this, &StyleSettingsPane::showSheets);
  }
}

void StyleSettingsPane::choose(const std::function<void()>& select) {
  d_->animateChoice = true;  // the person's own choice fades in
  select();
  d_->animateChoice = false;
}

void StyleSettingsPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  d_->shown = true;
  viewModel_->handleAppear();
  followCustomTabVisibility();
}

void StyleSettingsPane::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  d_->shown = false;
  followCustomTabVisibility();
}

void StyleSettingsPane::showTab() {
  const bool customTab = viewModel_->selectedTab() == StyleTab::custom;
  d_->tabButtons[0]->setSelected(!customTab, d_->animateTab);
  d_->tabButtons[1]->setSelected(customTab, d_->animateTab);
  d_->detail->setCurrentIndex(customTab ? 1 : 0);
  followCustomTabVisibility();
}

void StyleSettingsPane::showChoices() {
  Parts& d = *d_;
  const bool signedIn = viewModel_->isLoggedIn();
  // Each list reports only the rows whose selection or state changes.
  const QString key = viewModel_->writingStyleKey();
  d.presets.setSelectedKey(key);
  d.presets.setEnabled(signedIn);
  d.prompts.setSelectedKey(key);
  d.prompts.setEnabled(signedIn);
  d.presetBanner->setVisible(!signedIn);
  d.customBanner->setVisible(!signedIn);
  d.newPromptButton->setEnabled(signedIn);
}

void StyleSettingsPane::showPresetState() {
  const StyleSettingsViewModel& model = *viewModel_;
  const bool noStyles = model.styles().isEmpty();
  d_->presetLoadingRow->setVisible(model.isLoading() && noStyles);
  d_->presetFailureRow->setVisible(!model.isLoading() && noStyles && model.loadFailed());
}

void StyleSettingsPane::showCustomState() {
  const StyleSettingsViewModel& model = *viewModel_;
  const bool noPrompts = model.customPrompts().isEmpty();
  d_->customLoadingView->setVisible(model.isLoadingCustomPrompts() && noPrompts);
  d_->customEmptyView->setVisible(!model.isLoadingCustomPrompts() && noPrompts);
}

void StyleSettingsPane::followCustomTabVisibility() {
  const bool customVisible = d_->shown && viewModel_->selectedTab() == StyleTab::custom;
  if (customVisible == d_->customContainerVisible) return;
  d_->customContainerVisible = customVisible;
  if (customVisible) {
    viewModel_->startCustomTabLoad();
  } else {
    viewModel_->cancelCustomTabLoad();
  }
}

void StyleSettingsPane::showSheets() {
  StyleSettingsViewModel& model = *viewModel_;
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
  present(d_->createSheet, model.showCreateSheet());
  present(d_->editSheet, model.editingPrompt().has_value());
}

}  // namespace tolvane
