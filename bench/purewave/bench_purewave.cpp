// Purewave's routines per sample: free, and gated during its restart crossfade ("Gate On"
// 30000, a 3 s fade, re-armed every 100000 samples so that one nearly always runs). The pitch is
// held (a held note) or streams a million samples of noise of ±0.1 V.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "cycles.h"
#include "gen2_stream.h"
#include "purewave/pins.h"

namespace {

// range(0): block; range(1): 0 free, 1 gated; range(2): 0 steady, 1 noise.
void PurewaveRoutine(benchmark::State& state) {
    const auto block = static_cast<int32_t>(state.range(0));
    const bool gated = state.range(1) != 0, noisy = state.range(2) != 0;
    bench::Gen2Stream s("Purewave", block);
    float* table = s.store().table("ZEMO-OSC-ZEMOPM-sine", -1.0f, 127256).data;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::generate(table, table + 127256, [&] { return d(rng); });
    s.set(purewave::GATE_ON, gated ? 30000.0 : -1.0);
    if (noisy)
        s.noise(purewave::VOLT_IN, 3, 0.49f, 0.51f);
    else
        s.set(purewave::VOLT_IN, 5.0);
    s.open();
    s.status(purewave::VOLT_IN, STATUS_STREAMING);
    s.status(purewave::LEVEL, STATUS_ONE_CHANGE);
    float* gate = s.instance().inputBuffer(purewave::GATE);
    int64_t sinceRestart = 1 << 30;
    for (auto _ : state) {
        if (gated && sinceRestart > 100000) {
            // The gate's value is read at the status event: low, then high, arms a restart.
            gate[0] = 0.0f;
            s.status(purewave::GATE, STATUS_ONE_CHANGE);
            gate[0] = 1.0f;
            s.status(purewave::GATE, STATUS_ONE_CHANGE);
            sinceRestart = 0;
        }
        sinceRestart += block;
        s.step();
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(gated ? "gated, crossfading " : "free ") +
                   (noisy ? "noise" : "steady"));
    // As Phasewave's single-read routines: free, and during the restart fade.
    bench::reportAgainst(state, block, gated ? 15 : 8, gated ? 11 : 6);
}
BENCHMARK(PurewaveRoutine)
    ->ArgsProduct({{64, 1024}, {0, 1}, {0, 1}})
    ->ArgNames({"block", "gated", "noise"});

} // namespace
