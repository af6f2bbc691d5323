// Purewave's routines per sample: free, and gated during its restart crossfade ("Gate On"
// 30000, a 3 s fade, re-armed every 100000 samples so that one nearly always runs). The pitch
// streams from a long non-repeating buffer, held (a held note) or as noise of ±0.1 V.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>

#include "cycles.h"
#include "purewave/pins.h"
#include "streams.h"

using namespace host;

namespace {

void status(Gen2Instance& m, int32_t pin, int32_t value) {
    m.deliver(SEHostEvent{0, EVT_PIN_STATUS, value, 0, pin});
}

// range(0): block; range(1): 0 free, 1 gated; range(2): 0 steady, 1 noise.
void PurewaveRoutine(benchmark::State& state) {
    const auto block = static_cast<int32_t>(state.range(0));
    const bool gated = state.range(1) != 0, noisy = state.range(2) != 0;
    SharedStore store;
    bench::Stream table = bench::Stream::noise(11, -0.5f, 0.5f, 127256);
    std::copy(table.data().begin(), table.data().end(),
              store.table("ZEMO-OSC-ZEMOPM-sine", -1.0f, 127256).data);
    EngineContext context;
    context.store = &store;
    context.blockSize = block;
    Gen2Instance osc(Gen2Library::load(std::filesystem::path(ZEMO_PLUGIN_DIR) / "Purewave.so"),
                     context);
    osc.setInitialValue(purewave::GATE_ON, gated ? 30000.0 : -1.0);
    bench::Stream volt =
        noisy ? bench::Stream::noise(3, 0.49f, 0.51f) : bench::Stream::constant(0.5f);
    bench::StreamedInputs in;
    in.add(osc, purewave::VOLT_IN, volt);
    in.feed(block);
    osc.open();
    status(osc, purewave::VOLT_IN, STATUS_STREAMING);
    status(osc, purewave::LEVEL, STATUS_ONE_CHANGE);
    SEModuleRecord* r = osc.record();
    float* gate = osc.inputBuffer(purewave::GATE);
    int64_t sinceRestart = 1 << 30;
    for (auto _ : state) {
        if (gated && sinceRestart > 100000) {
            std::fill(gate, gate + block, 0.0f);
            status(osc, purewave::GATE, STATUS_ONE_CHANGE);
            std::fill(gate, gate + block, 1.0f);
            status(osc, purewave::GATE, STATUS_ONE_CHANGE);
            sinceRestart = 0;
        }
        sinceRestart += block;
        in.feed(block);
        r->process(r->object, 0, block);
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(gated ? "gated, crossfading " : "free ") +
                   (noisy ? "noise" : "steady") + " [" + bench::coreClass() + "]");
    bench::reportPerSample(state, block);
}
BENCHMARK(PurewaveRoutine)
    ->ArgsProduct({{64, 1024}, {0, 1}, {0, 1}})
    ->ArgNames({"block", "gated", "noise"});

} // namespace
