// Crunch's routine per sample for each mode, signal and modulation streaming noise, the other
// controls held.
#include <benchmark/benchmark.h>

#include "crunch/pins.h"
#include "cycles.h"
#include "gen2_stream.h"

using namespace crunch;

namespace {

const char* const kModeNames[6] = {"--", "S2", "H2", "S4", "H4", "R2"};
// Limits in cycles per sample on A3 and A2 cores: the oversampling filters' recursions (M + 7A per
// step, two steps at 2×, four in double precision at 4×); the plain mode streams four inputs
// and one output, four samples at a time.
const double kLimits[6] = {0.5, 48, 48, 96, 96, 48};
const double kLimitsA2[6] = {0.5, 34, 34, 68, 68, 34};

// range(0): block size; range(1): mode; range(2): 1 streams a million samples per input from
// memory, 0 replays one block from cache (for the plain mode only, which is stateless and has no
// branch to learn).
void Routine(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    const bool streamed = state.range(2) != 0;
    bench::Gen2Stream s("Crunch", block, 44100.0, streamed ? bench::kStreamSamples : block);
    s.noise(kIn, 21);
    s.noise(kModIn, 22);
    s.set(kLevelEg, 10.0);
    s.set(kMod, 5.0);
    s.set(kBoost, 3.0);
    s.set(kDistortion, 7.0);
    s.set(kBoostDiv, 3.0);
    s.set(kOver, mode);
    s.open();
    s.status(kIn, STATUS_STREAMING);
    s.status(kModIn, STATUS_STREAMING);
    for (auto _ : state) {
        s.step();
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(kModeNames[mode]) + (streamed ? "" : ", in cache"));
    bench::reportAgainst(state, block, kLimits[mode], kLimitsA2[mode]);
}
BENCHMARK(Routine)
    ->ArgsProduct({{64, 1024}, {0, 1, 2, 3, 4, 5}, {1}})
    ->ArgsProduct({{64, 1024}, {0}, {0}})
    ->ArgNames({"block", "mode", "streamed"});

} // namespace
