#include "system_sounds.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "log.h"
#include "paths.h"
#include "pulse_connection.h"

namespace tolvane {
namespace {

const std::map<QString, QString>& soundFiles() {
  static const std::map<QString, QString> files = {
      {QStringLiteral("Tink"), QStringLiteral("tink.wav")},
      {QStringLiteral("Pop"), QStringLiteral("pop.wav")},
  };
  return files;
}

// Clips are played on a thread of their own with a sound server connection of their own, so that
// neither connecting nor opening a stream ever waits on the main thread, and a busy main thread
// cannot starve a clip. Each clip is one stream: written whole, drained (played to its end) and
// then closed.
class Player : public QObject {
 public:
  ~Player() override {
    if (!connection_.isValid()) return;
    PulseConnection::Locked locked(connection_);
    while (!clips_.empty()) close(clips_.begin()->get());
  }

  // On the player's thread.
  void play(const PcmClip& clip) {
    if (!connection_.isValid()) return;
    PulseConnection::Locked locked(connection_);
    if (QString error;
        !connection_.connect(QDeadlineTimer(kConnectTimeout), kConnectTimeout, error)) {
      noOutputDevice();  // no sound server, no output
      return;
    }
    pa_sample_spec spec{PA_SAMPLE_S16LE, std::uint32_t(clip.sampleRate),
                        std::uint8_t(clip.channelCount)};
    if (!pa_sample_spec_valid(&spec)) {
      failed(QStringLiteral("unsupported format"));
      return;
    }
    pa_stream* stream = pa_stream_new(connection_.context(), "Tolvane", &spec, nullptr);
    if (!stream) {
      failed(connection_.unavailable());
      return;
    }
    auto playing = std::make_unique<Playing>(Playing{this, stream, clip.samples, 0, nullptr});
    Playing* const p = playing.get();
    clips_.insert(std::move(playing));
    pa_stream_set_state_callback(stream, &Player::stateChanged, p);
    pa_stream_set_write_callback(stream, &Player::writable, p);
    if (pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) <
        0) {
      failed(connection_.unavailable());
      close(p);
    }
  }

 private:
  static constexpr std::chrono::milliseconds kConnectTimeout{1000};

  struct Playing {
    Player* player;
    pa_stream* stream;
    QByteArray pcm;
    qsizetype written;
    pa_operation* drain;  // once all is written
  };

  // The callbacks below run on the connection's thread, locked.

  static void stateChanged(pa_stream* stream, void* data) {
    auto* playing = static_cast<Playing*>(data);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return;
    const int error = pa_context_errno(pa_stream_get_context(stream));
    if (error == PA_ERR_NOENTITY) {
      playing->player->noOutputDevice();
    } else {
      playing->player->failed(QString::fromUtf8(pa_strerror(error)));
    }
    playing->player->close(playing);
  }

  // Hands the server what it takes; once all is written, plays the rest out and then closes.
  static void writable(pa_stream* stream, size_t size, void* data) {
    auto* playing = static_cast<Playing*>(data);
    const qsizetype count =
        std::min<qsizetype>(qsizetype(size), playing->pcm.size() - playing->written);
    if (count > 0 && pa_stream_write(stream, playing->pcm.constData() + playing->written,
                                     size_t(count), nullptr, 0, PA_SEEK_RELATIVE) == 0) {
      playing->written += count;
    }
    if (playing->written < playing->pcm.size()) return;
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    playing->drain = pa_stream_drain(
        stream,
        [](pa_stream*, int, void* data) {
          auto* playing = static_cast<Playing*>(data);
          pa_operation_unref(std::exchange(playing->drain, nullptr));
          playing->player->close(playing);
        },
        playing);
    if (!playing->drain) playing->player->close(playing);
  }

  void close(Playing* playing) {
    if (playing->drain) {
      pa_operation_cancel(playing->drain);  // its callback is not called any more
      pa_operation_unref(playing->drain);
    }
    pa_stream* stream = playing->stream;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    const auto it = std::find_if(clips_.begin(), clips_.end(),
                                 [&](const auto& clip) { return clip.get() == playing; });
    if (it != clips_.end()) clips_.erase(it);
  }

  // Logged once per process.
  void noOutputDevice() {
    std::call_once(noDeviceLogged_, [] {
      Log::error(QStringLiteral(
          "[Tolvane] ⚠️ 没有可用的音频输出设备，不播放提示音"));
    });
  }

  void failed(const QString& reason) {
    Log::error(QStringLiteral("[Tolvane] ⚠️ 提示音播放失败 (%1)").arg(reason));
  }

  std::once_flag noDeviceLogged_;
  std::set<std::unique_ptr<Playing>> clips_;  // touched with the connection's lock held
  // Declared last, so that it is destroyed first: no callback runs once the rest is gone.
  PulseConnection connection_{"tolvane.play"};
};

// Clips are read from the resources on first use.
class PulseSystemSounds : public SystemSounds {
 public:
  void play(const QString& name) override {
    const PcmClip* clip = load(name);
    if (!clip) return;
    Player* player = this->player();
    if (!player) return;  // the program is ending
    QMetaObject::invokeMethod(
        player, [player, clip = *clip] { player->play(clip); }, Qt::QueuedConnection);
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
    if (!player_ && !ended_) {
      thread_ = new QThread;
      thread_->setObjectName(QStringLiteral("tolvane.sounds"));
      player_ = new Player;
      player_->moveToThread(thread_);
      thread_->start();
      // The player and its connection end before the program does: when the application quits,
      // or else when the application object goes (a program that never runs its loop).
      if (auto* app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, thread_, [this] { endPlayer(); });
      }
      static PulseSystemSounds* const sounds = this;  // the process's one instance
      qAddPostRoutine([] { sounds->endPlayer(); });
    }
    return player_;
  }

  // Cuts off the clips still playing and ends the player; no sound plays afterwards. Waits for
  // the player's thread to finish what it does, but not for ever on a server that stalls: a
  // player still waiting is left behind.
  void endPlayer() {
    QThread* thread = nullptr;
    Player* player = nullptr;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      thread = std::exchange(thread_, nullptr);
      player = std::exchange(player_, nullptr);
    }
    if (!thread) return;
    thread->quit();
    if (!thread->wait(QDeadlineTimer(std::chrono::seconds(2)))) return;
    delete player;
    delete thread;
  }

  std::mutex mutex_;
  std::map<QString, PcmClip> clips_;
  std::set<QString> failed_;
  QThread* thread_ = nullptr;
  Player* player_ = nullptr;
  bool ended_ = false;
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
  static PulseSystemSounds* sounds = new PulseSystemSounds;
  return *sounds;
}

}  // namespace tolvane
