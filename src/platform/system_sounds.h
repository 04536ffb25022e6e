#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "platform_service.h"

namespace tolvane {

// Short feedback sounds by name: "Tink" (a dictation starts) and "Pop" (its text is committed).
class SystemSounds : public PlatformService<SystemSounds> {
 public:
  virtual ~SystemSounds() = default;
  // Starts the sound and returns at once; it plays to its end meanwhile. A sound that cannot be
  // played (no output device, unknown name, unreadable file) is logged and skipped.
  virtual void play(const QString& name) = 0;

  // The file of a named sound under the resources, or nothing for an unknown name.
  static std::optional<QString> filePath(const QString& name);
};

// A sound clip: little-endian 16-bit PCM, as read from a WAV file.
struct PcmClip {
  int sampleRate = 0;
  int channelCount = 0;
  QByteArray samples;

  qint64 frameCount() const { return channelCount > 0 ? samples.size() / (2 * channelCount) : 0; }
  double seconds() const { return sampleRate > 0 ? double(frameCount()) / sampleRate : 0; }

  // A RIFF/WAVE file of 16-bit integer PCM; nothing for any other content.
  static std::optional<PcmClip> fromWav(const QByteArray& file);
};

}  // namespace tolvane
