// Echoline's delay routine per sample, linear and cubic reads, with static controls or with the
// delay time and pan moving (a new value every sample); and the silent routine once the line
// has been cleared.
#include <benchmark/benchmark.h>

#include "cycles.h"
#include "echoline/pins.h"
#include "gen2_stream.h"

using namespace echoline;

namespace {

// range(0): block size; range(1): 0 Lin, 1 Hq; range(2): delay and pan moving.
void Delay(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    const bool hq = state.range(1) != 0, moving = state.range(2) != 0;
    bench::Gen2Stream s("Echoline", block);
    s.noise(kInput, 11);
    s.set(kFeedback, 5.0);
    s.set(kFxGain, 8.0);
    s.set(kStOut, 10.0);
    s.set(kSinc, hq ? 1 : 0);
    if (moving) {
        s.ramp(kDelayMs, 30.0f, 31.0f); // 300 to 310 ms
        s.ramp(kPan, 0.1f, 0.9f);
    } else {
        s.set(kDelayMs, 300.0); // volts: milliseconds
        s.set(kPan, 3.0);
    }
    s.open();
    s.status(kInput, STATUS_STREAMING);
    if (moving) {
        s.status(kDelayMs, STATUS_STREAMING);
        s.status(kPan, STATUS_STREAMING);
    }
    for (auto _ : state) {
        s.step();
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(hq ? "Hq" : "Lin") + (moving ? " moving delay and pan" : ""));
    bench::reportAgainst(state, block, hq ? 13 : 10, hq ? 10 : 8);
}
BENCHMARK(Delay)->ArgsProduct({{64, 1024}, {0, 1}, {0, 1}})->ArgNames({"block", "hq", "moving"});

// "FX Gain" at 0: zeros on three outputs and the announcements, the line already clear.
void Silence(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    bench::Gen2Stream s("Echoline", block);
    s.noise(kInput, 11);
    s.open();
    s.status(kInput, STATUS_STREAMING);
    s.step(); // the first call
    for (auto _ : state) {
        s.step();
        benchmark::ClobberMemory();
    }
    state.SetLabel("after the first call");
    bench::reportPerSample(state, block);
}
BENCHMARK(Silence)->Arg(64)->Arg(1024)->ArgName("block");

} // namespace
