#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>

#include "overlay/floating_panel_state.h"

namespace tolvane {

class FloatingWindowView;

// The indicator's window: a frameless 40 x 40 tool window above every other window that never
// takes the keyboard focus and never activates the application, clear outside its circle. On X11
// the window manager does not manage it, so it is on every virtual desktop.
class ClickablePanel : public QWidget {
  Q_OBJECT

 public:
  explicit ClickablePanel(FloatingPanelState& state);

  FloatingWindowView* view() const { return view_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  FloatingWindowView* view_ = nullptr;
};

// Builds, places, shows and hides the floating indicator, and turns each dictation
// notification into a change of the indicator's state. Main thread only.
class FloatingWindowController : public QObject {
  Q_OBJECT

 public:
  explicit FloatingWindowController(FloatingPanelState& state = FloatingPanelState::shared(),
                                    QObject* parent = nullptr);
  ~FloatingWindowController() override;

  // Builds the panel and places it, hidden.
  void setupPanel();
  // Places the panel again and brings it to the front, without activating the application.
  void showPanel();
  // Registers the observers of the dictation notifications.
  void observeNotifications();

  ClickablePanel* panel() const { return panel_; }
  FloatingPanelState& state() const { return state_; }

  // How long the cancel mark stays (1.5 s).
  void setCancelledHideDelay(std::chrono::milliseconds delay) { cancelledHideDelay_ = delay; }

 private:
  void placePanel();
  void orderOut();

  ClickablePanel* panel_ = nullptr;  // never released
  FloatingPanelState& state_;
  std::chrono::milliseconds cancelledHideDelay_{1500};
};

}  // namespace tolvane
