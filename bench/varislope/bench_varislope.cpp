// Varislope's mode routines per sample: "In" streams a million samples of seeded noise; the
// controls are static (Cutoff 6 V, Res 8 V, SVF Poles 5 V) or the cutoff moves (a slow ramp, a
// new value at every sample, so every sample refreshes the coefficients).
#include <benchmark/benchmark.h>

#include "cycles.h"
#include "gen2_stream.h"
#include "varislope/pins.h"

namespace {

const char* const MODES[9] = {"None", "LP", "HP", "BP", "BR", "Lp6", "Hp6", "EQ", "Allp"};
// Limits in cycles per sample (A3, then A2): the cascades 4A + 2M on their chain, the one-pole, EQ
// and all-pass modes 4A + M; a copy for None.
const double LIMITS[9] = {1.6, 18, 18, 18, 18, 15, 15, 15, 15};
const double LIMITS_A2[9] = {1.6, 14, 14, 14, 14, 11, 11, 11, 11};

void VarislopeRoutine(benchmark::State& state, int mode) {
    const auto block = static_cast<int32_t>(state.range(0));
    const bool moving = state.range(1) != 0;
    bench::Gen2Stream s("Varislope", block);
    s.noise(varislope::IN, 17);
    s.set(varislope::RES, 8.0);
    s.set(varislope::POLES, 5.0);
    s.set(varislope::MODE, static_cast<double>(mode));
    if (moving)
        s.ramp(varislope::CUTOFF, 0.4f, 0.8f);
    else
        s.set(varislope::CUTOFF, 6.0);
    s.open();
    s.status(varislope::IN, STATUS_STREAMING);
    if (moving) s.status(varislope::CUTOFF, STATUS_STREAMING);
    for (auto _ : state) {
        s.step();
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(MODES[mode]) + (moving ? " moving cutoff" : ""));
    bench::reportAgainst(state, block, LIMITS[mode], LIMITS_A2[mode]);
}

const int REGISTERED = [] {
    for (int mode = 0; mode < 9; ++mode)
        benchmark::RegisterBenchmark((std::string("Varislope/") + MODES[mode]).c_str(),
                                     VarislopeRoutine, mode)
            ->ArgsProduct({{64, 1024}, {0, 1}})
            ->ArgNames({"block", "moving"});
    return 0;
}();

} // namespace
