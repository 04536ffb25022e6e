#include "dictation/tolvane_input_controller.h"

#include <QPointer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include "dictation/global_hotkey_manager.h"
#include "dictation/online_llm_service.h"
#include "platform/key_code_map.h"
#include "platform/keyboard_state.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/system_sounds.h"
#include "settings/app_settings.h"
#include "settings/notifications.h"
#include "speech/speech_recognizer.h"

namespace tolvane {
namespace {

constexpr int kReadyPolls = 100;

void post(const QString& name, const QVariantMap& userInfo = {}) {
  NotificationCenter::defaultCenter().post(name, userInfo);
}

}  // namespace

TolvaneInputController& TolvaneInputController::shared() {
  static TolvaneInputController* controller = [] {
    auto* made = new TolvaneInputController(SpeechRecognizer::shared(), OnlineLLMService::shared(),
                                            AppSettings::shared(), GlobalHotkeyManager::shared());
    // Escape asks the one controller whether it records; it lives until the process ends.
    GlobalHotkeyManager::shared().setRecordingStateSource(
        [made] { return made->recordingState(); });
    return made;
  }();
  return *controller;
}

TolvaneInputController::TolvaneInputController(Recognizer& recognizer, OnlineLLMService& rewriter,
                                               AppSettings& settings, GlobalHotkeyManager& hotkeys,
                                               QObject* parent)
    : QObject(parent),
      recognizer_(recognizer),
      rewriter_(rewriter),
      settings_(settings),
      hotkeys_(hotkeys) {
  // Each event is handled on a later turn of the main loop, in arrival order.
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.addObserver(Notifications::globalHotkey, this, [this](const Notification& notification) {
    const QVariant value = notification.userInfo.value(Notifications::Key::isKeyDown);
    const bool isKeyDown = value.typeId() == QMetaType::Bool ? value.toBool() : true;
    QMetaObject::invokeMethod(
        this,
        [this, isKeyDown] {
          if (isKeyDown) toggleRecording();
        },
        Qt::QueuedConnection);
  });
  center.addObserver(Notifications::tapCancel, this, [this](const Notification&) {
    QMetaObject::invokeMethod(
        this, [this] { cancelRecording(); }, Qt::QueuedConnection);
  });
}

TolvaneInputController::~TolvaneInputController() = default;

bool TolvaneInputController::isTranslateKeyHeld() const {
  const auto key = hotkeys_.translateHotkey;
  if (!key) return false;
  const bool eitherOption =
      key->keyCode == HotkeyDescriptor::leftOptionKeyCode && key->modifiers == 0;
  // The keys of the hotkey itself are held at each of its presses: they never count as the
  // translation key, or a hotkey with Option would make every dictation a translation.
  if (const auto hotkey = hotkeys_.registeredHotkey()) {
    const std::uint64_t held = hotkey->modifiers | KeyCodeMap::modifierFlagOf(hotkey->keyCode);
    const std::uint64_t translation =
        eitherOption ? ModifierFlag::option : KeyCodeMap::modifierFlagOf(key->keyCode);
    if (hotkey->keyCode == key->keyCode || (held & translation) != 0) return false;
  }
  if (eitherOption) return (KeyboardState::shared().modifierFlags() & ModifierFlag::option) != 0;
  return KeyboardState::shared().isKeyDown(key->keyCode);
}

void TolvaneInputController::toggleRecording() {
  switch (recordingState_) {
    case RecordingState::idle:
      isTranslateMode_ = isTranslateKeyHeld();
      startRecording();
      break;
    case RecordingState::recording:
      // A dictation can become a translation at its stop press, never the other way round.
      if (!isTranslateMode_ && isTranslateKeyHeld()) isTranslateMode_ = true;
      stopRecording();
      break;
    case RecordingState::finalizing:
    case RecordingState::optimizing:
      break;
  }
}

void TolvaneInputController::startRecording() {
  if (recordingState_ != RecordingState::idle) return;
  recognitionBuffer_.clear();
  optimizedText_.clear();
  recordingState_ = RecordingState::recording;
  ++dictation_;
  Log::write(QStringLiteral("[Tolvane] 🎙 开始录音"));
  post(Notifications::startRecording);
  post(Notifications::recordingModeChanged,
       {{Notifications::Key::isTranslateMode, isTranslateMode_}});
  SystemSounds::shared().play(QStringLiteral("Tink"));
  if (recognizer_.isReady()) {
    recognizer_.startRecording();
    return;
  }
  Log::write(QStringLiteral("[Tolvane] ⏳ ASR 模型还在加载中，等待就绪..."));
  waitForRecognizerReady(dictation_);  // runs on by itself
}

QCoro::Task<> TolvaneInputController::waitForRecognizerReady(quint64 dictation) {
  QPointer<TolvaneInputController> self(this);
  // The wait belongs to one dictation: it ends with it, and never acts on a later one.
  const auto stillWaiting = [&] {
    return self && dictation_ == dictation && recordingState_ == RecordingState::recording;
  };
  for (int poll = 0; poll < kReadyPolls; ++poll) {
    if (!stillWaiting() || recognizer_.isReady()) break;
    co_await QCoro::sleepFor(pollInterval_);
  }
  if (!stillWaiting()) co_return;
  if (recognizer_.isReady()) {
    recognizer_.startRecording();
    co_return;
  }
  Log::error(QStringLiteral("[Tolvane] ❌ ASR 模型加载超时"));
  recordingState_ = RecordingState::idle;
  post(Notifications::idle);
}

void TolvaneInputController::stopRecording() {
  if (recordingState_ != RecordingState::recording) return;
  recordingState_ = RecordingState::finalizing;
  Log::write(QStringLiteral("[Tolvane] ⏹ 停止录音，ASR 收尾中"));
  postAudioLevelZero();
  post(Notifications::stopRecording);
  QMetaObject::invokeMethod(
      this, [this] { finishSession(); }, Qt::QueuedConnection);
}

QCoro::Task<> TolvaneInputController::finishSession() {
  QPointer<TolvaneInputController> self(this);
  // The recording is decoded on the recognizer's queue; this thread goes on serving the window
  // system (and ignoring presses, the state being finalizing) meanwhile.
  const QString text = co_await recognizer_.stopRecordingAsync();
  if (!self) co_return;
  handleRecognizedText(text);
  const QString result = co_await optimizeOrTranslate(text);
  if (!self) co_return;
  optimizedText_ = result;
  commitResult();
}

void TolvaneInputController::handleRecognizedText(const QString& text) {
  recognitionBuffer_ = text;
  recordingState_ = RecordingState::optimizing;
  post(Notifications::startOptimizing);
  Log::write(QStringLiteral("[Tolvane] 📝 ASR 原文: ") + text);
}

QCoro::Task<QString> TolvaneInputController::optimizeOrTranslate(QString text) {
  // Sign-in is read now, not at the start of the dictation.
  if (text.isEmpty() || !settings_.isLoggedIn()) co_return text;
  if (isTranslateMode_) {
    const QString translated = co_await rewriter_.translate(text);
    Log::write(QStringLiteral("[Tolvane] 🌐 翻译结果: ") + translated);
    co_return translated;
  }
  const QString rewritten = co_await rewriter_.optimize(text);
  Log::write(QStringLiteral("[Tolvane] 🤖 LLM 结果: ") + rewritten);
  co_return rewritten;
}

void TolvaneInputController::commitResult() {
  const QString output = optimizedText_.isEmpty() ? recognitionBuffer_ : optimizedText_;
  if (!output.isEmpty()) {
    SystemSounds::shared().play(QStringLiteral("Pop"));
    Log::write(QStringLiteral("[Tolvane] ✅ 注入文字: ") + output);
    post(Notifications::commitText,
         {{Notifications::Key::text, output}, {Notifications::Key::rawText, recognitionBuffer_}});
  }
  resetToIdle();
}

void TolvaneInputController::resetToIdle() {
  postAudioLevelZero();
  recognitionBuffer_.clear();
  optimizedText_.clear();
  isTranslateMode_ = false;
  recordingState_ = RecordingState::idle;
  post(Notifications::idle);
}

void TolvaneInputController::cancelRecording() {
  if (recordingState_ != RecordingState::recording) return;
  recordingState_ = RecordingState::idle;
  postAudioLevelZero();
  // Capture stops now and its audio is dropped undecoded, so that a press handled right after
  // this starts a recording of its own.
  recognizer_.cancelRecording();
  Log::write(QStringLiteral("[Tolvane] ❌ 录音已取消"));
  post(Notifications::recordingCancelled);
}

void TolvaneInputController::postAudioLevelZero() {
  post(Notifications::audioLevel, {{Notifications::Key::level, QVariant(0.0f)}});
}

}  // namespace tolvane
