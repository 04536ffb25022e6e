#pragma once

// Our own declarations of the part of the sherpa-onnx C interface that Tolvane calls. The library
// ships as prebuilt shared objects without headers (third_party/sherpa-onnx), so the records below
// must reproduce the memory layout of exactly version 1.13.4: the configuration records are read
// by the library through a pointer, field by field, at fixed offsets. Every record the library
// reads is declared in full, including the members of model families we never configure; the
// static_asserts at the end pin the offsets we depend on. Records the library allocates and hands
// back (results) declare only their leading members, which are the only ones we read: never
// allocate, copy or take the size of those.
//
// Zero-initialise every configuration record ({} or memset) before filling it: a null pointer or a
// zero leaves the library's default in force.

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {

// ---------------------------------------------------------------------------------------------
// Shared records

struct SherpaOnnxFeatureConfig {
  int32_t sample_rate;  // 16000 for every model we use
  int32_t feature_dim;  // 80 for every model we use
};

// Homophone replacement; the first member is not read by 1.13.4.
struct SherpaOnnxHomophoneReplacerConfig {
  const char* dict_dir;
  const char* lexicon;
  const char* rule_fsts;
};

// ---------------------------------------------------------------------------------------------
// Offline (non-streaming) recognition

struct SherpaOnnxOfflineTransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};

struct SherpaOnnxOfflineParaformerModelConfig {
  const char* model;  // path of the .onnx file
};

struct SherpaOnnxOfflineNemoEncDecCtcModelConfig {
  const char* model;
};

struct SherpaOnnxOfflineWhisperModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  const char* task;
  int32_t tail_paddings;
  int32_t enable_token_timestamps;
  int32_t enable_segment_timestamps;
};

struct SherpaOnnxOfflineTdnnModelConfig {
  const char* model;
};

struct SherpaOnnxOfflineSenseVoiceModelConfig {
  const char* model;     // path of the .onnx file
  const char* language;  // "auto", "zh", "en", "ja", "ko" or "yue"
  int32_t use_itn;       // non-zero: inverse text normalisation on
};

struct SherpaOnnxOfflineMoonshineModelConfig {
  const char* preprocessor;
  const char* encoder;
  const char* uncached_decoder;
  const char* cached_decoder;
  const char* merged_decoder;
};

struct SherpaOnnxOfflineFireRedAsrModelConfig {
  const char* encoder;
  const char* decoder;
};

struct SherpaOnnxOfflineDolphinModelConfig {
  const char* model;
};

struct SherpaOnnxOfflineZipformerCtcModelConfig {
  const char* model;
};

struct SherpaOnnxOfflineCanaryModelConfig {
  const char* encoder;
  const char* decoder;
  const char* src_lang;
  const char* tgt_lang;
  int32_t use_pnc;
};

struct SherpaOnnxOfflineWenetCtcModelConfig {
  const char* model;
};

struct SherpaOnnxOfflineOmnilingualAsrCtcModelConfig {
  const char* model;
};

struct SherpaOnnxOfflineMedAsrCtcModelConfig {
  const char* model;
};

struct SherpaOnnxOfflineFunASRNanoModelConfig {
  const char* encoder_adaptor;
  const char* llm;
  const char* embedding;
  const char* tokenizer;
  const char* system_prompt;
  const char* user_prompt;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* language;
  int32_t itn;
  const char* hotwords;
};

struct SherpaOnnxOfflineFireRedAsrCtcModelConfig {
  const char* model;
};

struct SherpaOnnxOfflineQwen3ASRModelConfig {
  const char* conv_frontend;
  const char* encoder;
  const char* decoder;
  const char* tokenizer;
  int32_t max_total_len;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* hotwords;
};

struct SherpaOnnxOfflineCohereTranscribeModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  int32_t use_punct;
  int32_t use_itn;
};

// Exactly one model family is configured; the others stay zero.
struct SherpaOnnxOfflineModelConfig {
  SherpaOnnxOfflineTransducerModelConfig transducer;
  SherpaOnnxOfflineParaformerModelConfig paraformer;
  SherpaOnnxOfflineNemoEncDecCtcModelConfig nemo_ctc;
  SherpaOnnxOfflineWhisperModelConfig whisper;
  SherpaOnnxOfflineTdnnModelConfig tdnn;
  const char* tokens;  // path of tokens.txt
  int32_t num_threads;
  int32_t debug;         // non-zero: the library prints its configuration and model metadata
  const char* provider;  // null: "cpu"
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* telespeech_ctc;
  SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
  SherpaOnnxOfflineMoonshineModelConfig moonshine;
  SherpaOnnxOfflineFireRedAsrModelConfig fire_red_asr;
  SherpaOnnxOfflineDolphinModelConfig dolphin;
  SherpaOnnxOfflineZipformerCtcModelConfig zipformer_ctc;
  SherpaOnnxOfflineCanaryModelConfig canary;
  SherpaOnnxOfflineWenetCtcModelConfig wenet_ctc;
  SherpaOnnxOfflineOmnilingualAsrCtcModelConfig omnilingual;
  SherpaOnnxOfflineMedAsrCtcModelConfig medasr;
  SherpaOnnxOfflineFunASRNanoModelConfig funasr_nano;
  SherpaOnnxOfflineFireRedAsrCtcModelConfig fire_red_asr_ctc;
  SherpaOnnxOfflineQwen3ASRModelConfig qwen3_asr;
  SherpaOnnxOfflineCohereTranscribeModelConfig cohere_transcribe;
};

struct SherpaOnnxOfflineLMConfig {
  const char* model;
  float scale;
};

struct SherpaOnnxOfflineRecognizerConfig {
  SherpaOnnxFeatureConfig feat_config;
  SherpaOnnxOfflineModelConfig model_config;
  SherpaOnnxOfflineLMConfig lm_config;
  const char* decoding_method;  // "greedy_search"
  int32_t max_active_paths;
  const char* hotwords_file;
  float hotwords_score;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  SherpaOnnxHomophoneReplacerConfig hr;
};

// Allocated by the library; only the leading member is declared (see the top of this file).
struct SherpaOnnxOfflineRecognizerResult {
  const char* text;  // NUL-terminated UTF-8, may be null
};

// Opaque handles.
struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineStream;

// Returns null when the configuration is rejected. Caution: a model or token file that exists but
// is malformed usually ends the whole process instead (abort, exit or worse).
const SherpaOnnxOfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(
    const SherpaOnnxOfflineRecognizerConfig* config);
void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer* recognizer);

const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStream(
    const SherpaOnnxOfflineRecognizer* recognizer);
void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream* stream);

// Call once per stream. Caution: blocks of 560 to 1359 samples make the library read past its
// buffer; pad every block shorter than 1600 samples with zeros to 1600.
void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream* stream, int32_t sample_rate,
                                     const float* samples, int32_t n);
void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer* recognizer,
                                   const SherpaOnnxOfflineStream* stream);

// The result (possibly null) is released with SherpaOnnxDestroyOfflineRecognizerResult.
const SherpaOnnxOfflineRecognizerResult* SherpaOnnxGetOfflineStreamResult(
    const SherpaOnnxOfflineStream* stream);
void SherpaOnnxDestroyOfflineRecognizerResult(const SherpaOnnxOfflineRecognizerResult* result);

// Static string owned by the library, e.g. "1.13.4".
const char* SherpaOnnxGetVersionStr();

// ---------------------------------------------------------------------------------------------
// Online (streaming) recognition

struct SherpaOnnxOnlineTransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};

struct SherpaOnnxOnlineParaformerModelConfig {
  const char* encoder;
  const char* decoder;
};

struct SherpaOnnxOnlineZipformer2CtcModelConfig {
  const char* model;
};

struct SherpaOnnxOnlineNemoCtcModelConfig {
  const char* model;
};

struct SherpaOnnxOnlineToneCtcModelConfig {
  const char* model;
};

struct SherpaOnnxOnlineModelConfig {
  SherpaOnnxOnlineTransducerModelConfig transducer;
  SherpaOnnxOnlineParaformerModelConfig paraformer;
  SherpaOnnxOnlineZipformer2CtcModelConfig zipformer2_ctc;
  const char* tokens;
  int32_t num_threads;
  const char* provider;
  int32_t debug;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* tokens_buf;  // tokens given in memory instead of a file
  int32_t tokens_buf_size;
  SherpaOnnxOnlineNemoCtcModelConfig nemo_ctc;
  SherpaOnnxOnlineToneCtcModelConfig t_one_ctc;
};

struct SherpaOnnxOnlineCtcFstDecoderConfig {
  const char* graph;
  int32_t max_active;
};

struct SherpaOnnxOnlineRecognizerConfig {
  SherpaOnnxFeatureConfig feat_config;
  SherpaOnnxOnlineModelConfig model_config;
  const char* decoding_method;
  int32_t max_active_paths;
  int32_t enable_endpoint;
  float rule1_min_trailing_silence;  // seconds
  float rule2_min_trailing_silence;  // seconds
  float rule3_min_utterance_length;  // seconds
  const char* hotwords_file;
  float hotwords_score;
  SherpaOnnxOnlineCtcFstDecoderConfig ctc_fst_decoder_config;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  const char* hotwords_buf;
  int32_t hotwords_buf_size;
  SherpaOnnxHomophoneReplacerConfig hr;
};

// Allocated by the library; only the leading member is declared (see the top of this file).
struct SherpaOnnxOnlineRecognizerResult {
  const char* text;  // NUL-terminated UTF-8, may be null
};

// Opaque handles.
struct SherpaOnnxOnlineRecognizer;
struct SherpaOnnxOnlineStream;

const SherpaOnnxOnlineRecognizer* SherpaOnnxCreateOnlineRecognizer(
    const SherpaOnnxOnlineRecognizerConfig* config);
void SherpaOnnxDestroyOnlineRecognizer(const SherpaOnnxOnlineRecognizer* recognizer);

const SherpaOnnxOnlineStream* SherpaOnnxCreateOnlineStream(
    const SherpaOnnxOnlineRecognizer* recognizer);
void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream* stream);

void SherpaOnnxOnlineStreamAcceptWaveform(const SherpaOnnxOnlineStream* stream, int32_t sample_rate,
                                          const float* samples, int32_t n);
void SherpaOnnxOnlineStreamInputFinished(const SherpaOnnxOnlineStream* stream);
int32_t SherpaOnnxIsOnlineStreamReady(const SherpaOnnxOnlineRecognizer* recognizer,
                                      const SherpaOnnxOnlineStream* stream);
void SherpaOnnxDecodeOnlineStream(const SherpaOnnxOnlineRecognizer* recognizer,
                                  const SherpaOnnxOnlineStream* stream);

// The result (possibly null) is released with SherpaOnnxDestroyOnlineRecognizerResult.
const SherpaOnnxOnlineRecognizerResult* SherpaOnnxGetOnlineStreamResult(
    const SherpaOnnxOnlineRecognizer* recognizer, const SherpaOnnxOnlineStream* stream);
void SherpaOnnxDestroyOnlineRecognizerResult(const SherpaOnnxOnlineRecognizerResult* result);

int32_t SherpaOnnxOnlineStreamIsEndpoint(const SherpaOnnxOnlineRecognizer* recognizer,
                                         const SherpaOnnxOnlineStream* stream);
void SherpaOnnxOnlineStreamReset(const SherpaOnnxOnlineRecognizer* recognizer,
                                 const SherpaOnnxOnlineStream* stream);

}  // extern "C"

// The layout checks. The numbers were read off the 1.13.4 library itself (the offsets its
// configuration readers load from); a mismatch means a record above no longer matches it.
#if defined(__x86_64__)
static_assert(sizeof(SherpaOnnxOfflineRecognizerConfig) == 608);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, model_config.paraformer.model) == 32);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, model_config.tokens) == 104);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, model_config.num_threads) == 112);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, model_config.sense_voice.model) == 160);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, model_config.sense_voice.language) ==
              168);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, model_config.sense_voice.use_itn) == 176);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, model_config.qwen3_asr) == 416);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, model_config.cohere_transcribe) == 480);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, decoding_method) == 528);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, hr.rule_fsts) == 600);
static_assert(offsetof(SherpaOnnxOfflineRecognizerResult, text) == 0);

static_assert(sizeof(SherpaOnnxOnlineRecognizerConfig) == 272);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, model_config.tokens) == 56);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, model_config.provider) == 72);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, decoding_method) == 144);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, enable_endpoint) == 156);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, rule3_min_utterance_length) == 168);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hr.rule_fsts) == 264);
static_assert(offsetof(SherpaOnnxOnlineRecognizerResult, text) == 0);
#endif

namespace tolvane {

// The only library version whose layout the records above reproduce.
inline constexpr const char* kSherpaOnnxVersion = "1.13.4";

// True when the loaded library reports exactly kSherpaOnnxVersion. Anything else must not be
// used: its configuration records may be laid out differently.
inline bool sherpaOnnxVersionIsSupported() {
  const char* version = SherpaOnnxGetVersionStr();
  return version != nullptr && std::strcmp(version, kSherpaOnnxVersion) == 0;
}

}  // namespace tolvane
