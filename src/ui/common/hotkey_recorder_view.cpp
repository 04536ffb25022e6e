/*
 * Implements the hotkey recorder, a painted control that, while recording, watches every key event
 * of the application through an application-wide event filter and turns the first suitable key
 * press into a HotkeyDescriptor. beginRecording and stopRecording install and remove that filter
 * and keep isRecording_ and monitoring_ in step; each recorded combination leaves through
 * onHotkeyRecorded. HotkeyRecorderView owns one recorder, reads and writes the shown hotkey
 * through a Binding and applies recorded combinations in a queued call. A custom accessibility
 * factory exposes the recorder as a button whose value is its shown text.
 */
#include "ui/common/hotkey_recorder_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWindow>

#include "platform/key_code_map.h"
#include "platform/modifier_flags.h"
#include "platform/notification_center.h"
#include "settings/notifications.h"
#include "ui/common/accessibility_support.h"
#include "ui/common/localized_string.h"
#include "ui/common/palette.h"
#include "ui/common/text_styles.h"

namespace tolvane::ui {
namespace {

// These codes are in the same code space that keyCodeOf returns, so they compare directly with its
// result.
constexpr std::uint16_t kEscapeKeyCode = 53;
constexpr std::uint16_t kFnKeyCode = 63;
// The X modifier bit of Caps Lock in a key event's native modifiers.
constexpr quint32 kXLockMask = 0x2;

// Modifier keys: on this keyboard their presses and releases are modifier changes.
bool isModifierKey(std::uint16_t keyCode) {
  // Events with these codes take the modifier path in handleRecordingEvent and never reach the
  // key-press path.
  return keyCode >= 54 && keyCode <= 63;
}

// Key-downs of these codes neither record nor end a recording.
bool isIgnoredKey(std::uint16_t keyCode) {
  return keyCode >= 55 && keyCode <= 62;
}

// Absent when the native scan code has no entry in KeyCodeMap; such presses are swallowed while
// recording but never recorded.
std::optional<std::uint16_t> keyCodeOf(const QKeyEvent* event) {
  return KeyCodeMap::fromXKeycode(event->nativeScanCode());
}

// Caps Lock is read from the native modifiers because Qt's keyboard modifiers have no flag for it.
std::uint64_t flagsOf(const QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  std::uint64_t flags = 0;
  if (event->nativeModifiers() & kXLockMask) flags |= ModifierFlag::capsLock;
  if (modifiers & Qt::ShiftModifier) flags |= ModifierFlag::shift;
  if (modifiers & Qt::ControlModifier) flags |= ModifierFlag::control;
  if (modifiers & Qt::AltModifier) flags |= ModifierFlag::option;
  if (modifiers & Qt::MetaModifier) flags |= ModifierFlag::command;
  if (modifiers & Qt::KeypadModifier) flags |= 0x200000;  // numeric pad
  return flags;
}

// The hotkey recorder: a button whose description is what it shows (the hotkey, or that it is
// recording).
class HotkeyRecorderAccessible : public QAccessibleWidget {
 public:
  explicit HotkeyRecorderAccessible(HotkeyRecorderWidget* recorder)
      : QAccessibleWidget(recorder, QAccessible::Button) {}

  // Name prefers an explicitly set accessible name, but Description and Value always give the
  // shown text, so the hotkey or the recording text is heard even when a name is set.
  QString text(QAccessible::Text kind) const override {
    auto* recorder = static_cast<HotkeyRecorderWidget*>(widget());
    const QString shown = recorder->isRecording() ? HotkeyRecorderWidget::recordingText()
                                                  : recorder->currentHotkey.displayString();
    switch (kind) {
      case QAccessible::Name:
        return recorder->accessibleName().isEmpty() ? shown : recorder->accessibleName();
      case QAccessible::Description:
      case QAccessible::Value:
        return shown;
      default:
        return QAccessibleWidget::text(kind);
    }
  }

  QStringList actionNames() const override {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }
  // Press toggles recording just as a mouse click does; any other action goes to the base class.
  void doAction(const QString& action) override {
    auto* recorder = static_cast<HotkeyRecorderWidget*>(widget());
    if (action != pressAction()) return QAccessibleWidget::doAction(action);
    if (recorder->isRecording()) {
      recorder->stopRecording();
    } else {
      recorder->beginRecording();
    }
  }
};

// Answers only for recorder widgets; returning null lets Qt use its other factories and default
// interfaces for every other object.
QAccessibleInterface* recorderAccessible(const QString&, QObject* object) {
  if (auto* recorder = qobject_cast<HotkeyRecorderWidget*>(object)) {
    return new HotkeyRecorderAccessible(recorder);
  }
  return nullptr;
}

}  // namespace

HotkeyRecorderWidget::HotkeyRecorderWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("hotkeyRecorder"));
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  installAccessibilitySupport();
  // The comma expression runs inside a function-local static, which is initialised once, so only
  // the first recorder constructed registers the factory.
  static const bool installed = (QAccessible::installFactory(recorderAccessible), true);
  Q_UNUSED(installed);
}

// Without this, a recorder destroyed mid-recording would stay registered as the application's
// event filter.
HotkeyRecorderWidget::~HotkeyRecorderWidget() {
  if (monitoring_) qApp->removeEventFilter(this);
}

QString HotkeyRecorderWidget::recordingText() {
  //% "Recording..."
  return localizedString("hotkey.recording", QStringLiteral("Recording..."));
}

void HotkeyRecorderWidget::beginRecording() {
  isRecording_ = true;
  announceChange();
  fnWasDown_ = false;
  // Taking the focus matters: ShortcutOverride goes to the focus widget, and event() accepts it
  // only here, so window shortcuts do not fire on the combination being recorded.
  if (window()) setFocus(Qt::OtherFocusReason);
  update();
  // monitoring_ keeps the filter installed once even if beginRecording runs again while already
  // recording.
  if (!monitoring_) {
    qApp->installEventFilter(this);
    monitoring_ = true;
  }
}

void HotkeyRecorderWidget::stopRecording() {
  isRecording_ = false;
  announceChange();
  if (monitoring_) {
    qApp->removeEventFilter(this);
    monitoring_ = false;
  }
  update();
}

bool HotkeyRecorderWidget::event(QEvent* event) {
  // While recording, a combination that is also a shortcut of some window is a key to record.
  if (event->type() == QEvent::ShortcutOverride && isRecording_) {
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

// The application's key events, each seen once, where they enter a window: before any widget
// and before the window's own handling.
bool HotkeyRecorderWidget::eventFilter(QObject* watched, QEvent* event) {
  const bool isKey = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
  // Returning true from handleRecordingEvent drops the event before any widget or the window
  // handles it; false lets it continue.
  if (isKey && qobject_cast<QWindow*>(watched)) {
    return handleRecordingEvent(static_cast<QKeyEvent*>(event));
  }
  return QWidget::eventFilter(watched, event);
}

bool HotkeyRecorderWidget::handleRecordingEvent(QKeyEvent* event) {
  if (!isRecording_) return false;
  const auto keyCode = keyCodeOf(event);
  const bool press = event->type() == QEvent::KeyPress;

  if (keyCode && isModifierKey(*keyCode)) {
    // A modifier change; it always reaches the application.
    if (*keyCode == kFnKeyCode && !event->isAutoRepeat()) fnHeld_ = press;
    if (fnHeld_) {
      if (!fnWasDown_) {
        fnWasDown_ = true;
        currentHotkey = {kFnKeyCode, 0};
        if (onHotkeyRecorded) onHotkeyRecorded(currentHotkey);
        stopRecording();
      }
    } else {
      fnWasDown_ = false;
    }
    return false;
  }
  // Releases of ordinary keys pass on untouched.
  if (!press) return false;

  // No key press reaches any widget while recording.
  if (!keyCode) return true;  // a key without a stored code cannot be a hotkey
  // Escape cancels: stopRecording runs without onHotkeyRecorded, so the stored hotkey stays as it
  // was.
  if (*keyCode == kEscapeKeyCode) {
    stopRecording();
    return true;
  }
  if (isIgnoredKey(*keyCode)) return true;
  // Masking with 0xFFFF0000 keeps only bits 16 and up of the flags flagsOf built; a bit such as
  // 0x100 would be dropped, while 0x20000 stays.
  currentHotkey = {*keyCode, flagsOf(event) & 0xFFFF0000};
  // The callback runs before stopRecording, while isRecording() is still true.
  if (onHotkeyRecorded) onHotkeyRecorded(currentHotkey);
  stopRecording();
  return true;
}

void HotkeyRecorderWidget::keyPressEvent(QKeyEvent* event) {
  // Presses that reach the widget during recording, such as modifier presses the filter lets
  // through, are accepted so they go no further up the parent chain.
  if (isRecording_) {
    if (keyCodeOf(event) == kEscapeKeyCode) stopRecording();
    event->accept();
    return;
  }
  // With the focus here, Space or Return starts a recording, as a click does.
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Only the first press of a held key starts a recording; auto-repeats are accepted and do
      // nothing.
      if (!event->isAutoRepeat()) beginRecording();
      event->accept();
      break;
    default:
      // Ignored so the key propagates to the parent widget.
      event->ignore();
      break;
  }
}

// A click toggles: it starts a recording, or cancels the current one without a result.
void HotkeyRecorderWidget::mousePressEvent(QMouseEvent* event) {
  if (isRecording_) {
    stopRecording();
  } else {
    beginRecording();
  }
  event->accept();
}

// DescriptionChanged matches the accessible interface, whose Description and Value are the shown
// text; nothing is sent when no assistive technology is active.
void HotkeyRecorderWidget::announceChange() {
  if (!QAccessible::isActive()) return;
  QAccessibleEvent event(this, QAccessible::DescriptionChanged);
  QAccessible::updateAccessibility(&event);
}

void HotkeyRecorderWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);

  QColor fill = Palette::controlBackground();
  QColor stroke = Palette::separator();
  if (isRecording_) {
    fill = Palette::accent();
    fill.setAlphaF(0.15);
    stroke = Palette::accent();
  }
  // Inset by one pixel so the 2-pixel stroke used while recording stays inside the widget; at the
  // default 160 x 28 the shape is 158 x 26.
  const QRectF shape = QRectF(rect()).adjusted(1, 1, -1, -1);
  QPainterPath path;
  path.addRoundedRect(shape, 6, 6);
  painter.fillPath(path, fill);
  painter.setPen(QPen(stroke, isRecording_ ? 2 : 1));
  painter.drawPath(path);

  const QString text = isRecording_ ? recordingText() : currentHotkey.displayString();
  const QFont font = TextStyles::monospaced(13, QFont::Medium);
  const QSizeF size = QFontMetricsF(font).size(Qt::TextSingleLine, text);
  painter.setFont(font);
  painter.setPen(isRecording_ ? Palette::accent() : Palette::primaryText());
  // Centres the single line by hand from its measured size: a text 60 pixels wide in the 160-pixel
  // widget starts at x = 50.
  painter.drawText(
      QRectF(QPointF((width() - size.width()) * 0.5, (height() - size.height()) * 0.5), size),
      Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

HotkeyRecorderView::HotkeyRecorderView(Binding hotkey, const QString& placeholder, QWidget* parent)
    : QWidget(parent),
      hotkey_(std::move(hotkey)),
      placeholder_(placeholder),
      recorder_(new HotkeyRecorderWidget(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(recorder_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The callback only queues applyRecordedHotkey with this view as context, so the binding is
  // written after the key event's dispatch has ended and the call is dropped if the view is
  // destroyed first.
  recorder_->onHotkeyRecorded = [this](const HotkeyDescriptor& recorded) {
    QMetaObject::invokeMethod(
        this, [this, recorded] { applyRecordedHotkey(recorded); }, Qt::QueuedConnection);
  };
  // Shows the bound value at once instead of the recorder's default.
  updateRecorder();
}

// Both binding functions capture `hotkey` by reference, and `changed` is moved into the setter,
// which calls it after each write when it is set.
HotkeyRecorderView::HotkeyRecorderView(HotkeyDescriptor& hotkey, std::function<void()> changed,
                                       const QString& placeholder, QWidget* parent)
    : HotkeyRecorderView(
          Binding{[&hotkey] { return hotkey; },
                  [&hotkey, changed = std::move(changed)](const HotkeyDescriptor& value) {
                    hotkey = value;
                    if (changed) changed();
                  }},
          placeholder, parent) {}

void HotkeyRecorderView::updateRecorder() {
  // With no getter, the recorder keeps whatever it showed last, such as the combination just
  // recorded.
  if (hotkey_.get) recorder_->currentHotkey = hotkey_.get();
  recorder_->placeholder = placeholder_;
  recorder_->update();
}

// Reading back through updateRecorder after the write makes the recorder show what the binding
// holds; with no setter nothing is stored, but the notification is still posted.
void HotkeyRecorderView::applyRecordedHotkey(const HotkeyDescriptor& hotkey) {
  if (hotkey_.set) hotkey_.set(hotkey);
  NotificationCenter::defaultCenter().post(Notifications::hotkeyChanged);
  updateRecorder();
}

}  // namespace tolvane::ui
