#include "platform/system_sounds.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "support/log_capture.h"
#include "support/temp_environment.h"
#include "support/wait.h"

using namespace tolvane;
using namespace std::chrono_literals;

namespace {

TEST(SystemSoundsTest, BothSoundsAreShortClips) {
  for (const char* name : {"Tink", "Pop"}) {
    const auto path = SystemSounds::filePath(name);
    ASSERT_TRUE(path) << name;
    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path->toStdString();
    const auto clip = PcmClip::fromWav(file.readAll());
    ASSERT_TRUE(clip) << name;
    EXPECT_EQ(clip->channelCount, 1) << name;
    EXPECT_TRUE(clip->sampleRate == 44100 || clip->sampleRate == 48000) << name;
    EXPECT_GT(clip->seconds(), 0.03) << name;
    EXPECT_LT(clip->seconds(), 0.3) << name;
  }
  EXPECT_FALSE(SystemSounds::filePath("Basso"));
}

TEST(SystemSoundsTest, WavReading) {
  // RIFF header, a "fmt " chunk and a "data" chunk of two mono frames.
  const auto wav = [](quint16 format, quint16 bits, quint32 dataSize, QByteArray data) {
    QByteArray bytes("RIFF\0\0\0\0WAVE", 12);
    const auto u16 = [&](quint16 v) { bytes.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto u32 = [&](quint32 v) { u16(v & 0xffff), u16(v >> 16); };
    bytes.append("fmt ");
    u32(16), u16(format), u16(1), u32(8000), u32(16000), u16(2), u16(bits);
    bytes.append("LIST");  // an unrelated chunk of odd size, padded
    u32(3), bytes.append("abc").append('\0');
    bytes.append("data");
    u32(dataSize), bytes.append(data);
    return bytes;
  };
  const auto clip = PcmClip::fromWav(wav(1, 16, 4, QByteArray("\x01\x00\xff\x7f", 4)));
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->sampleRate, 8000);
  EXPECT_EQ(clip->frameCount(), 2);
  EXPECT_EQ(clip->samples, QByteArray("\x01\x00\xff\x7f", 4));

  EXPECT_FALSE(PcmClip::fromWav(wav(3, 32, 4, QByteArray(4, '\0')))) << "float samples";
  EXPECT_FALSE(PcmClip::fromWav(wav(1, 8, 4, QByteArray(4, '\0')))) << "8-bit samples";
  EXPECT_FALSE(PcmClip::fromWav(wav(1, 16, 400, QByteArray(4, '\0')))) << "cut off";
  EXPECT_FALSE(PcmClip::fromWav(QByteArray("RIFF\0\0\0\0WAVX", 12)));
  EXPECT_FALSE(PcmClip::fromWav(QByteArray()));
}

// Plays three sounds without a sound server and ends the process: status 0 when the one line
// came, and no other, while the player tried all three.
[[noreturn]] void playWithoutAServer() {
  // The process ends without running destructors: the temporary home goes before that.
  const int status = [] {
    test::TempEnvironment env;
    // No sound server: the client library finds none and starts none.
    env.set("PULSE_SERVER", QByteArray("unix:" + env.root().toUtf8() + "/no-such-socket"));
    test::LogCapture log;
    QElapsedTimer clock;
    clock.start();
    SystemSounds::shared().play("Tink");
    SystemSounds::shared().play("Pop");
    SystemSounds::shared().play("Tink");
    const qint64 returned = clock.elapsed();
    const QString line =
        QStringLiteral("[Tolvane] ⚠️ 没有可用的音频输出设备，不播放提示音");
    // The player's thread logs the first failed play; the two after it fail as quickly, so a
    // line of theirs would come within several times as long as the first took.
    const bool arrived = test::waitUntil([&] { return !log.lines().isEmpty(); }, 60s);
    test::spinFor(
        std::max<std::chrono::milliseconds>(1s, 5 * std::chrono::milliseconds(clock.elapsed())));
    const QStringList lines = log.lines();
    if (!arrived || lines != QStringList{line} || returned >= 3000) {
      std::fprintf(stderr, "returned after %lld ms; lines: %s\n", returned,
                   qPrintable(lines.join(QStringLiteral(" | "))));
      return 1;
    }
    return 0;
  }();
  std::_Exit(status);
}

// The line is logged once per process: the sounds play in a process of their own, whatever this
// one played before.
TEST(SystemSoundsTest, WithoutAnOutputDevicePlayingDoesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(playWithoutAServer(), testing::ExitedWithCode(0), "");
}

}  // namespace
