/*
 * Tests a streaming recognizer against a scripted backend, then against the real library given
 * model files that do not exist. The backend's lambdas read and change the static fields of
 * Script. Each accept adds its sample count and sets two decodes pending. The ready check holds
 * while any decode is pending. Each result read takes the next scripted text, and an empty
 * optional makes it return null. The first test resets the queue and sample count before building
 * the recognizer, because the scripted texts are read in order across the whole test.
 */
#include "speech/streaming_recognizer.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "speech/sherpa_onnx_api.h"

using namespace tolvane;

namespace {

// The streaming library calls, scripted: each result read returns the next scripted text.
struct Script {
  // One text is taken per result read; an empty optional or an empty queue makes that read return
  // null.
  static inline std::deque<std::optional<std::string>> results;
  static inline int samplesAccepted = 0;
  // Streams created minus streams destroyed, so the test can see that replaced and final streams
  // are released.
  static inline int liveStreams = 0;
  // Set to 2 by every accept and lowered by each decode, so reaching 0 shows decoding went on
  // until the ready check turned false.
  static inline int pendingDecodes = 0;
  static inline SherpaOnnxOnlineRecognizerResult result{};
  // Owns the characters that result.text points into; the next read overwrites them.
  static inline std::string storage;

  static const StreamingRecognizer::Backend& backend() {
    static const StreamingRecognizer::Backend b = {
        [](const SherpaOnnxOnlineRecognizerConfig*) {
          // A fixed non-null value is returned as the recognizer handle; none of these lambdas
          // read through it.
          return reinterpret_cast<const SherpaOnnxOnlineRecognizer*>(1);
        },
        [](const SherpaOnnxOnlineRecognizer*) {},
        [](const SherpaOnnxOnlineRecognizer*) {
          ++liveStreams;
          return reinterpret_cast<const SherpaOnnxOnlineStream*>(2);
        },
        [](const SherpaOnnxOnlineStream*) { --liveStreams; },
        [](const SherpaOnnxOnlineStream*, int32_t, const float*, int32_t n) {
          samplesAccepted += n;
          pendingDecodes = 2;
        },
        [](const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*) -> int32_t {
          return pendingDecodes > 0;
        },
        [](const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*) { --pendingDecodes; },
        [](const SherpaOnnxOnlineRecognizer*,
           const SherpaOnnxOnlineStream*) -> const SherpaOnnxOnlineRecognizerResult* {
          // Takes the front text or, when the queue is empty, an empty optional, so reads past the
          // script yield null.
          auto next = results.empty() ? std::optional<std::string>() : results.front();
          if (!results.empty()) results.pop_front();
          if (!next) return nullptr;
          storage = *next;
          result.text = storage.c_str();
          return &result;
        },
        [](const SherpaOnnxOnlineRecognizerResult*) {},
    };
    return b;
  }
};

TEST(StreamingRecognizerTest, ReportsTheTextOnlyWhenItChanges) {
  Script::results = {"你", "你", "你好", std::nullopt, "final"};
  Script::samplesAccepted = 0;
  {
    StreamingRecognizer recognizer(Script::backend());
    ASSERT_TRUE(recognizer.initialize({}));
    recognizer.startStream();
    const float block[160] = {};
    EXPECT_EQ(recognizer.acceptAndDecode(block, 160), "你");
    // The second read gives the same text as the first, so nothing new is reported.
    EXPECT_EQ(recognizer.acceptAndDecode(block, 160), "");
    EXPECT_EQ(recognizer.acceptAndDecode(block, 160), "你好") << "the whole text, not the change";
    EXPECT_EQ(Script::pendingDecodes, 0) << "decodes while the stream is ready";
    EXPECT_EQ(recognizer.acceptAndDecode(block, 160), "") << "no result reads as the empty text";
    // Neither an empty block nor a null pointer leads to a result read: "final" is still queued
    // for the finish call below.
    EXPECT_EQ(recognizer.acceptAndDecode(block, 0), "");
    EXPECT_EQ(recognizer.acceptAndDecode(nullptr, 160), "");
    EXPECT_EQ(recognizer.finish(), "final");
    // Only the four full 160-sample blocks reached the backend before finishing; the 0-length and
    // null calls added nothing.
    EXPECT_EQ(Script::samplesAccepted, 4 * 160 + 3200) << "finishing feeds 0.2 s of silence";

    Script::results = {std::nullopt};
    recognizer.startStream();  // replaces the stream and forgets its text
    // The previous stream was destroyed when the new one was made.
    EXPECT_EQ(Script::liveStreams, 1);
    EXPECT_EQ(recognizer.finish(), "");
  }
  // Destroying the recognizer released its last stream.
  EXPECT_EQ(Script::liveStreams, 0);
}

TEST(StreamingRecognizerTest, WithoutAModelNothingHappens) {
  StreamingRecognizer recognizer;  // the real library
  StreamingRecognizerConfig config;
  config.encoder = "/nonexistent/encoder.onnx";
  config.decoder = "/nonexistent/decoder.onnx";
  config.joiner = "/nonexistent/joiner.onnx";
  config.tokens = "/nonexistent/tokens.txt";
  // Initialization fails on the missing files, and every later call below still returns the empty
  // text.
  EXPECT_FALSE(recognizer.initialize(config));
  EXPECT_FALSE(recognizer.isInitialized());
  recognizer.startStream();
  const float block[160] = {};
  EXPECT_EQ(recognizer.acceptAndDecode(block, 160), "");
  EXPECT_EQ(recognizer.finish(), "");
}

}  // namespace
