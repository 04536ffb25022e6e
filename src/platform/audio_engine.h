#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "audio_format.h"

namespace tolvane {

// Microphone capture: audio of the default input device, handed in buffers to a tap that runs on
// the engine's capture thread.
//
// One controlling thread calls every method (never the main thread: a call may wait on the sound
// server up to its bound); the tap handler runs on the capture thread and must not call back into
// the engine.
class AudioEngine {
 public:
  using Handler = std::function<void(const AudioBuffer&)>;

  AudioEngine() = default;
  virtual ~AudioEngine() = default;
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // The default input device's preferred format, the format buffers arrive in; an invalid format
  // when there is no input device. The first query also connects to the sound system; while the
  // sound system cannot be reached, the format last learnt.
  virtual AudioFormat inputFormat() = 0;

  // Sets the receiver of captured buffers, replacing an earlier one. `bufferFrames` is a hint;
  // engines choose their own buffer sizes.
  virtual void installTap(int bufferFrames, Handler handler);
  // After this returns the handler is not called again; a call in progress is waited for.
  virtual void removeTap();

  // Starts capturing in the current input format; false with a description when the input
  // cannot be opened. Starting a running engine does nothing.
  virtual bool start(QString& errorDescription) = 0;
  // Stops capturing. The audio the source still holds is delivered to the tap before this
  // returns; no handler call happens afterwards. Stopping a stopped engine does nothing.
  virtual void stop() = 0;

 protected:
  int tapBufferFrames() const;
  // Hands a buffer to the installed handler, if any. For subclasses, on their capture thread.
  void deliver(const AudioBuffer& buffer);

 private:
  mutable std::mutex tapMutex_;
  Handler handler_;
  int bufferFrames_ = 0;
};

// The default input device of the PulseAudio server, read on the thread of the server connection.
// Whatever the tap asks for, buffers hold 20 to 50 ms (the tap's size within those bounds; the
// last one at a stop may be shorter), and the server is asked to send audio in pieces of that size:
// audio it still keeps when capture stops never reaches us, so larger pieces would lose more of the
// end.
//
// The connection is kept from one capture to the next and made anew by the next query or start once
// it was lost (the server ended or restarted). No call waits on the server for long: connecting and
// learning the input format take at most kConnectTimeout, a start at most kStartTimeout in all;
// past that the call fails, and a server that stalled is connected to anew next time.
class PulseAudioEngine final : public AudioEngine {
 public:
  static constexpr std::chrono::milliseconds kConnectTimeout{1000};
  static constexpr std::chrono::milliseconds kStartTimeout{2000};

  PulseAudioEngine();
  ~PulseAudioEngine() override;

  AudioFormat inputFormat() override;
  bool start(QString& errorDescription) override;
  void stop() override;

 private:
  struct Server;
  std::unique_ptr<Server> server_;
};

}  // namespace tolvane
