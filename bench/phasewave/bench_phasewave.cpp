// Phasewave's routines per sample: free and gated, every waveform, with the pitch, phase and
// pulse-width inputs streaming a million samples: steady, slowly moving or noisy values. The
// gated case measures the restart crossfade: "Gate On" 30000 (a 3 s fade, longer than the listed
// modes so the fade never ends mid-measurement) re-armed every 100000 samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "cycles.h"
#include "gen2_stream.h"
#include "phasewave/pins.h"

namespace {

using namespace phasewave; // the pin indices

const char* const kWaves[5] = {"Sine", "TrSw", "Saw", "Tri", "Pw"};

// range(0): block size; range(1): waveform (Sine 0, TrSw 1, Saw 2, Tri 3, Pw 4); range(2): 0
// free, 1 gated; range(3), the inputs (all streaming):
//   0 steady: pitch 5 V, phase and pulse-width modulation held (values that stream but do not
//     change, the common case of a held note);
//   1 moving: pitch, phase and pulse width ramp slowly, a new value every sample;
//   2 noise: pitch ±0.1 V around 5 V, full-range phase and pulse-width noise;
//   3 wide noise: pitch 3..7 V, which scatters reads over 24 zones and the pitch table and
//     measures memory more than the routine.
void Routine(benchmark::State& state) {
    const auto block = static_cast<int32_t>(state.range(0));
    const auto waveform = static_cast<int32_t>(state.range(1));
    const bool gated = state.range(2) != 0;
    const int64_t inputs = state.range(3);
    bench::Gen2Stream s("Phasewave", block);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    for (const char* name :
         {"ZEMO-OSC-ZEMOPM-sine", "ZEMO-OSC-ZEMOPM-saw", "ZEMO-OSC-ZEMOPM-tri"}) {
        float* t = s.store().table(name, -1.0f, 127256).data;
        std::generate(t, t + 127256, [&] { return d(rng); });
    }
    s.set(WAVEFORM, waveform);
    s.set(GATE_ON, gated ? 30000.0 : -1.0);
    s.set(LEVEL, 10.0);
    if (inputs == 0) {
        s.set(VOLT_IN, 5.0);
        s.set(PHASE_MOD, 3.0);
        s.set(PW_MOD, 2.0);
    } else if (inputs == 1) {
        s.ramp(VOLT_IN, 0.5f, 0.6f);
        s.ramp(PHASE_MOD, 0.3f, 0.5f);
        s.ramp(PW_MOD, 0.2f, 0.0f);
    } else {
        const float spread = inputs == 3 ? 0.2f : 0.01f;
        s.noise(VOLT_IN, 3, 0.5f - spread, 0.5f + spread);
        s.noise(PHASE_MOD, 5);
        s.noise(PW_MOD, 7);
    }
    s.open();
    for (int32_t pin : {VOLT_IN, PHASE_MOD, PW_MOD})
        s.status(pin, STATUS_STREAMING);
    s.status(LEVEL, STATUS_ONE_CHANGE);
    float* gate = s.instance().inputBuffer(GATE);
    int64_t sinceRestart = 1 << 30;
    for (auto _ : state) {
        if (gated && sinceRestart > 100000) {
            // The gate's value is read at the status event: low, then high, arms a restart.
            gate[0] = 0.0f;
            s.status(GATE, STATUS_ONE_CHANGE);
            gate[0] = 1.0f;
            s.status(GATE, STATUS_ONE_CHANGE);
            sinceRestart = 0;
        }
        sinceRestart += block;
        s.step();
        benchmark::ClobberMemory();
    }
    static const char* const inputNames[] = {"steady", "moving", "noise", "wide noise"};
    state.SetLabel(std::string(kWaves[waveform]) + (gated ? " gated " : " free ") +
                   inputNames[inputs]);
    // Pw and TrSw read the tables twice per voice, the others once; gated, during the fade,
    // twice as many reads.
    const bool twoReads = waveform == 1 || waveform == 4;
    if (gated)
        bench::reportAgainst(state, block, twoReads ? 24 : 15, twoReads ? 20 : 11);
    else
        bench::reportAgainst(state, block, twoReads ? 14 : 8, twoReads ? 12 : 6);
}
BENCHMARK(Routine)
    ->ArgsProduct({{64, 1024}, {0, 1, 2, 3, 4}, {0, 1}, {0, 1, 2}})
    ->ArgsProduct({{1024}, {2}, {0}, {3}})
    ->ArgNames({"block", "wave", "gated", "inputs"});

} // namespace
