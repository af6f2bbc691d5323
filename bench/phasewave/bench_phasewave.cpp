// Phasewave's routines per sample: free and gated, Saw and Pw, streaming noise on the pitch,
// phase and pulse-width inputs. The gated case measures the restart crossfade: "Gate On" 30000
// (a 3 s fade, longer than the listed modes so the fade never ends mid-measurement) re-armed
// every 100000 samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "cycles.h"
#include "host/gen2.h"

using namespace host;

namespace {

enum : int32_t { VOLT_IN = 0, PHASE_MOD = 1, PW_MOD = 2, LEVEL = 3, GATE = 4, WAVEFORM = 11, GATE_ON = 12 };

std::filesystem::path phasewavePath() {
    return std::filesystem::path(ZEMO_PLUGIN_DIR) / "Phasewave.so";
}

void fillNoise(float* out, int32_t n, uint32_t seed, float lo, float hi) {
    std::minstd_rand rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    for (int32_t i = 0; i < n; ++i) out[i] = d(rng);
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
    // Pitch noise of ±0.1 V around 5 V (range(3) = 1: 3..7 V, which scatters the reads over
    // 24 zones and the pitch table and measures the memory more than the routine); a full
    // range of phase and pulse-width modulation.
    float spread = state.range(3) ? 0.2f : 0.01f;
    fillNoise(osc.inputBuffer(VOLT_IN), block, 3, 0.5f - spread, 0.5f + spread);
    fillNoise(osc.inputBuffer(PHASE_MOD), block, 5, -1.0f, 1.0f);
    fillNoise(osc.inputBuffer(PW_MOD), block, 7, -1.0f, 1.0f);
    osc.open();
    for (int32_t pin : {VOLT_IN, PHASE_MOD, PW_MOD}) status(osc, pin, STATUS_STREAMING);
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
    state.SetLabel(std::string(waveform == 4 ? "Pw" : "Saw") + (gated ? " gated" : " free"));
    bench::reportPerSample(state, block);
}
BENCHMARK(Routine)
    ->ArgsProduct({{64, 1024}, {2, 4}, {0, 1}, {0}})
    ->ArgsProduct({{1024}, {2}, {0}, {1}})
    ->ArgNames({"block", "wave", "gated", "wide"});

} // namespace
