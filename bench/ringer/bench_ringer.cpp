// Ringer's routines per sample: both inputs streaming noise, the bands held or moving.
#include <benchmark/benchmark.h>

#include "cycles.h"
#include "gen2_stream.h"
#include "ringer/pins.h"

using namespace ringer;

namespace {

// range(0): block size; range(1): 0 Ring, 1 Ring*2; range(2): both EQs moving.
void Routine(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    const bool twice = state.range(1) != 0, moving = state.range(2) != 0;
    bench::Gen2Stream s("Ringer", block);
    s.noise(kInA, 31);
    s.noise(kInB, 32);
    s.set(kOver, twice ? kRing2 : kRing);
    if (moving) {
        s.ramp(kEqA, 0.2f, 0.8f);
        s.ramp(kEqB, 0.7f, 0.3f);
    } else {
        s.set(kEqA, 4.0);
        s.set(kEqB, 6.0);
    }
    s.open();
    s.status(kInA, STATUS_STREAMING);
    s.status(kInB, STATUS_STREAMING);
    if (moving) {
        s.status(kEqA, STATUS_STREAMING);
        s.status(kEqB, STATUS_STREAMING);
    }
    for (auto _ : state) {
        s.step();
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(twice ? "Ring*2" : "Ring") + (moving ? " moving EQ" : ""));
    // Ring: each band filter's chain is 4A + M; Ring*2: the oversampling filters, two steps.
    bench::reportAgainst(state, block, twice ? 48 : 15, twice ? 34 : 11);
}
BENCHMARK(Routine)
    ->ArgsProduct({{64, 1024}, {0, 1}, {0, 1}})
    ->ArgNames({"block", "twice", "moving"});

} // namespace
