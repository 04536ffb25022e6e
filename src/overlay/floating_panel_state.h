#pragma once

#include <QObject>

namespace tolvane {

// What the floating indicator shows.
enum class FloatingDisplayMode { hidden, recording, thinking, optimizing, cancelled };

// The indicator's observable state: written by the indicator's observers, read by its views.
// Main thread only.
class FloatingPanelState : public QObject {
  Q_OBJECT
  Q_PROPERTY(FloatingDisplayMode displayMode READ displayMode WRITE setDisplayMode NOTIFY
                 displayModeChanged)
  Q_PROPERTY(float audioLevel READ audioLevel WRITE setAudioLevel NOTIFY audioLevelChanged)
  Q_PROPERTY(bool isTranslateMode READ isTranslateMode WRITE setIsTranslateMode NOTIFY
                 isTranslateModeChanged)

 public:
  // The one instance, created on first use and kept for the life of the process.
  static FloatingPanelState& shared();

  explicit FloatingPanelState(QObject* parent = nullptr);

  FloatingDisplayMode displayMode() const { return displayMode_; }
  // The last microphone level, nominally 0 to 1, stored as received.
  float audioLevel() const { return audioLevel_; }
  bool isTranslateMode() const { return isTranslateMode_; }

  void setDisplayMode(FloatingDisplayMode mode);
  void setAudioLevel(float level);
  void setIsTranslateMode(bool translate);

 signals:
  void displayModeChanged();
  void audioLevelChanged();
  void isTranslateModeChanged();

 private:
  FloatingDisplayMode displayMode_ = FloatingDisplayMode::hidden;
  float audioLevel_ = 0;
  bool isTranslateMode_ = false;
};

}  // namespace tolvane
