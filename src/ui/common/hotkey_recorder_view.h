#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "settings/hotkey_descriptor.h"

namespace tolvane::ui {

// A small control that shows a hotkey and, after a click (or Space or Return while it has the
// keyboard focus), records the next key combination the user presses (160 x 28).
//
// While recording, every key press of the application comes here first: modifier keys pass on
// (they never end a recording, except Fn, which is recorded on its press, alone), Escape ends the
// recording without a result, and any other key is recorded with the modifiers it was pressed
// with and goes no further. A click while recording ends it without a result.
//
// Assistive technologies see a button named by the hotkey it shows (or that it is recording);
// its press action starts or ends a recording.
class HotkeyRecorderWidget : public QWidget {
  Q_OBJECT

 public:
  explicit HotkeyRecorderWidget(QWidget* parent = nullptr);
  ~HotkeyRecorderWidget() override;

  // The combination shown when not recording.
  HotkeyDescriptor currentHotkey{HotkeyDescriptor::fnKeyCode, 0};
  // Kept for the owner; never drawn.
  QString placeholder = tr("点击录制");
  // Called once for each recorded combination.
  std::function<void(const HotkeyDescriptor&)> onHotkeyRecorded;

  bool isRecording() const { return isRecording_; }
  void beginRecording();
  void stopRecording();

  QSize sizeHint() const override { return {160, 28}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

  // The text drawn while recording.
  static QString recordingText();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Tells assistive technologies that what the recorder shows changed.
  void announceChange();
  // True when the event is consumed.
  bool handleRecordingEvent(QKeyEvent* event);

  bool isRecording_ = false;
  bool monitoring_ = false;
  bool fnWasDown_ = false;
  bool fnHeld_ = false;
};

// The recorder bound to a hotkey kept elsewhere (the settings store's activation hotkey). A
// recorded combination is written through the binding and then
// "cn.orvik.tolvane.hotkeyChanged" is posted, both in one call queued on the main thread after
// the key event was handled. Nothing is written when a recording ends without a combination.
class HotkeyRecorderView : public QWidget {
  Q_OBJECT

 public:
  struct Binding {
    std::function<HotkeyDescriptor()> get;
    std::function<void(const HotkeyDescriptor&)> set;
  };

  HotkeyRecorderView(Binding hotkey, const QString& placeholder, QWidget* parent = nullptr);
  // Bound to a value the caller keeps alive; `changed` (optional) runs after each write.
  HotkeyRecorderView(HotkeyDescriptor& hotkey, std::function<void()> changed,
                     const QString& placeholder, QWidget* parent = nullptr);

  // Shows the binding's current value again; call it when the bound value changed elsewhere.
  void updateRecorder();
  void applyRecordedHotkey(const HotkeyDescriptor& hotkey);

  HotkeyRecorderWidget* recorder() const { return recorder_; }

 private:
  Binding hotkey_;
  QString placeholder_;
  HotkeyRecorderWidget* recorder_;
};

}  // namespace tolvane::ui
