/*
 * Turns a finished 16 kHz recording into text. recognize returns empty for an empty recording or
 * one whose overall RMS is below silenceThreshold, and decodes shorter recordings in one call.
 * Longer ones get their segment ends from cutPoints; each span goes through the caller's Decoder,
 * and the non-empty trimmed texts are concatenated. cutPoints advances by nextCut, which places
 * each cut in the middle of the quietest silent window past the previous cut, or at the nominal
 * point when none is silent.
 */
#include "speech/segmentation.h"

#include <QStringList>

#include <cmath>
#include <limits>

#include "platform/audio_level.h"
#include "platform/log.h"

namespace tolvane::Segmentation {

float rootMeanSquare(std::span<const float> samples) {
  // A float sum stops growing once it is some ten million times one square: over an hour of
  // audio the gate would read several percent low.
  double sum = 0.0;
  for (const float sample : samples) sum += double(sample) * double(sample);
  return static_cast<float>(std::sqrt(sum / double(samples.size())));
}

namespace {

std::size_t nextCut(std::span<const float> samples, std::size_t start) {
  const std::size_t n = samples.size();
  const std::size_t nominal = start + nominalCut;
  const std::size_t lo = start + searchStart;
  const std::size_t hi = std::min(start + searchEnd, n);
  if (hi < lo + window) return nominal;
  float minimum = std::numeric_limits<float>::max();
  std::size_t quietest = lo;
  for (std::size_t k = lo; k + window <= hi; k += window) {
    const float rms = rootMeanSquare(samples.subspan(k, window));
    if (rms < minimum) {  // the earliest of equal windows wins
      minimum = rms;
      quietest = k;
    }
  }
  // For example, from start 0 in a 640000-sample recording, windows begin at 384000, 384480, up to
  // 415520, 66 in all. If the quietest starts at 390000 with RMS 0.004, the cut is 390240; if none
  // is under 0.01, it is 400000.
  return minimum < silenceThreshold ? quietest + window / 2 : nominal;
}

}  // namespace

std::vector<std::size_t> cutPoints(std::span<const float> samples) {
  std::vector<std::size_t> cuts;
  std::size_t start = 0;
  // The loop ends once the rest fits in segmentLimit. 640000 samples give one inner cut and then
  // 640000; exactly 480000 samples give just {480000}.
  while (samples.size() - start > segmentLimit) {
    start = nextCut(samples, start);
    cuts.push_back(start);
  }
  cuts.push_back(samples.size());
  return cuts;
}

QString recognize(std::span<const float> samples, const Decoder& decode) {
  const std::size_t n = samples.size();
  if (n == 0) return QString();
  Log::write(QString::asprintf("[ASR] 📊 音频时长: %.1f 秒 (%zu 样本)", n / 16000.0, n));

  const float rms = rootMeanSquare(samples);
  if (rms < silenceThreshold) {
    Log::write(QString::asprintf("[ASR] 录音过安静 (RMS=%.4f)，跳过识别", rms));
    return QString();
  }
  // Exactly 480000 samples is not below the limit, so it takes the loop below as a single segment.
  if (n < singleDecodeLimit) return decode(samples);

  QStringList texts;
  std::size_t start = 0;
  for (const std::size_t cut : cutPoints(samples)) {
    if (cut != n) {
      Log::write(QString::asprintf("[ASR] 🔪 分段 %lld: %.1fs - %.1fs",
                                   static_cast<long long>(texts.size() + 1), start / 16000.0,
                                   cut / 16000.0));
    }
    const QString text = decode(samples.subspan(start, cut - start)).trimmed();
    if (!text.isEmpty()) texts.append(text);
    start = cut;
  }
  Log::write(QString::asprintf("[ASR] 📊 共 %lld 段解码完成", static_cast<long long>(texts.size())));
  // Segment texts are joined with nothing between them.
  return texts.join(QString());
}

}  // namespace tolvane::Segmentation
