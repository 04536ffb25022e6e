/*
 * Builds the general settings form and keeps it in step with AppSettings. The form is a scrolling
 * column of titled, outlined cards for the activation hotkey, an Accessibility warning, launch at
 * login, the translation key and target language, and the speech model folder. The constructor
 * calls build once to create every control. It then connects five store change signals to refresh,
 * which rereads the store and sets each control's state. Controls write the store directly, and
 * the store's signals bring the pane back in step. While the pane is shown, a QTimer polls
 * Accessibility trust, and only a changed answer reruns refresh.
 */
#include "ui/settings/general_settings_pane.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "dictation/global_hotkey_manager.h"
#include "platform/accessibility_trust.h"
#include "platform/notification_center.h"
#include "settings/app_settings.h"
#include "settings/notifications.h"
#include "ui/common/card_frame.h"
#include "ui/common/divider.h"
#include "ui/common/hotkey_recorder_view.h"
#include "ui/common/localized_string.h"
#include "ui/common/palette.h"
#include "ui/common/symbols.h"
#include "ui/common/text_styles.h"
#include "ui/settings/settings_widgets.h"

namespace tolvane::ui {

using namespace settings_ui;
namespace {

// Two seconds between trust checks. setAccessibilityPollInterval can replace this for a single
// pane.
constexpr std::chrono::milliseconds kAccessibilityPollInterval{2000};

// Runs a modal, directory-only dialog and answers its first selected path. A cancel, an empty
// selection or an empty first path all answer nothing, so an empty path is never returned from
// here.
std::optional<QString> runFolderDialog(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
  return chosen.first();
}

// A function-local static shared by every pane in the process. It stays empty until
// setFolderChooser fills it, and while it is empty chooseModelFolder falls back to
// runFolderDialog.
GeneralSettingsPane::FolderChooser& folderChooser() {
  static GeneralSettingsPane::FolderChooser chooser;
  return chooser;
}

// The caption wraps, so a long explanation under a row makes the card taller rather than wider.
QLabel* captionText(const QString& text, QWidget* parent) {
  auto* label = plainLabel(text, TextStyles::caption(), Palette::secondaryText(), parent);
  label->setWordWrap(true);
  return label;
}

// The label is fixed to the same pixelSize square as the symbol's pixmap, so it takes exactly the
// symbol's box.
QLabel* symbolLabel(const QString& symbol, int pixelSize, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(Symbols::pixmap(symbol, pixelSize, color));
  label->setFixedSize(pixelSize, pixelSize);
  return label;
}

// A labelled row: the label on the leading side, the content on the trailing side.
QHBoxLayout* labelledRow(const QString& label, QWidget* parent) {
  // The stretch after the label pushes whatever the caller adds next to the trailing edge. The
  // caller must still add the returned layout to a parent.
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addWidget(plainLabel(label, TextStyles::body(), Palette::primaryText(), parent));
  row->addStretch(1);
  return row;
}

// One section of the form: its title and a card holding its rows.
QVBoxLayout* addSection(QVBoxLayout* form, const QString& title, QWidget* parent) {
  form->addWidget(plainLabel(title, TextStyles::headline(), Palette::primaryText(), parent));
  form->addSpacing(6);
  // An outlined card with corner radius 8. Its rows are inset 12 px at the sides and 8 px at top
  // and bottom, and the returned layout is where the caller adds them.
  auto* card = new CardFrame(parent, 8);
  card->setOutlined(true);
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(12, 8, 12, 8);
  rows->setSpacing(6);
  form->addWidget(card);
  return rows;
}

// The form's elements touch: only a header's 6 above its card and a divider's 4 above and below
// part them, so that the whole form fits the settings window.
void addDivider(QVBoxLayout* form, QWidget* parent) {
  form->addSpacing(4);
  form->addWidget(new Divider(Qt::Horizontal, parent));
  form->addSpacing(4);
}

}  // namespace

// With a fixed size policy the layout uses sizeHint exactly, so the capsule's width follows
// whichever of the two texts is current.
SettingsStatusBadge::SettingsStatusBadge(const QString& readyText, const QString& notReadyText,
                                         QWidget* parent)
    : QWidget(parent), readyText_(readyText), notReadyText_(notReadyText) {
  setFont(TextStyles::caption());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SettingsStatusBadge::setReady(bool isReady) {
  isReady_ = isReady;
  // The two texts can differ in width, so the layout must ask for the size again. Without this
  // call it would keep the previous text's size.
  updateGeometry();
  update();
}

QSize SettingsStatusBadge::sizeHint() const {
  // 8 inset, 6 dot, 4 gap, the text, 8 inset; 3 above and below.
  const QFontMetrics metrics(font());
  // For example, a text 40 px wide in a font 16 px high gives 8+6+4+40+8 = 66 by 22.
  return QSize(8 + 6 + 4 + metrics.horizontalAdvance(text()) + 8, metrics.height() + 6);
}

void SettingsStatusBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor color = isReady_ ? Palette::green() : Palette::orange();
  QColor capsule = color;
  // The capsule behind everything is the state colour at 10% opacity, while the dot and text use
  // it at full strength.
  capsule.setAlphaF(0.1f);
  const QRectF bounds = rect();
  painter.setPen(Qt::NoPen);
  painter.setBrush(capsule);
  // A corner radius of half the height makes both ends of the capsule fully round.
  painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
  painter.setBrush(color);
  // The 6 px dot sits 8 px in and is centred vertically. The text box starts at 18 (8 inset + 6
  // dot + 4 gap) and stops 8 px short of the right edge, matching sizeHint.
  painter.drawEllipse(QRectF(8, bounds.center().y() - 3, 6, 6));
  painter.setPen(color);
  painter.drawText(QRectF(18, 0, bounds.width() - 18 - 8, bounds.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, text());
}

const QList<TranslateTargetLanguage>& translateTargetLanguages() {
  // Built once, on the first call. Each label passes through the pane's translation context, while
  // each value is the fixed string the store keeps and the picker matches with findData.
  static const QList<TranslateTargetLanguage> languages = {
      {GeneralSettingsPane::tr("English"), QStringLiteral("English")},
      {GeneralSettingsPane::tr("中文"), QStringLiteral("Chinese")},
      {GeneralSettingsPane::tr("日本語"), QStringLiteral("Japanese")},
      {GeneralSettingsPane::tr("한국어"), QStringLiteral("Korean")},
      {GeneralSettingsPane::tr("Español"), QStringLiteral("Spanish")},
      {GeneralSettingsPane::tr("Français"), QStringLiteral("French")},
      {GeneralSettingsPane::tr("Deutsch"), QStringLiteral("German")},
  };
  return languages;
}

GeneralSettingsPane::GeneralSettingsPane(AppSettings& settings, bool hasAccessibility,
                                         QWidget* parent)
    : QWidget(parent), settings_(settings), hasAccessibility_(hasAccessibility) {
  setObjectName(QStringLiteral("generalSettingsPane"));
  accessibilityTimer_.setInterval(kAccessibilityPollInterval);
  // Each tick rereads trust without a prompt and hands the answer to setHasAccessibility, which
  // refreshes only when the answer changes.
  connect(&accessibilityTimer_, &QTimer::timeout, this,
          [this] { setHasAccessibility(isAccessibilityTrusted()); });
  // build must run before the connections and before refresh, because refresh dereferences every
  // control pointer that build assigns.
  build();

  // A change to any one of these five settings reruns the whole refresh, not just the matching
  // control.
  for (auto signal : {&AppSettings::activateHotkeyChanged, &AppSettings::translateHotkeyChanged,
                      &AppSettings::translateTargetLanguageChanged,
                      &AppSettings::launchAtLoginChanged, &AppSettings::asrModelPathChanged}) {
    connect(&settings_, signal, this, &GeneralSettingsPane::refresh);
  }
  // The initial fill from the store. Without it the controls would show their own defaults until
  // the first change signal arrived.
  refresh();
}

void GeneralSettingsPane::build() {
  // The content widget lives inside a scroll area. Form spacing of 0 leaves every gap to
  // addSection and addDivider.
  QWidget* content = scrollingContent(this, Qt::ScrollBarAsNeeded);
  content->setObjectName(QStringLiteral("generalSettingsContent"));
  auto* form = new QVBoxLayout(content);
  form->setContentsMargins(20, 14, 20, 14);
  form->setSpacing(0);

  // 快捷键
  QVBoxLayout* rows = addSection(form, tr("快捷键"), content);
  auto* hotkeyRow = labelledRow(tr("激活快捷键"), content);
  // The recorder reads and writes the activation hotkey through this getter/setter pair, so a
  // finished recording goes straight into the store.
  activateHotkeyRecorder_ = new HotkeyRecorderView(
      HotkeyRecorderView::Binding{
          [this] { return settings_.activateHotkey(); },
          [this](const HotkeyDescriptor& hotkey) { settings_.setActivateHotkey(hotkey); }},
      localizedString("hotkey.clickToRecord", QStringLiteral("Click to record")), content);
  activateHotkeyRecorder_->setObjectName(QStringLiteral("activateHotkeyRecorder"));
  activateHotkeyRecorder_->setFixedSize(160, 28);
  // The name is set on the inner recorder rather than on the wrapping view.
  activateHotkeyRecorder_->recorder()->setAccessibleName(tr("激活快捷键"));
  hotkeyRow->addWidget(activateHotkeyRecorder_);
  auto* resetActivate = borderlessButton(tr("恢复默认"), Palette::accent(), TextStyles::body());
  resetActivate->setObjectName(QStringLiteral("resetActivateHotkeyButton"));
  // The accessible name joins the button's text with its row's title, so the two reset buttons
  // have different accessible names.
  resetActivate->setAccessibleName(tr("恢复默认") + QStringLiteral("：") + tr("激活快捷键"));
  connect(resetActivate, &QPushButton::clicked, this, &GeneralSettingsPane::resetActivateHotkey);
  hotkeyRow->addWidget(resetActivate);
  rows->addLayout(hotkeyRow);
  rows->addWidget(
      captionText(tr("按一下快捷键开始识别，再按一下停止并提交。默认为 Fn 键。"), content));

  // Kept as a member so that refresh can hide the whole warning row once Accessibility is trusted.
  accessibilityRow_ = new QWidget(content);
  accessibilityRow_->setObjectName(QStringLiteral("accessibilityWarningRow"));
  auto* warning = new QHBoxLayout(accessibilityRow_);
  warning->setContentsMargins(0, 0, 0, 0);
  warning->setSpacing(6);
  warning->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 13,
                                 Palette::orange(), accessibilityRow_));
  warning->addWidget(plainLabel(tr("需要辅助功能权限才能使用全局快捷键"), TextStyles::caption(),
                                Palette::secondaryText(), accessibilityRow_));
  warning->addStretch(1);
  // The button's text and tooltip both come from AccessibilityTrust, so the wording of the remedy
  // is decided there, not in this pane.
  auto* authorise =
      borderlessButton(AccessibilityTrust::remedyAction(), Palette::accent(), TextStyles::body());
  authorise->setObjectName(QStringLiteral("requestAccessibilityButton"));
  authorise->setToolTip(AccessibilityTrust::remedy());
  connect(authorise, &QPushButton::clicked, this,
          &GeneralSettingsPane::requestAccessibilityPermission);
  warning->addWidget(authorise);
  rows->addWidget(accessibilityRow_);
  addDivider(form, content);

  // 通用
  rows = addSection(form, tr("通用"), content);
  auto* launchRow = labelledRow(tr("开机自启动"), content);
  launchAtLoginToggle_ = new ToggleSwitch(content);
  launchAtLoginToggle_->setObjectName(QStringLiteral("launchAtLoginToggle"));
  launchAtLoginToggle_->setAccessibleName(tr("开机自启动"));
  // clicked fires only for a user click, never for setChecked in refresh, so showing the stored
  // value does not write it back.
  connect(launchAtLoginToggle_, &QAbstractButton::clicked, this,
          [this](bool checked) { settings_.setLaunchAtLogin(checked); });
  launchRow->addWidget(launchAtLoginToggle_);
  rows->addLayout(launchRow);
  rows->addWidget(captionText(tr("开启后Tolvane将在登录时自动启动并常驻后台。"), content));
  addDivider(form, content);

  // 翻译
  rows = addSection(form, tr("翻译"), content);
  auto* translateRow = labelledRow(tr("翻译附加键"), content);
  // A read-only cell 80 px wide. Unlike the activation key, the translation key has no recorder
  // here: it is only shown and changed through its reset button.
  auto* cellFrame = new CardFrame(content, 4);
  cellFrame->setOutlined(true);
  cellFrame->setFixedWidth(80);
  auto* cellLayout = new QHBoxLayout(cellFrame);
  cellLayout->setContentsMargins(0, 4, 0, 4);
  translateHotkeyCell_ =
      plainLabel(QString(), TextStyles::monospaced(12), Palette::primaryText(), cellFrame);
  translateHotkeyCell_->setObjectName(QStringLiteral("translateHotkeyCell"));
  translateHotkeyCell_->setAlignment(Qt::AlignCenter);
  cellLayout->addWidget(translateHotkeyCell_);
  translateRow->addWidget(cellFrame);
  auto* resetTranslate = borderlessButton(tr("恢复默认"), Palette::accent(), TextStyles::body());
  resetTranslate->setObjectName(QStringLiteral("resetTranslateHotkeyButton"));
  resetTranslate->setAccessibleName(tr("恢复默认") + QStringLiteral("：") + tr("翻译附加键"));
  connect(resetTranslate, &QPushButton::clicked, this, &GeneralSettingsPane::resetTranslateHotkey);
  translateRow->addWidget(resetTranslate);
  rows->addLayout(translateRow);
  rows->addWidget(captionText(
      tr("录音时按住此键，识别结果将翻译为目标语言。默认为左 Option(⌥) 键。"), content));
  auto* languageRow = labelledRow(tr("翻译目标语言"), content);
  targetLanguagePicker_ = new QComboBox(content);
  targetLanguagePicker_->setObjectName(QStringLiteral("translateTargetLanguagePicker"));
  targetLanguagePicker_->setFixedWidth(160);
  targetLanguagePicker_->setAccessibleName(tr("翻译目标语言"));
  for (const TranslateTargetLanguage& language : translateTargetLanguages()) {
    // Each item carries the language's value as its data, which is the key refresh looks up with
    // findData.
    targetLanguagePicker_->addItem(language.label, language.value);
  }
  // Only a choice of the user writes the store; showing the stored value does not.
  connect(targetLanguagePicker_, &QComboBox::activated, this, [this](int index) {
    const QVariant value = targetLanguagePicker_->itemData(index);
    // Writes the item's value rather than its translated label, so the stored language does not
    // depend on the interface language.
    if (value.isValid()) settings_.setTranslateTargetLanguage(value.toString());
  });
  languageRow->addWidget(targetLanguagePicker_);
  rows->addLayout(languageRow);
  addDivider(form, content);

  // 语音识别
  rows = addSection(form, tr("语音识别"), content);
  auto* engineRow = new QHBoxLayout;
  engineRow->setSpacing(6);
  engineRow->addWidget(
      symbolLabel(QStringLiteral("waveform"), 13, Palette::primaryText(), content));
  engineRow->addWidget(
      plainLabel(tr("语音识别引擎"), TextStyles::system(13), Palette::primaryText(), content));
  engineRow->addStretch(1);
  modelBadge_ = new SettingsStatusBadge(tr("已就绪"), tr("未加载"), content);
  modelBadge_->setObjectName(QStringLiteral("speechModelBadge"));
  engineRow->addWidget(modelBadge_);
  rows->addLayout(engineRow);
  rows->addWidget(
      captionText(tr("语音识别引擎已内置，无需手动配置。也可指定自定义模型目录。"), content));

  // Shown only while a custom path is stored. refresh toggles this row and the choose button
  // oppositely, so exactly one of them is visible.
  modelFolderRow_ = new QWidget(content);
  modelFolderRow_->setObjectName(QStringLiteral("modelFolderRow"));
  auto* folder = new QHBoxLayout(modelFolderRow_);
  folder->setContentsMargins(0, 0, 0, 0);
  folder->setSpacing(8);
  folder->addWidget(
      symbolLabel(QStringLiteral("folder"), 12, Palette::secondaryText(), modelFolderRow_));
  modelFolderName_ = new MiddleElidedLabel(modelFolderRow_);
  modelFolderName_->setObjectName(QStringLiteral("modelFolderName"));
  modelFolderName_->setFont(TextStyles::monospaced(12));
  setTextColor(modelFolderName_, Palette::secondaryText());
  // Stretch factor 1 gives the middle-elided name all of the row's free width, so a long folder
  // name keeps both its ends.
  folder->addWidget(modelFolderName_, 1);
  auto* clear = borderlessButton(tr("清除"), Palette::secondaryText(), TextStyles::system(12));
  clear->setObjectName(QStringLiteral("clearModelFolderButton"));
  connect(clear, &QPushButton::clicked, this, &GeneralSettingsPane::clearModelFolder);
  folder->addWidget(clear);
  rows->addWidget(modelFolderRow_);

  chooseModelFolderButton_ =
      borderlessButton(tr("选择自定义模型目录…"), Palette::accent(), TextStyles::system(12));
  chooseModelFolderButton_->setObjectName(QStringLiteral("chooseModelFolderButton"));
  // The symbol is rendered at 24 px and shown through a 12 px icon size.
  chooseModelFolderButton_->setIcon(
      QIcon(Symbols::pixmap(QStringLiteral("folder.badge.plus"), 24, Palette::accent())));
  chooseModelFolderButton_->setIconSize(QSize(12, 12));
  connect(chooseModelFolderButton_, &QPushButton::clicked, this,
          &GeneralSettingsPane::chooseModelFolder);
  auto* chooseRow = new QHBoxLayout;
  chooseRow->addWidget(chooseModelFolderButton_);
  chooseRow->addStretch(1);
  rows->addLayout(chooseRow);

  // The final stretch keeps the cards at the top when the scroll area is taller than the form.
  form->addStretch(1);
}

void GeneralSettingsPane::refresh() {
  activateHotkeyRecorder_->updateRecorder();
  // The warning row is visible exactly while Accessibility is not trusted.
  accessibilityRow_->setVisible(!hasAccessibility_);
  launchAtLoginToggle_->setChecked(settings_.launchAtLogin());

  const std::optional<HotkeyDescriptor> translateKey = settings_.translateHotkey();
  // An unset translation key shows a placeholder text instead of an empty cell.
  translateHotkeyCell_->setText(translateKey ? translateKey->displayString() : tr("未设置"));

  // A stored language outside the table leaves the menu without a choice.
  targetLanguagePicker_->setCurrentIndex(
      targetLanguagePicker_->findData(settings_.translateTargetLanguage()));

  // The badge turns green or orange from the store's availability check, not from whether a custom
  // path is set.
  modelBadge_->setReady(settings_.isSpeechModelAvailable());
  const QString modelPath = settings_.asrModelPath();
  modelFolderRow_->setVisible(!modelPath.isEmpty());
  chooseModelFolderButton_->setVisible(modelPath.isEmpty());
  // Only the last path component is shown. cleanPath first drops a trailing separator, so
  // "/models/asr/" shows "asr" rather than an empty name. An empty path gives an empty name, but
  // its row is hidden then.
  modelFolderName_->setFullText(QFileInfo(QDir::cleanPath(modelPath)).fileName());
}

void GeneralSettingsPane::resetActivateHotkey() {
  // Stores the Fn key code with 0 as the second field, then posts hotkeyChanged. The notice is
  // posted even if Fn was already set, so listeners always hear it.
  settings_.setActivateHotkey(HotkeyDescriptor{HotkeyDescriptor::fnKeyCode, 0});
  NotificationCenter::defaultCenter().post(Notifications::hotkeyChanged);
}

void GeneralSettingsPane::resetTranslateHotkey() {
  // Same pattern with the left Option key code. The posted notification is the same hotkeyChanged
  // as for the activation key.
  settings_.setTranslateHotkey(HotkeyDescriptor{HotkeyDescriptor::leftOptionKeyCode, 0});
  NotificationCenter::defaultCenter().post(Notifications::hotkeyChanged);
}

void GeneralSettingsPane::chooseModelFolder() {
  const FolderChooser& chooser = folderChooser();
  // A registered chooser takes precedence over the dialog. An empty answer from either one is
  // treated as a cancel, so the stored path is left alone.
  const std::optional<QString> path = chooser ? chooser(this) : runFolderDialog(this);
  if (!path || path->isEmpty()) return;
  settings_.setAsrModelPath(*path);
}

void GeneralSettingsPane::clearModelFolder() {
  // An empty path is the "no custom folder" state that refresh checks to swap the folder row for
  // the choose button.
  settings_.setAsrModelPath(QString());
}

void GeneralSettingsPane::requestAccessibilityPermission() {
  GlobalHotkeyManager::shared().requestAccessibilityPermission();
}

void GeneralSettingsPane::startAccessibilityPolling() {
  accessibilityTimer_.start();
}

void GeneralSettingsPane::setAccessibilityPollInterval(std::chrono::milliseconds interval) {
  accessibilityTimer_.setInterval(interval);
}

bool GeneralSettingsPane::isAccessibilityTrusted() {
  return AccessibilityTrust::shared().isTrusted();
}

void GeneralSettingsPane::setFolderChooser(FolderChooser chooser) {
  folderChooser() = std::move(chooser);
}

void GeneralSettingsPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Polling restarts on every show, and the first check comes one interval later, not immediately.
  startAccessibilityPolling();
}

void GeneralSettingsPane::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // The row is only seen while the pane is on screen.
  accessibilityTimer_.stop();
}

void GeneralSettingsPane::setHasAccessibility(bool value) {
  // Unchanged answers return early, so the periodic poll rebuilds the controls only when trust
  // actually flips.
  if (hasAccessibility_ == value) return;
  hasAccessibility_ = value;
  refresh();
}

}  // namespace tolvane::ui
