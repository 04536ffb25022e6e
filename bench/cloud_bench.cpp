// Decoding the service's answers: a large custom-prompt list and its dates.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "cloud/api_decoder.h"
#include "cloud/wire_records.h"

using namespace tolvane;

namespace {

// Builds an answer body of `count` prompts, each with 400 'x' characters plus Chinese text, a
// creation date with milliseconds and a null update date, so that a count of 10 gives a "prompts"
// array of 10 objects beside "limit" 10.
QByteArray promptList(int count) {
  nlohmann::json prompts = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    prompts.push_back({{"id", "prompt-" + std::to_string(i)},
                       {"name", "提示词 " + std::to_string(i)},
                       {"prompt_text", std::string(400, 'x') + "请把文字改写得更正式"},
                       {"sort_order", i},
                       {"created_at", "2024-05-01T10:00:00.250Z"},
                       {"updated_at", nullptr}});
  }
  return QByteArray::fromStdString(
      nlohmann::json{{"prompts", prompts}, {"limit", count}, {"can_create", false}}.dump());
}

// Decodes the same body in every iteration; items are prompts and bytes are the body's size, so
// runs at 10, 1000 and 10000 prompts show how decoding grows with the list.
void BM_DecodeCustomPromptList(benchmark::State& state) {
  const QByteArray body = promptList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto list = CustomPromptListDTO::decode(body);
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_DecodeCustomPromptList)->Arg(10)->Arg(1000)->Arg(10000);

void BM_ParseServiceDate(benchmark::State& state) {
  // UTC with milliseconds, an explicit offset, and no zone at all.
  const QString forms[] = {"2024-05-01T10:00:00.250Z", "2024-05-01T10:00:00+08:00",
                           "2024-05-01T10:00:00"};
  for (auto _ : state) {
    for (const QString& text : forms) benchmark::DoNotOptimize(api::parseServiceDate(text));
  }
  // Three dates per iteration, so items are dates parsed.
  state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_ParseServiceDate);

}  // namespace

BENCHMARK_MAIN();
