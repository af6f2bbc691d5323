// Crossmix's product routine per sample with all thirteen inputs streaming noise.
#include <benchmark/benchmark.h>

#include "crossmix/pins.h"
#include "cycles.h"
#include "gen2_stream.h"

using namespace crossmix;

namespace {

// range(1): 1 streams a million samples per input from memory (twenty-five streams of 4 MB:
// this measures the memory more than the routine); 0 replays one block from cache, which a
// stateless routine without branches cannot learn from.
void Products(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    const bool streamed = state.range(1) != 0;
    bench::Gen2Stream s("Crossmix", block, 44100.0, streamed ? bench::kStreamSamples : block);
    for (int32_t p = kCommon; p < kIn1 + kChannels; ++p)
        s.noise(p, 50u + static_cast<uint32_t>(p));
    s.open();
    for (int32_t p = kCommon; p < kIn1 + kChannels; ++p)
        s.status(p, STATUS_STREAMING);
    for (auto _ : state) {
        s.step();
        benchmark::ClobberMemory();
    }
    state.SetLabel(streamed ? "all inputs streaming, from memory"
                            : "all inputs streaming, in cache");
    // Stateless, four samples at a time: thirteen streams in and twelve out per sample.
    bench::reportAgainst(state, block, 1.6, 1.6);
}
BENCHMARK(Products)->ArgsProduct({{64, 1024}, {1, 0}})->ArgNames({"block", "streamed"});

} // namespace
