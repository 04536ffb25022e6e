/*
 * Exercises ScriptedAudioEngine, a fake engine that feeds a fixed sample script to an installed
 * tap on a thread other than the test's. The first test checks that each start replays the whole
 * script in tap-sized buffers and that the played and started waits reflect only the current run.
 * The second checks, at real-time pace, that removeTap() and stop() end delivery and that a
 * scripted start error is reported.
 */
#include "support/fakes/scripted_audio_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace tolvane;
using namespace std::chrono_literals;
using tolvane::test::ScriptedAudioEngine;

namespace {

const AudioFormat kMono16k{16000, 1, AudioFormat::SampleType::Int16};

// Builds mono 16-bit samples whose values count up from 0, two bytes per frame, so any dropped,
// repeated or reordered buffer changes the received bytes.
QByteArray ramp(int frames) {
  std::vector<std::int16_t> samples(frames);
  for (int i = 0; i < frames; ++i) samples[i] = static_cast<std::int16_t>(i);
  return QByteArray(reinterpret_cast<const char*>(samples.data()), frames * 2);
}

TEST(ScriptedAudioEngineTest, PlaysEverySampleInTapSizedBuffersAtEachStart) {
  const QByteArray samples = ramp(10000);
  ScriptedAudioEngine engine(kMono16k, samples);
  std::mutex mutex;
  QByteArray received;
  std::vector<std::int64_t> sizes;
  std::thread::id handlerThread;
  engine.installTap(4096, [&](const AudioBuffer& buffer) {
    std::lock_guard lock(mutex);
    EXPECT_EQ(buffer.format, kMono16k);
    received += buffer.data;
    sizes.push_back(buffer.frameCount());
    handlerThread = std::this_thread::get_id();
  });

  for (int run = 0; run < 2; ++run) {
    QString error;
    ASSERT_TRUE(engine.start(error));
    // start() has already returned, so the count of starts must be run + 1 with no wait at all.
    ASSERT_TRUE(engine.waitUntilStarted(run + 1, 0ms));
    ASSERT_TRUE(engine.waitUntilPlayed(5s));
    engine.stop();
    EXPECT_FALSE(engine.waitUntilPlayed(0ms)) << "what was played belongs to the run that ended";
    EXPECT_FALSE(engine.waitUntilStarted(run + 2, 0ms));
    std::lock_guard lock(mutex);
    EXPECT_EQ(received, samples) << "run " << run;
    // 10000 frames in taps of 4096 give 4096, 4096 and the remaining 1808.
    EXPECT_EQ(sizes, (std::vector<std::int64_t>{4096, 4096, 1808}));
    EXPECT_NE(handlerThread, std::this_thread::get_id());
    received.clear();
    sizes.clear();
  }
}

// removeTap() waits for a handler call in progress, and nothing is delivered after it or after
// stop(), although the script has more to play.
TEST(ScriptedAudioEngineTest, NoDeliveryAfterRemoveTapOrStop) {
  // RealTime pace with 160-frame taps at 16 kHz delivers a buffer about every 10 ms, so the
  // 16000-frame script would run about a second, longer than the test.
  ScriptedAudioEngine engine(kMono16k, ramp(16000), ScriptedAudioEngine::Pace::RealTime);
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
  engine.installTap(160, [&](const AudioBuffer&) {
    inside = true;
    std::this_thread::sleep_for(5ms);
    ++calls;
    inside = false;
  });
  QString error;
  ASSERT_TRUE(engine.start(error));
  while (calls < 3) std::this_thread::sleep_for(1ms);
  while (!inside) std::this_thread::sleep_for(100us);
  // The loop before waits until a call is in progress, so removeTap() lands inside it and must
  // wait out its 5 ms sleep.
  engine.removeTap();
  EXPECT_FALSE(inside);
  const int callsAtRemoval = calls;
  // About five buffers would have come in 50 ms had delivery gone on.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls, callsAtRemoval);

  engine.installTap(160, [&](const AudioBuffer&) { ++calls; });
  while (calls < callsAtRemoval + 2) std::this_thread::sleep_for(1ms);
  engine.stop();
  const int callsAtStop = calls;
  EXPECT_FALSE(engine.isRunning());
  EXPECT_FALSE(engine.waitUntilPlayed(50ms));
  EXPECT_EQ(calls, callsAtStop);

  engine.setStartError("no input");
  EXPECT_FALSE(engine.start(error));
  EXPECT_EQ(error, "no input");
  EXPECT_FALSE(engine.isRunning());
}

}  // namespace
