#include "audio_engine.h"

#include <QDeadlineTimer>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace tolvane {

void AudioEngine::installTap(int bufferFrames, Handler handler) {
  std::lock_guard lock(tapMutex_);
  handler_ = std::move(handler);
  bufferFrames_ = bufferFrames;
}

void AudioEngine::removeTap() {
  Handler removed;
  {
    std::lock_guard lock(tapMutex_);
    removed = std::move(handler_);
    handler_ = nullptr;
  }
  // `removed` is destroyed outside the lock: what it captured may itself take locks.
}

int AudioEngine::tapBufferFrames() const {
  std::lock_guard lock(tapMutex_);
  return bufferFrames_;
}

void AudioEngine::deliver(const AudioBuffer& buffer) {
  // Held for the whole call, so that removeTap() waits for a call in progress.
  std::lock_guard lock(tapMutex_);
  if (handler_) handler_(buffer);
}

namespace {

// Shortest and longest read, in seconds.
constexpr double kShortestRead = 0.020;
constexpr double kLongestRead = 0.050;

// Sample formats handed to the tap as they are; the server converts any other into floats.
std::optional<AudioFormat::SampleType> sampleTypeOf(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8:
      return AudioFormat::SampleType::UInt8;
    case PA_SAMPLE_S16NE:
      return AudioFormat::SampleType::Int16;
    case PA_SAMPLE_S32NE:
      return AudioFormat::SampleType::Int32;
    case PA_SAMPLE_FLOAT32NE:
      return AudioFormat::SampleType::Float;
    default:
      return std::nullopt;
  }
}

QString reason(pa_context* context) {
  return QString::fromUtf8(pa_strerror(context ? pa_context_errno(context) : PA_ERR_UNKNOWN));
}

QString timedOut(std::chrono::milliseconds timeout) {
  return QStringLiteral("the sound server did not answer within %1 ms").arg(timeout.count());
}

bool settled(pa_context_state_t state) {
  return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
}

bool settled(pa_stream_state_t state) {
  return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
}

}  // namespace

// Everything below `loop` is touched only with the loop's lock held: by the controlling thread
// through Locked, or by the loop's thread in the callbacks (which the loop calls locked).
struct PulseAudioEngine::Server {
  explicit Server(PulseAudioEngine& engine) : engine(engine) {
    loop = pa_threaded_mainloop_new();
    if (!loop) return;
    pa_threaded_mainloop_set_name(loop, "tolvane.audio");
    if (pa_threaded_mainloop_start(loop) < 0) {
      pa_threaded_mainloop_free(loop);
      loop = nullptr;
    }
  }

  ~Server() {
    if (!loop) return;
    {
      Locked locked(loop);
      closeStream();
      disconnect();
    }
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }

  struct Locked {
    explicit Locked(pa_threaded_mainloop* loop) : loop(loop) { pa_threaded_mainloop_lock(loop); }
    ~Locked() { pa_threaded_mainloop_unlock(loop); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    pa_threaded_mainloop* loop;
  };

  // Waits until `done` holds or `deadline` passes; false in the latter case. Needs a context.
  template <class Done>
  bool waitUntil(const QDeadlineTimer& deadline, Done done) {
    while (!done()) {
      const qint64 leftNs = deadline.remainingTimeNSecs();
      if (leftNs <= 0) return false;
      pa_time_event* wake = pa_context_rttime_new(
          context, pa_rtclock_now() + pa_usec_t(leftNs / 1000) + 1, &Server::wakeUp, this);
      pa_threaded_mainloop_wait(loop);
      if (wake) pa_threaded_mainloop_get_api(loop)->time_free(wake);
    }
    return true;
  }

  bool connected() const { return context && pa_context_get_state(context) == PA_CONTEXT_READY; }

  // A connection whose input format is known, made anew when the last one was lost.
  bool connect(const QDeadlineTimer& deadline, QString& error) {
    if (connected() && formatKnown) return true;
    disconnect();
    const auto fail = [&](const QString& description) {
      error = description;
      disconnect();
      return false;
    };
    const auto unavailable = [&] {
      return QStringLiteral("the sound server is not available (%1)").arg(reason(context));
    };
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Tolvane");
    if (!context) return fail(QStringLiteral("the sound server is not available"));
    pa_context_set_state_callback(context, &Server::signal, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
      return fail(unavailable());
    }
    if (!waitUntil(deadline, [&] { return settled(pa_context_get_state(context)); })) {
      return fail(timedOut(kConnectTimeout));
    }
    if (!connected()) return fail(unavailable());
    // The default input and its format follow the server's changes from now on.
    pa_context_set_subscribe_callback(context, &Server::changed, this);
    if (pa_operation* op = pa_context_subscribe(
            context,
            pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE),
            nullptr, nullptr)) {
      pa_operation_unref(op);
    }
    const int asked = queryFormat();
    if (!waitUntil(deadline, [&] { return answered >= asked || !connected(); })) {
      return fail(timedOut(kConnectTimeout));
    }
    if (!connected()) return fail(unavailable());
    return true;
  }

  void disconnect() {
    if (!context) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
    formatKnown = false;
  }

  // Asks for the default input and then its format; returns the number the answer will bear.
  int queryFormat() {
    const int number = ++asked;
    pa_operation* op = pa_context_get_server_info(context, &Server::serverInfo, this);
    if (op) {
      pa_operation_unref(op);
    } else {
      answer(number, false);
    }
    return number;
  }

  void answer(int number, bool known) {
    if (number < asked) return;  // a later question is on its way
    formatKnown = known;
    lastFormat = format();
    answered = number;
    pa_threaded_mainloop_signal(loop, 0);
  }

  static void serverInfo(pa_context* context, const pa_server_info* info, void* data) {
    auto* self = static_cast<Server*>(data);
    const int number = self->asked;
    if (!info || !info->default_source_name || !*info->default_source_name) {
      self->answer(number, false);
      return;
    }
    self->sourceName = info->default_source_name;
    pa_operation* op = pa_context_get_source_info_by_name(context, info->default_source_name,
                                                          &Server::sourceInfo, self);
    if (op) {
      pa_operation_unref(op);
    } else {
      self->answer(number, false);
    }
  }

  static void sourceInfo(pa_context*, const pa_source_info* info, int last, void* data) {
    auto* self = static_cast<Server*>(data);
    if (last == 0 && info) {
      self->spec = info->sample_spec;
      self->channels = info->channel_map;
      self->sourceFound = true;
      return;
    }
    self->answer(self->asked, last > 0 && self->sourceFound);
    self->sourceFound = false;
  }

  static void changed(pa_context*, pa_subscription_event_type_t, uint32_t, void* data) {
    static_cast<Server*>(data)->queryFormat();
  }

  static void signal(pa_context*, void* data) {
    pa_threaded_mainloop_signal(static_cast<Server*>(data)->loop, 0);
  }

  static void wakeUp(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
    pa_threaded_mainloop_signal(static_cast<Server*>(data)->loop, 0);
  }

  // The format captured audio arrives in: the input's own, with its samples as floats when the
  // tap cannot take them as they are.
  pa_sample_spec captureSpec() const {
    pa_sample_spec captured = spec;
    if (!sampleTypeOf(captured.format)) captured.format = PA_SAMPLE_FLOAT32NE;
    return captured;
  }

  AudioFormat format() const {
    if (!formatKnown || !pa_sample_spec_valid(&spec)) return {};
    const pa_sample_spec captured = captureSpec();
    return {double(captured.rate), int(captured.channels), *sampleTypeOf(captured.format)};
  }

  bool openStream(const QDeadlineTimer& deadline, QString& error) {
    const AudioFormat audio = format();
    if (!audio.isValid()) {
      error = QStringLiteral("no audio input device");
      return false;
    }
    const pa_sample_spec captured = captureSpec();
    pa_channel_map map = channels;
    if (!pa_channel_map_compatible(&map, &captured)) {
      pa_channel_map_init_auto(&map, captured.channels, PA_CHANNEL_MAP_DEFAULT);
    }
    stream = pa_stream_new(context, "Tolvane", &captured, &map);
    if (!stream) {
      error = QStringLiteral("the audio input could not be opened (%1)").arg(reason(context));
      return false;
    }
    streamFormat = audio;
    frameBytes = audio.bytesPerFrame();
    const double hintSeconds = engine.tapBufferFrames() / audio.sampleRate;
    const auto bufferFrames = std::max<qint64>(
        std::lround(std::clamp(hintSeconds, kShortestRead, kLongestRead) * audio.sampleRate), 1);
    bufferBytes = bufferFrames * frameBytes;
    held.clear();

    pa_stream_set_state_callback(stream, &Server::streamSignal, this);
    pa_stream_set_read_callback(stream, &Server::readable, this);
    // The server sends audio in pieces of this size.
    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = std::uint32_t(-1);
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(bufferBytes);
    if (pa_stream_connect_record(stream, sourceName.c_str(), &attributes,
                                 PA_STREAM_ADJUST_LATENCY) < 0) {
      error = QStringLiteral("the audio input could not be opened (%1)").arg(reason(context));
      closeStream();
      return false;
    }
    if (!waitUntil(deadline, [&] { return settled(pa_stream_get_state(stream)); })) {
      error = timedOut(kStartTimeout);
      closeStream();
      disconnect();  // the server stalls: the next start connects anew
      return false;
    }
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
      error = QStringLiteral("the audio input could not be opened (%1)").arg(reason(context));
      closeStream();
      return false;
    }
    return true;
  }

  // Takes what the server has sent and hands the tap whole buffers; with `all`, the rest too.
  void readAll(bool all) {
    while (stream && pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      size_t size = 0;
      if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) break;
      if (data) held.append(static_cast<const char*>(data), qsizetype(size));  // else a gap
      pa_stream_drop(stream);
    }
    qsizetype at = 0;
    for (; held.size() - at >= bufferBytes; at += bufferBytes) {
      engine.deliver(AudioBuffer{streamFormat, held.mid(at, bufferBytes)});
    }
    const qsizetype rest = held.size() - at;
    if (all && rest >= frameBytes) {
      engine.deliver(AudioBuffer{streamFormat, held.mid(at, rest - rest % frameBytes)});
    }
    held.remove(0, all ? held.size() : at);
  }

  void closeStream() {
    if (!stream) return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
    held.clear();
  }

  static void streamSignal(pa_stream*, void* data) {
    pa_threaded_mainloop_signal(static_cast<Server*>(data)->loop, 0);
  }

  static void readable(pa_stream*, size_t, void* data) {
    static_cast<Server*>(data)->readAll(false);
  }

  PulseAudioEngine& engine;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  // The default input and its format, as last answered.
  std::string sourceName;
  pa_sample_spec spec{};
  pa_channel_map channels{};
  bool formatKnown = false;  // for this connection
  AudioFormat lastFormat;    // kept while the server cannot be reached
  bool sourceFound = false;
  int asked = 0;
  int answered = 0;
  // The capture.
  pa_stream* stream = nullptr;
  AudioFormat streamFormat;
  qint64 frameBytes = 0;
  qint64 bufferBytes = 0;
  QByteArray held;  // read but not yet delivered
};

PulseAudioEngine::PulseAudioEngine() : server_(std::make_unique<Server>(*this)) {}

PulseAudioEngine::~PulseAudioEngine() {
  stop();
  server_.reset();
}

AudioFormat PulseAudioEngine::inputFormat() {
  if (!server_->loop) return {};
  Server::Locked locked(server_->loop);
  QString error;
  // Without a server the start fails and says why; the input is most likely still the same.
  if (!server_->connect(QDeadlineTimer(kConnectTimeout), error)) return server_->lastFormat;
  return server_->format();
}

bool PulseAudioEngine::start(QString& errorDescription) {
  if (!server_->loop) {
    errorDescription = QStringLiteral("the sound server is not available");
    return false;
  }
  Server::Locked locked(server_->loop);
  if (server_->stream) return true;
  const QDeadlineTimer deadline(kStartTimeout);
  const QDeadlineTimer connectDeadline(std::min(kConnectTimeout, kStartTimeout));
  return server_->connect(connectDeadline, errorDescription) &&
         server_->openStream(deadline, errorDescription);
}

void PulseAudioEngine::stop() {
  if (!server_->loop) return;
  Server::Locked locked(server_->loop);
  if (!server_->stream) return;
  server_->readAll(true);
  server_->closeStream();
}

}  // namespace tolvane
