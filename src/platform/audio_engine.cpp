#include "audio_engine.h"

#include <QDeadlineTimer>

#include "pulse_connection.h"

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

bool settled(pa_stream_state_t state) {
  return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
}

}  // namespace

// Touched only with the connection's lock held: by the controlling thread, or by the
// connection's thread in the callbacks.
struct PulseAudioEngine::Server {
  explicit Server(PulseAudioEngine& engine) : engine(engine) {}

  ~Server() {
    if (!connection.isValid()) return;
    PulseConnection::Locked locked(connection);
    closeStream();
  }

  // A connection whose input format is known, made anew when the last one was lost.
  bool connect(const QDeadlineTimer& deadline, QString& error) {
    if (connection.connected() && formatKnown) return true;
    formatKnown = false;
    connection.disconnect();
    if (!connection.connect(deadline, kConnectTimeout, error)) return false;
    pa_context* const context = connection.context();
    // The default input and its format follow the server's changes from now on.
    pa_context_set_subscribe_callback(context, &Server::changed, this);
    if (pa_operation* op = pa_context_subscribe(
            context,
            pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE),
            nullptr, nullptr)) {
      pa_operation_unref(op);
    }
    const int asked = queryFormat();
    const bool answered = connection.waitUntil(
        deadline, [&] { return this->answered >= asked || !connection.connected(); });
    if (answered && connection.connected()) return true;
    error = answered ? connection.unavailable() : PulseConnection::timedOut(kConnectTimeout);
    connection.disconnect();
    return false;
  }

  // Asks for the default input and then its format; returns the number the answer will bear.
  int queryFormat() {
    const int number = ++asked;
    pa_operation* op = pa_context_get_server_info(connection.context(), &Server::serverInfo, this);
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
    connection.wake();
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
    const auto cannotOpen = [&] {
      return QStringLiteral("the audio input could not be opened (%1)")
          .arg(QString::fromUtf8(pa_strerror(pa_context_errno(connection.context()))));
    };
    stream = pa_stream_new(connection.context(), "Tolvane", &captured, &map);
    if (!stream) {
      error = cannotOpen();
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
      error = cannotOpen();
      closeStream();
      return false;
    }
    if (!connection.waitUntil(deadline, [&] { return settled(pa_stream_get_state(stream)); })) {
      error = PulseConnection::timedOut(kStartTimeout);
      closeStream();
      connection.disconnect();  // the server stalls: the next start connects anew
      return false;
    }
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
      error = cannotOpen();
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
    static_cast<Server*>(data)->connection.wake();
  }

  static void readable(pa_stream*, size_t, void* data) {
    static_cast<Server*>(data)->readAll(false);
  }

  PulseAudioEngine& engine;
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
  // Declared last, so that it is destroyed first: no callback runs once the rest is gone.
  PulseConnection connection{"tolvane.audio"};
};

PulseAudioEngine::PulseAudioEngine() : server_(std::make_unique<Server>(*this)) {}

PulseAudioEngine::~PulseAudioEngine() {
  stop();
  server_.reset();
}

AudioFormat PulseAudioEngine::inputFormat() {
  if (!server_->connection.isValid()) return {};
  PulseConnection::Locked locked(server_->connection);
  QString error;
  // Without a server the start fails and says why; the input is most likely still the same.
  if (!server_->connect(QDeadlineTimer(kConnectTimeout), error)) return server_->lastFormat;
  return server_->format();
}

bool PulseAudioEngine::start(QString& errorDescription) {
  if (!server_->connection.isValid()) {
    errorDescription = QStringLiteral("the sound server is not available");
    return false;
  }
  PulseConnection::Locked locked(server_->connection);
  if (server_->stream) return true;
  const QDeadlineTimer deadline(kStartTimeout);
  const QDeadlineTimer connectDeadline(std::min(kConnectTimeout, kStartTimeout));
  return server_->connect(connectDeadline, errorDescription) &&
         server_->openStream(deadline, errorDescription);
}

void PulseAudioEngine::stop() {
  if (!server_->connection.isValid()) return;
  PulseConnection::Locked locked(server_->connection);
  if (!server_->stream) return;
  server_->readAll(true);
  server_->closeStream();
}

}  // namespace tolvane
