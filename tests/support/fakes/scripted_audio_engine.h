#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/audio_engine.h"

namespace tolvane::test {

// An audio engine without a sound server: each start plays the given interleaved samples from the
// beginning, in buffers of the tap's size, on a thread of its own. After the last buffer the
// engine stays running and silent until stopped.
class ScriptedAudioEngine final : public AudioEngine {
 public:
  enum class Pace {
    RealTime,  // each buffer when its last frame would have been captured
    Fast,      // one buffer after another
  };

  ScriptedAudioEngine(AudioFormat format, QByteArray samples, Pace pace = Pace::Fast);
  ~ScriptedAudioEngine() override;

  AudioFormat inputFormat() override;
  bool start(QString& errorDescription) override;
  void stop() override;

  // Makes later starts fail with this description; empty lets them succeed again.
  void setStartError(const QString& description);
  // Waits until the current run has delivered every buffer; false while stopped.
  bool waitUntilPlayed(std::chrono::milliseconds timeout);
  // Waits until the engine has been started `count` times in all. A start queued elsewhere (the
  // recognizer starts its engine on a queue of its own) is awaited with this before its run.
  bool waitUntilStarted(int count, std::chrono::milliseconds timeout);
  int starts() const;
  int inputFormatQueries() const;
  bool isRunning() const;

 private:
  void play(std::int64_t bufferFrames);

  const AudioFormat format_;
  const QByteArray samples_;
  const Pace pace_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  QString startError_;
  int formatQueries_ = 0;
  int starts_ = 0;
  bool running_ = false;
  bool stopping_ = false;
  bool played_ = false;
  std::thread player_;
};

}  // namespace tolvane::test
