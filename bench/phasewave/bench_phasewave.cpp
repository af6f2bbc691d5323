// Phasewave's routines per sample: free and gated, Saw and Pw, with the pitch, phase and
// pulse-width inputs streaming steady, slowly moving or noisy values. The gated case measures the
// restart crossfade: "Gate On" 30000 (a 3 s fade, longer than the listed modes so the fade never
// ends mid-measurement) re-armed every 100000 samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "cycles.h"
#include "host/gen2.h"
#include "phasewave/pins.h"

using namespace host;

namespace {

using namespace phasewave;

std::filesystem::path phasewavePath() {
    return std::filesystem::path(ZEMO_PLUGIN_DIR) / "Phasewave.so";
}

void fillNoise(float* out, int32_t n, uint32_t seed, float lo, float hi) {
    std::minstd_rand rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    for (int32_t i = 0; i < n; ++i)
        out[i] = d(rng);
}

void status(Gen2Instance& osc, int32_t pin, int32_t value) {
    osc.deliver(SEHostEvent{0, EVT_PIN_STATUS, value, 0, pin});
}

// range(0): block size; range(1): waveform (2 Saw, 4 Pw); range(2): 0 free, 1 gated.
void Routine(benchmark::State& state) {
    int32_t block = static_cast<int32_t>(state.range(0));
    int32_t waveform = static_cast<int32_t>(state.range(1));
    bool gated = state.range(2) != 0;
    SharedStore store;
    EngineContext context;
    context.store = &store;
    context.blockSize = block;
    Gen2Instance osc(Gen2Library::load(phasewavePath()), context);
    osc.setInitialValue(WAVEFORM, static_cast<double>(waveform));
    osc.setInitialValue(GATE_ON, gated ? 30000.0 : -1.0);
    osc.setInitialValue(LEVEL, 10.0);
    // range(3), the inputs (all streaming):
    //   0 steady: pitch 5 V, phase and pulse-width modulation held (values that stream but do
    //     not change, the common case of a held note);
    //   1 moving: pitch, phase and pulse width ramp slowly, a new value every sample;
    //   2 noise: pitch ±0.1 V around 5 V, full-range phase and pulse-width noise;
    //   3 wide noise: pitch 3..7 V, which scatters reads over 24 zones and the pitch table and
    //     measures memory more than the routine.
    int64_t inputs = state.range(3);
    float* v = osc.inputBuffer(VOLT_IN);
    float* pm = osc.inputBuffer(PHASE_MOD);
    float* pw = osc.inputBuffer(PW_MOD);
    if (inputs == 0) {
        std::fill(v, v + block, 0.5f);
        std::fill(pm, pm + block, 0.3f);
        std::fill(pw, pw + block, 0.2f);
    } else if (inputs == 1) {
        for (int32_t i = 0; i < block; ++i) {
            v[i] = 0.5f + 0.00001f * static_cast<float>(i);
            pm[i] = 0.3f + 0.0001f * static_cast<float>(i);
            pw[i] = 0.2f - 0.0001f * static_cast<float>(i);
        }
    } else {
        float spread = inputs == 3 ? 0.2f : 0.01f;
        fillNoise(v, block, 3, 0.5f - spread, 0.5f + spread);
        fillNoise(pm, block, 5, -1.0f, 1.0f);
        fillNoise(pw, block, 7, -1.0f, 1.0f);
    }
    osc.open();
    for (int32_t pin : {VOLT_IN, PHASE_MOD, PW_MOD})
        status(osc, pin, STATUS_STREAMING);
    status(osc, LEVEL, STATUS_ONE_CHANGE);
    SEModuleRecord* record = osc.record();
    float* gate = osc.inputBuffer(GATE);
    int64_t sinceRestart = 1 << 30;
    for (auto _ : state) {
        if (gated && sinceRestart > 100000) {
            // A rising gate edge arms the crossfade for the next sample.
            std::fill(gate, gate + block, 0.0f);
            status(osc, GATE, STATUS_ONE_CHANGE);
            std::fill(gate, gate + block, 1.0f);
            status(osc, GATE, STATUS_ONE_CHANGE);
            sinceRestart = 0;
        }
        sinceRestart += block;
        record->process(record->object, 0, block);
        benchmark::ClobberMemory();
    }
    static const char* const inputNames[] = {"steady", "moving", "noise", "wide noise"};
    state.SetLabel(std::string(waveform == 4 ? "Pw" : "Saw") + (gated ? " gated " : " free ") +
                   inputNames[inputs]);
    bench::reportPerSample(state, block);
}
BENCHMARK(Routine)
    ->ArgsProduct({{64, 1024}, {2, 4}, {0, 1}, {0, 1, 2}})
    ->ArgsProduct({{1024}, {2}, {0}, {3}})
    ->ArgNames({"block", "wave", "gated", "wide"});

} // namespace
