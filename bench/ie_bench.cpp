// Building and parsing the IE list of a typical NEW frame.
#include <benchmark/benchmark.h>

#include <cstring>

#include "engine/base/diag.h"
#include "engine/iax2/frame.h"
#include "engine/iax2/ie.h"

namespace halvox::iax2 {
namespace {

// The elements a dial puts into NEW.
void build_new(IeBuffer& ies) {
  // Rewinding pos makes each call overwrite the same bytes instead of appending, so every round
  // builds the identical list.
  ies.pos = 0;
  ie_append_short(ies, kIeVersion, 2);
  ie_append_str(ies, kIeCalledNumber, "48221234567");
  ie_append_str(ies, kIeCallingNumber, "48229876543");
  ie_append_str(ies, kIeCallingAni, "48229876543");
  ie_append_str(ies, kIeCallingName, "Halvox");
  ie_append_str(ies, kIeCalledContext, "default");
  ie_append_str(ies, kIeUsername, "u100200");
  ie_append_str(ies, kIeLanguage, "pl");
  ie_append_int(ies, kIeFormat, kFormatSpeex);
  ie_append_int(ies, kIeCapability, kFormatSpeex | kFormatGsm | kFormatUlaw | kFormatAlaw);
  ie_append_short(ies, kIeAdsiCpe, 0);
  ie_append_int(ies, kIeDateTime, 0x4D2A1B3C);
}

void BM_BuildNewIes(benchmark::State& state) {
  IeBuffer ies;
  for (auto _ : state) {
    build_new(ies);
    benchmark::DoNotOptimize(ies.buf);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  // The list never changes, so the final pos stands for the bytes of every round.
  state.SetBytesProcessed(state.iterations() * ies.pos);
}
BENCHMARK(BM_BuildNewIes);

// Each round copies the list first, as the receive path parses its own copy.
void BM_ParseNewIes(benchmark::State& state) {
  IeBuffer ies;
  build_new(ies);
  uint8_t scratch[kIeBufferSize + 1];
  IeSet parsed;
  for (auto _ : state) {
    // Only pos bytes are copied; the scratch array has one byte more than the largest list.
    std::memcpy(scratch, ies.buf, static_cast<size_t>(ies.pos));
    if (parse_ies(parsed, scratch, ies.pos) != 0) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * ies.pos);
}
BENCHMARK(BM_ParseNewIes);

void BM_BuildAndParseNewIes(benchmark::State& state) {
  IeBuffer ies;
  IeSet parsed;
  for (auto _ : state) {
    build_new(ies);
    // Unlike the parse benchmark, this one parses the built buffer in place without a copy, and it
    // reports items only, not bytes.
    if (parse_ies(parsed, ies.buf, ies.pos) != 0) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildAndParseNewIes);

}  // namespace
}  // namespace halvox::iax2
