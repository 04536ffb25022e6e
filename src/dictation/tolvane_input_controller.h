#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>
#include <chrono>

#include "dictation/recording_state.h"

namespace tolvane {

class AppSettings;
class GlobalHotkeyManager;
class OnlineLLMService;
class Recognizer;

// The dictation state machine: a press of the hotkey starts a dictation, the next one stops it;
// the recognised text is rewritten or translated when the user is signed in, then announced.
//
// It only announces: every step is a notification that the indicator, the statistics and the
// text injection react to. Main thread only.
class TolvaneInputController : public QObject {
  Q_OBJECT

 public:
  static TolvaneInputController& shared();

  // Registers the observers of the hotkey and Escape notifications.
  TolvaneInputController(Recognizer& recognizer, OnlineLLMService& rewriter, AppSettings& settings,
                         GlobalHotkeyManager& hotkeys, QObject* parent = nullptr);
  ~TolvaneInputController() override;

  RecordingState recordingState() const { return recordingState_; }
  bool isRecording() const { return recordingState_ == RecordingState::recording; }

  // What a press of the hotkey does, and what Escape does while recording.
  void toggleRecording();
  void cancelRecording();

  // How often a dictation started before the model loaded looks again (100 ms, 100 times).
  void setReadyPollInterval(std::chrono::milliseconds interval) { pollInterval_ = interval; }

 private:
  void startRecording();
  QCoro::Task<> waitForRecognizerReady(quint64 dictation);
  void stopRecording();
  QCoro::Task<> finishSession();
  void handleRecognizedText(const QString& text);
  QCoro::Task<QString> optimizeOrTranslate(QString text);
  void commitResult();
  void resetToIdle();
  void postAudioLevelZero();
  bool isTranslateKeyHeld() const;

  Recognizer& recognizer_;
  OnlineLLMService& rewriter_;
  AppSettings& settings_;
  GlobalHotkeyManager& hotkeys_;

  RecordingState recordingState_ = RecordingState::idle;
  QString recognitionBuffer_;
  QString optimizedText_;
  bool isTranslateMode_ = false;
  quint64 dictation_ = 0;  // counts the dictations started
  std::chrono::milliseconds pollInterval_{100};
};

}  // namespace tolvane
