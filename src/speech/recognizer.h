#pragma once

#include <QString>

namespace tolvane {

// What a dictation needs of the speech engine.
class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // The model has loaded.
  virtual bool isReady() const = 0;
  // Starts capturing; refused while not ready, ignored while capturing.
  virtual void startRecording() = 0;
  // Stops capturing and returns the recognised text, empty when nothing was captured.
  virtual QString stopRecording() = 0;
};

}  // namespace tolvane
