/*
 * Holds the guide's state and maps the app's dictation notifications onto it: starting a recording
 * shows recording, stopping shows processing, and a commit stores the texts, shows completed and
 * starts a 1.5-second single-shot timer back to the idle state of the selected tab. A
 * cancellation, an idle notification during recording or processing, and a change of tab also
 * return to idle. Login and target language are read from AppSettings on demand and their changes
 * forwarded as the model's own signals; the hotkey labels are cached and rebuilt on each hotkey
 * notification.
 */
#include "ui/main/guide_view_model.h"

#include "platform/notification_center.h"
#include "settings/app_settings.h"
#include "settings/notifications.h"
#include "ui/main/settings_opener.h"

namespace tolvane::ui {
namespace {

// These strings name the tabs both on screen and as raw values; `guideTabFromRawValue` turns them
// back and yields nullopt for any other string.
const QString recognitionRaw = QStringLiteral("语音识别");
const QString translationRaw = QStringLiteral("翻译模式");

}  // namespace

QString rawValue(GuideTab tab) {
  return tab == GuideTab::recognition ? recognitionRaw : translationRaw;
}

std::optional<GuideTab> guideTabFromRawValue(const QString& raw) {
  if (raw == recognitionRaw) return GuideTab::recognition;
  if (raw == translationRaw) return GuideTab::translation;
  return std::nullopt;
}

GuideState idleState(GuideTab tab) {
  return tab == GuideTab::recognition ? GuideState::idleRecognition : GuideState::idleTranslation;
}

GuideViewModel::GuideViewModel(AppSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings) {
  resetTimer_.setSingleShot(true);
  resetTimer_.setInterval(std::chrono::milliseconds(1500));
  connect(&resetTimer_, &QTimer::timeout, this, &GuideViewModel::resetToIdle);
  connect(&settings_, &AppSettings::authTokenChanged, this, &GuideViewModel::isLoggedInChanged);
  connect(&settings_, &AppSettings::translateTargetLanguageChanged, this,
          &GuideViewModel::translateTargetLanguageChanged);
  updateHotkeyDisplays();
  observeNotifications();
}

void GuideViewModel::observeNotifications() {
  using namespace Notifications;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // Each observer is bound to this object and dropped with it.
  center.addObserver(startRecording, this, [this](const Notification&) {
    // A new recording cancels a pending return to idle, which would otherwise throw the recording
    // page back to idle mid-recording.
    resetTimer_.stop();
    setGuideState(GuideState::recording);
  });
  center.addObserver(recordingModeChanged, this, [this](const Notification& notification) {
    const QVariant value = notification.userInfo.value(Key::isTranslateMode);
    // Anything but a bool true, including a missing key, means recognition mode; the signal is
    // emitted even when the mode is unchanged.
    const bool mode = value.typeId() == QMetaType::Bool && value.toBool();
    isTranslateMode_ = mode;
    emit isTranslateModeChanged();
  });
  center.addObserver(stopRecording, this,
                     [this](const Notification&) { setGuideState(GuideState::processing); });
  center.addObserver(commitText, this,
                     [this](const Notification& notification) { handleCommit(notification); });
  center.addObserver(recordingCancelled, this, [this](const Notification&) { resetToIdle(); });
  center.addObserver(idle, this, [this](const Notification&) {
    // A completed state is left alone here and waits for the reset timer.
    if (guideState_ == GuideState::recording || guideState_ == GuideState::processing) {
      resetToIdle();
    }
  });
  center.addObserver(hotkeyChanged, this, [this](const Notification&) { updateHotkeyDisplays(); });
}

void GuideViewModel::setSelectedTab(GuideTab tab) {
  // Choosing the tab already shown changes nothing, not even the demo's state.
  if (tab == selectedTab_) return;
  selectedTab_ = tab;
  emit selectedTabChanged();
  resetToIdle();
}

bool GuideViewModel::isLoggedIn() const {
  return settings_.isLoggedIn();
}

QString GuideViewModel::translateTargetLanguage() const {
  return settings_.translateTargetLanguage();
}

void GuideViewModel::setGuideState(GuideState state) {
  // Repeated states emit nothing, so listeners react only to real changes.
  if (state == guideState_) return;
  guideState_ = state;
  emit guideStateChanged();
}

void GuideViewModel::resetToIdle() {
  setGuideState(idleState(selectedTab_));
}

void GuideViewModel::clearTexts() {
  rawText_.clear();
  optimizedText_.clear();
  emit textsChanged();
}

void GuideViewModel::updateHotkeyDisplays() {
  hotkeyDisplay_ = settings_.activateHotkey().displayString();
  const auto translateKey = settings_.translateHotkey();
  // Without a translate hotkey the option key's symbol is shown.
  translateHotkeyDisplay_ = translateKey ? translateKey->displayString() : QStringLiteral("⌥");
  emit hotkeyDisplaysChanged();
}

void GuideViewModel::handleCommit(const Notification& notification) {
  using namespace Notifications;
  const QVariant text = notification.userInfo.value(Key::text);
  // A missing or non-string value keeps the previous text, yet `textsChanged` is emitted either
  // way.
  if (text.typeId() == QMetaType::QString) optimizedText_ = text.toString();
  const QVariant raw = notification.userInfo.value(Key::rawText);
  if (raw.typeId() == QMetaType::QString) rawText_ = raw.toString();
  emit textsChanged();
  setGuideState(GuideState::completed);
  scheduleReset();
}

void GuideViewModel::scheduleReset() {
  // Each commit starts the timer afresh, so the 1.5 seconds count from the last commit.
  resetTimer_.start();
}

void GuideViewModel::openLogin() {
  openSettingsSection(QStringLiteral("账户"));
}

}  // namespace tolvane::ui
