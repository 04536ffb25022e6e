/*
 * Tests Segmentation on built 16 kHz signals. loud() is a sine with an RMS of about 0.35, and
 * silence() overwrites a span with samples alternating between -level and +level, whose RMS is
 * level. The tests cover the RMS gate, where long recordings are cut, the lengths of the pieces,
 * and how recognize joins the texts of a scripted decoder. They also check the log lines it
 * writes, read back through LogCapture.
 */
#include "speech/segmentation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/log_capture.h"

using namespace tolvane;
namespace S = Segmentation;

namespace {

// A loud signal (RMS about 0.35) of n samples.
std::vector<float> loud(std::size_t n) {
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) samples[i] = 0.5f * std::sin(0.2f * float(i));
  return samples;
}

void silence(std::vector<float>& samples, std::size_t from, std::size_t to, float level = 0.0f) {
  for (std::size_t i = from; i < to; ++i) samples[i] = level * (i % 2 ? 1.0f : -1.0f);
}

// 21 minutes just above the gate: a sum of squares kept in single precision would stall and read
// the recording as too quiet.
TEST(SegmentationTest, TheGateReadsALongRecordingRight) {
  // 20000000 samples are 1250 s. With no pause, the cuts fall every 400000 samples (25 s), which
  // gives exactly 50 pieces.
  const std::vector<float> samples(20'000'000, 0.0105f);
  EXPECT_NEAR(S::rootMeanSquare(samples), 0.0105f, 1e-6f);
  test::LogCapture log;
  int decodes = 0;
  S::recognize(samples, [&](std::span<const float>) {
    ++decodes;
    return QString();
  });
  EXPECT_TRUE(log.linesStartingWith("[ASR] 录音过安静").isEmpty());
  EXPECT_EQ(decodes, 50);
}

TEST(SegmentationTest, CutPoints) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::vector<std::size_t> cuts;
  };
  std::vector<Case> cases;
  // 480000 samples are 30 s, the segment limit; 384000 is 24 s, and the windows are 480 samples
  // long.
  cases.push_back({"exactly the limit: one segment", loud(480000), {480000}});
  cases.push_back({"no pause: every 25 s", loud(1300000), {400000, 800000, 1200000, 1300000}});
  {
    auto s = loud(900000);
    // Window 13 of the search from 24 s. The cut lands at its middle, 384000 + 13·480 + 240 =
    // 390480, and the next one 400000 later.
    silence(s, 384000 + 13 * 480, 384000 + 14 * 480);
    // The remainder is still over the limit and is cut again, at 25 s for want of a pause.
    cases.push_back({"a silent window attracts the cut", s, {390480, 790480, 900000}});
  }
  {
    auto s = loud(900000);
    silence(s, 384000 + 3 * 480, 384000 + 4 * 480, 0.005f);  // quiet, but not the quietest
    silence(s, 384000 + 40 * 480, 384000 + 41 * 480, 0.001f);
    // Window 40 wins: 384000 + 40·480 + 240 = 403440.
    silence(s, 384000 + 50 * 480, 384000 + 51 * 480, 0.001f);  // equal: the earlier wins
    cases.push_back({"the quietest window wins", s, {403440, 803440, 900000}});
  }
  {
    auto s = loud(900000);
    // RMS 0.02 across the whole span from 24 s to 26 s.
    silence(s, 384000, 416000, 0.02f);  // quieter than speech, but not silent
    cases.push_back({"no silent window: the nominal cut", s, {400000, 800000, 900000}});
  }
  {
    auto s = loud(890000);
    // Window 65 is the last one searched. It starts at 384000 + 65·480 = 415200, so the cut is at
    // 415440, and the remaining 474560 samples fit in one segment.
    silence(s, 384000 + 65 * 480, 384000 + 66 * 480);  // the last window of the range
    silence(s, 416000, 416000 + 480);                  // just past the range
    cases.push_back({"the range ends at 26 s", s, {384000 + 65 * 480 + 240, 890000}});
  }
  for (const auto& c : cases) EXPECT_EQ(S::cutPoints(c.samples), c.cuts) << c.name;
}

TEST(SegmentationTest, SegmentsCoverTheRecordingOnceAndStayWithinTheLimits) {
  auto samples = loud(3 * 480000 + 12345);
  silence(samples, 1200000, 1200480);
  std::size_t start = 0;
  const auto cuts = S::cutPoints(samples);
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const std::size_t length = cuts[i] - start;
    EXPECT_LE(length, S::segmentLimit);
    if (i + 1 < cuts.size()) {
      // Each cut lies at least half a window (240 samples) inside the range from 24 s to 26 s.
      EXPECT_GE(length, 384240u);
      EXPECT_LE(length, 415760u);
    } else {
      EXPECT_GT(length, 64000u);
    }
    start = cuts[i];
  }
  EXPECT_EQ(start, samples.size());
}

struct Decoded {
  std::vector<std::size_t> lengths;
  std::vector<QString> texts;  // what each call returns, in order; then "x"
  // Each call records the block's length and returns the next scripted text, or "x" once they run
  // out.
  S::Decoder decoder() {
    return [this](std::span<const float> block) {
      const std::size_t i = lengths.size();
      lengths.push_back(block.size());
      return i < texts.size() ? texts[i] : QStringLiteral("x");
    };
  }
};

TEST(SegmentationTest, TheSilenceGateAndTheLogLines) {
  test::LogCapture log;
  Decoded d;
  EXPECT_EQ(S::recognize({}, d.decoder()), "");
  EXPECT_TRUE(log.lines().isEmpty());

  // 0.0099 is just under the gate, while 0.01 below is let through, so a level equal to the gate
  // passes.
  std::vector<float> quiet(16000, 0.0099f);
  EXPECT_EQ(S::recognize(quiet, d.decoder()), "");
  EXPECT_TRUE(d.lengths.empty());
  EXPECT_EQ(log.lines(), (QStringList{"[ASR] 📊 音频时长: 1.0 秒 (16000 样本)",
                                      "[ASR] 录音过安静 (RMS=0.0099)，跳过识别"}));

  std::vector<float> atThreshold(16000, 0.01f);
  EXPECT_EQ(S::recognize(atThreshold, d.decoder()), "x");
  EXPECT_EQ(S::recognize(std::vector<float>(600000, 0.0f), d.decoder()), "")
      << "a long silent recording is refused before segmentation";
  log.clear();
  d.lengths.clear();
  // One sample under the limit is decoded whole, and only the duration line is logged.
  EXPECT_EQ(S::recognize(loud(479999), d.decoder()), "x");
  EXPECT_EQ(d.lengths, std::vector<std::size_t>{479999});
  EXPECT_EQ(log.lines().size(), 1) << "one piece: no segment lines";
}

TEST(SegmentationTest, SegmentTextsAreTrimmedJoinedAndCounted) {
  test::LogCapture log;
  Decoded d;
  d.texts = {"  ", " hello\n", "world"};
  // 80 s is cut into 400000, 400000 and a last 480000, which fits the limit.
  EXPECT_EQ(S::recognize(loud(1280000), d.decoder()), "helloworld");
  EXPECT_EQ(d.lengths, (std::vector<std::size_t>{400000, 400000, 480000}));
  EXPECT_EQ(log.lines(),
            (QStringList{"[ASR] 📊 音频时长: 80.0 秒 (1280000 样本)", "[ASR] 🔪 分段 1: 0.0s - 25.0s",
                         "[ASR] 🔪 分段 1: 25.0s - 50.0s", "[ASR] 📊 共 2 段解码完成"}))
      << "a blank segment is not counted, so the next line repeats its number";

  log.clear();
  // Resets both the recorded lengths and the scripted texts.
  d = {};
  d.texts = {""};
  EXPECT_EQ(S::recognize(loud(480000), d.decoder()), "");
  EXPECT_EQ(log.lines().last(), "[ASR] 📊 共 0 段解码完成");
}

}  // namespace
