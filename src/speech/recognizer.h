#pragma once

#include <QFuture>
#include <QString>

namespace tolvane {

// What a dictation needs of the speech engine. Called on the main thread.
class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // The model has loaded.
  virtual bool isReady() const = 0;
  // Starts capturing; refused while not ready, ignored while capturing.
  virtual void startRecording() = 0;
  // Stops capturing at once; the recognised text (empty when nothing was captured) arrives when
  // the recording has been decoded, off the calling thread. The caller is not blocked.
  virtual QFuture<QString> stopRecordingAsync() = 0;
  // Stops capturing at once and drops what was recorded, undecoded. A start right after it
  // records anew.
  virtual void cancelRecording() = 0;
};

}  // namespace tolvane
