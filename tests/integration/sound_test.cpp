// Runs inside tests/support/with-pulseaudio: the sounds are played into the default sink and
// recorded from its monitor.
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/system_sounds.h"
#include "support/log_capture.h"
#include "support/wait.h"

using namespace tolvane;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 44100;

// Samples louder than 1 % of full scale.
constexpr int kThreshold = 328;

// From the first to the last loud sample, in seconds; nothing when no sample is loud.
std::optional<double> audibleSpan(const QByteArray& pcm, int rate) {
  const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
  const qsizetype count = pcm.size() / 2;
  qsizetype first = -1, last = -1;
  for (qsizetype i = 0; i < count; ++i) {
    if (std::abs(samples[i]) >= kThreshold) {
      if (first < 0) first = i;
      last = i;
    }
  }
  if (first < 0) return std::nullopt;
  return double(last - first + 1) / rate;
}

TEST(SoundTest, EachSoundIsHeardToItsEnd) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("PULSE_SERVER")) << "run under with-pulseaudio";
  test::LogCapture log;
  for (const char* name : {"Tink", "Pop"}) {
    QFile file(*SystemSounds::filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto clip = PcmClip::fromWav(file.readAll());
    ASSERT_TRUE(clip && clip->sampleRate == kRate && clip->channelCount == 1) << name;
    const auto expected = audibleSpan(clip->samples, kRate);
    ASSERT_TRUE(expected) << name;

    QProcess recorder;
    recorder.start("parec",
                   {"--device=vsink.monitor", "--raw", "--format=s16le",
                    QStringLiteral("--rate=%1").arg(kRate), "--channels=1", "--latency-msec=20"});
    ASSERT_TRUE(recorder.waitForStarted());
    QByteArray recorded;
    const auto recordedFrames = [&] {
      recorded += recorder.readAllStandardOutput();
      return recorded.size() / 2;
    };
    // The recording runs once the monitor delivers: only then is the sound played.
    ASSERT_TRUE(test::waitUntil([&] { return recordedFrames() > 0; }, 10s)) << name;
    SystemSounds::shared().play(name);
    // Recorded until well past where the sound would end if it were a little longer than it is.
    const qsizetype tail = qsizetype((1.15 * *expected + 0.3) * kRate);
    qsizetype scanned = 0, firstLoud = -1;
    test::waitUntil(
        [&] {
          const qsizetype frames = recordedFrames();
          const auto* samples = reinterpret_cast<const qint16*>(recorded.constData());
          for (; firstLoud < 0 && scanned < frames; ++scanned) {
            if (std::abs(samples[scanned]) >= kThreshold) firstLoud = scanned;
          }
          return firstLoud >= 0 && frames - firstLoud >= tail;
        },
        10s);
    recorder.terminate();
    ASSERT_TRUE(recorder.waitForFinished());
    recorded += recorder.readAllStandardOutput();

    const auto heard = audibleSpan(recorded, kRate);
    ASSERT_TRUE(heard) << name << ": nothing was heard";
    EXPECT_NEAR(*heard, *expected, 0.15 * *expected) << name;
  }
  EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

// A program that ends while a sound plays ends cleanly, even one that never runs the
// application's loop: the sound server connection is closed in order before the program exits.
// The end races with the playing, so it is tried many times, at different moments.
TEST(SoundTest, AProgramEndingWhileASoundPlaysExitsCleanly) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("PULSE_SERVER")) << "run under with-pulseaudio";
  for (int run = 0; run < 40; ++run) {
    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(TOLVANE_PLAY_THEN_EXIT, {QString::number(run % 4)});
    ASSERT_TRUE(program.waitForFinished(30000)) << "run " << run;
    const std::string output = program.readAll().toStdString();
    ASSERT_EQ(program.exitStatus(), QProcess::NormalExit) << "run " << run << ": " << output;
    ASSERT_EQ(program.exitCode(), 0) << "run " << run << ": " << output;
  }
}

}  // namespace
