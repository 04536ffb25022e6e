#include "system_sounds.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <map>
#include <mutex>
#include <set>

#include "log.h"
#include "paths.h"

namespace tolvane {
namespace {

const std::map<QString, QString>& soundFiles() {
  static const std::map<QString, QString> files = {
      {QStringLiteral("Tink"), QStringLiteral("tink.wav")},
      {QStringLiteral("Pop"), QStringLiteral("pop.wav")},
  };
  return files;
}

// The sound server plays a stream only while it stays open, and holds back the start of a stream
// until it has a buffer's worth of audio. So each stream asks for a short buffer
// (kServerBufferMs), its clip is followed by more silence than that (kTrailingSilenceMs), and the
// stream stays open a while (kCloseMarginMs) after the last of it was handed over.
constexpr int kServerBufferMs = 100;
constexpr int kTrailingSilenceMs = 250;
constexpr int kCloseMarginMs = 200;

// One clip being played: the sink and the audio it reads, kept until the clip has been heard.
class Playback : public QObject {
 public:
  Playback(const QAudioDevice& device, const QAudioFormat& format, const QByteArray& pcm,
           QObject* parent)
      : QObject(parent), sink_(new QAudioSink(device, format, this)) {
    buffer_.setData(pcm);
    buffer_.open(QIODevice::ReadOnly);
    sink_->setBufferSize(format.bytesForDuration(qint64(kServerBufferMs) * 1000));
    // Once everything was handed to the server, the rest of the silence is still to be played.
    connect(sink_, &QAudioSink::stateChanged, this, [this](QAudio::State state) {
      if (state == QAudio::IdleState) {
        sink_->disconnect(this);
        QTimer::singleShot(kServerBufferMs + kCloseMarginMs, this, &Playback::finish);
      } else if (state == QAudio::StoppedState && sink_->error() != QAudio::NoError) {
        sink_->disconnect(this);
        Log::error(QStringLiteral("[Tolvane] ⚠️ 提示音播放失败 (QAudio error %1)")
                       .arg(int(sink_->error())));
        finish();
      }
    });
    // Should the sink never report the end, it is closed once the clip must be over.
    const auto playMs = format.durationForBytes(pcm.size()) / 1000;
    QTimer::singleShot(playMs + kServerBufferMs + 1000, this, &Playback::finish);
  }

  // The sink goes first: it still reads from the buffer while it closes.
  ~Playback() override { delete sink_; }

  void start() { sink_->start(&buffer_); }

 private:
  void finish() {
    if (finished_) return;
    finished_ = true;
    sink_->stop();
    deleteLater();
  }

  QBuffer buffer_;
  QAudioSink* sink_;
  bool finished_ = false;
};

// Plays clips on a thread of its own, so that neither opening a stream nor feeding it ever waits
// on the main thread, and a busy main thread cannot starve a clip.
class Player : public QObject {
 public:
  void play(const QAudioDevice& device, const QAudioFormat& format, const QByteArray& pcm) {
    (new Playback(device, format, pcm, this))->start();
  }
};

// Clips are read from the resources on first use. The output device is looked up on the calling
// thread, where the sound-server connection already exists once the microphone was prepared.
class QtSystemSounds : public SystemSounds {
 public:
  void play(const QString& name) override {
    const PcmClip* clip = load(name);
    if (!clip) return;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
      std::call_once(noDeviceLogged_, [] {
        Log::error(QStringLiteral(
            "[Tolvane] ⚠️ 没有可用的音频输出设备，不播放提示音"));
      });
      return;
    }
    QAudioFormat format;
    format.setSampleRate(clip->sampleRate);
    format.setChannelCount(clip->channelCount);
    format.setSampleFormat(QAudioFormat::Int16);
    QByteArray pcm = clip->samples;
    pcm.append(QByteArray(format.bytesForDuration(qint64(kTrailingSilenceMs) * 1000), '\0'));

    Player* player = this->player();
    QMetaObject::invokeMethod(
        player, [player, device, format, pcm] { player->play(device, format, pcm); },
        Qt::QueuedConnection);
  }

 private:
  // Read once per name; a sound that fails to read is logged once and then skipped.
  const PcmClip* load(const QString& name) {
    std::lock_guard lock(mutex_);
    if (const auto it = clips_.find(name); it != clips_.end()) return &it->second;
    if (failed_.count(name)) return nullptr;
    failed_.insert(name);
    const auto path = filePath(name);
    if (!path) {
      Log::error(QStringLiteral("[Tolvane] ⚠️ 未知的提示音: ") + name);
      return nullptr;
    }
    QFile file(*path);
    std::optional<PcmClip> clip;
    if (file.open(QIODevice::ReadOnly)) clip = PcmClip::fromWav(file.readAll());
    if (!clip) {
      Log::error(QStringLiteral("[Tolvane] ⚠️ 无法读取提示音文件: ") + *path);
      return nullptr;
    }
    failed_.erase(name);
    return &clips_.emplace(name, std::move(*clip)).first->second;
  }

  Player* player() {
    std::lock_guard lock(mutex_);
    if (!player_) {
      thread_ = new QThread;
      thread_->setObjectName(QStringLiteral("tolvane.sounds"));
      player_ = new Player;
      player_->moveToThread(thread_);
      thread_->start();
      // A clip still playing at exit is cut off rather than left to a thread that is torn down.
      if (auto* app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, thread_, [thread = thread_] {
          thread->quit();
          thread->wait();
        });
      }
    }
    return player_;
  }

  std::mutex mutex_;
  std::map<QString, PcmClip> clips_;
  std::set<QString> failed_;
  std::once_flag noDeviceLogged_;
  QThread* thread_ = nullptr;
  Player* player_ = nullptr;
};

}  // namespace

std::optional<QString> SystemSounds::filePath(const QString& name) {
  const auto& files = soundFiles();
  const auto it = files.find(name);
  if (it == files.end()) return std::nullopt;
  return Paths::resources() + QStringLiteral("/sounds/") + it->second;
}

std::optional<PcmClip> PcmClip::fromWav(const QByteArray& file) {
  if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE") return std::nullopt;
  std::optional<PcmClip> clip;
  for (qsizetype at = 12; at + 8 <= file.size();) {
    const QByteArray id = file.mid(at, 4);
    const qsizetype size = qFromLittleEndian<quint32>(file.constData() + at + 4);
    const qsizetype body = at + 8;
    if (size > file.size() - body) return std::nullopt;  // cut off
    const char* bytes = file.constData() + body;
    if (id == "fmt ") {
      if (size < 16 || qFromLittleEndian<quint16>(bytes) != 1 ||
          qFromLittleEndian<quint16>(bytes + 14) != 16) {
        return std::nullopt;  // not 16-bit integer PCM
      }
      clip = PcmClip{
          int(qFromLittleEndian<quint32>(bytes + 4)), qFromLittleEndian<quint16>(bytes + 2), {}};
      if (clip->sampleRate <= 0 || clip->channelCount <= 0) return std::nullopt;
    } else if (id == "data") {
      if (!clip) return std::nullopt;
      const qsizetype frameBytes = 2 * clip->channelCount;
      clip->samples = file.mid(body, size - size % frameBytes);
      return clip;
    }
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

template <>
SystemSounds& PlatformService<SystemSounds>::systemInstance() {
  static QtSystemSounds* sounds = new QtSystemSounds;
  return *sounds;
}

}  // namespace tolvane
