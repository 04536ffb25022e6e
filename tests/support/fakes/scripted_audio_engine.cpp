/*
 * Plays a fixed block of samples to the tap handler from a player thread, in buffers sized by
 * tapBufferFrames() or 4096 frames, either as fast as possible or paced against the sample rate.
 * One mutex guards the run flags and counters, and one condition variable both wakes a paced
 * player early on stop and wakes test threads waiting for a start or for the end of playback.
 * start launches the player; stop sets the stopping flag, wakes the player and joins it, and the
 * destructor runs stop so the thread never outlives the engine.
 */
#include "support/fakes/scripted_audio_engine.h"

#include <algorithm>

namespace tolvane::test {

ScriptedAudioEngine::ScriptedAudioEngine(AudioFormat format, QByteArray samples, Pace pace)
    : format_(format), samples_(std::move(samples)), pace_(pace) {}

ScriptedAudioEngine::~ScriptedAudioEngine() {
  stop();
}

AudioFormat ScriptedAudioEngine::inputFormat() {
  std::lock_guard lock(mutex_);
  ++formatQueries_;
  return format_;
}

bool ScriptedAudioEngine::start(QString& errorDescription) {
  std::lock_guard lock(mutex_);
  // A second start while running succeeds without counting a start or launching another thread.
  if (running_) return true;
  // A scripted start error leaves the engine stopped and the start count unchanged.
  if (!startError_.isEmpty()) {
    errorDescription = startError_;
    return false;
  }
  running_ = true;
  stopping_ = false;
  played_ = false;
  ++starts_;
  const int hint = tapBufferFrames();
  // A hint of zero or less falls back to 4096 frames per buffer.
  player_ = std::thread([this, frames = hint > 0 ? hint : 4096] { play(frames); });
  // Wakes waitUntilStarted callers, whose predicate reads the start count.
  wake_.notify_all();
  return true;
}

void ScriptedAudioEngine::stop() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  player_.join();
  std::lock_guard lock(mutex_);
  running_ = false;
  played_ = false;  // what was played belongs to the run that ended
}

void ScriptedAudioEngine::setStartError(const QString& description) {
  std::lock_guard lock(mutex_);
  startError_ = description;
}

bool ScriptedAudioEngine::waitUntilPlayed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups; false means the timeout passed before playback
  // finished.
  return wake_.wait_for(lock, timeout, [this] { return played_; });
}

bool ScriptedAudioEngine::waitUntilStarted(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, timeout, [this, count] { return starts_ >= count; });
}

int ScriptedAudioEngine::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

int ScriptedAudioEngine::inputFormatQueries() const {
  std::lock_guard lock(mutex_);
  return formatQueries_;
}

bool ScriptedAudioEngine::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void ScriptedAudioEngine::play(std::int64_t bufferFrames) {
  const qsizetype frameBytes = format_.bytesPerFrame();
  // Only whole frames are played; trailing bytes that do not fill a frame are skipped. For example
  // 48000 bytes of 4-byte frames give 12000 frames, sent as buffers of 4096, 4096 and 3808.
  const std::int64_t total = frameBytes > 0 ? samples_.size() / frameBytes : 0;
  const auto begin = std::chrono::steady_clock::now();
  for (std::int64_t first = 0; first < total; first += bufferFrames) {
    const std::int64_t frames = std::min(bufferFrames, total - first);
    {
      std::unique_lock lock(mutex_);
      if (pace_ == Pace::RealTime) {
        const auto due =
            begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>((first + frames) / format_.sampleRate));
        // In real-time pace each buffer waits until its last frame is due, measured from when
        // playback began, but a stop request ends the wait early.
        wake_.wait_until(lock, due, [this] { return stopping_; });
      }
      // The check also runs in fast pace, so stop takes effect between buffers in both modes.
      if (stopping_) return;
    }
    // deliver is called outside the lock, so a handler that calls back into this engine does not
    // deadlock on the mutex.
    deliver(AudioBuffer{format_, samples_.mid(first * frameBytes, frames * frameBytes)});
  }
  {
    std::lock_guard lock(mutex_);
    // Set only after every buffer was delivered; a run ended by stop returns earlier and never
    // sets it.
    played_ = true;
  }
  wake_.notify_all();
}

}  // namespace tolvane::test
