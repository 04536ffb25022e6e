/*
 * Holds the floating indicator's display mode, microphone level and translate flag as Qt
 * properties. Each setter stores its value and emits its change signal on every call, even when
 * the value is unchanged.
 */
#include "overlay/floating_panel_state.h"

namespace tolvane {

FloatingPanelState& FloatingPanelState::shared() {
  static FloatingPanelState* state = new FloatingPanelState;  // lives until the process ends
  return *state;
}

FloatingPanelState::FloatingPanelState(QObject* parent) : QObject(parent) {}

void FloatingPanelState::setDisplayMode(FloatingDisplayMode mode) {
  displayMode_ = mode;
  emit displayModeChanged();
}

void FloatingPanelState::setAudioLevel(float level) {
  audioLevel_ = level;
  emit audioLevelChanged();
}

void FloatingPanelState::setIsTranslateMode(bool translate) {
  isTranslateMode_ = translate;
  emit isTranslateModeChanged();
}

}  // namespace tolvane
