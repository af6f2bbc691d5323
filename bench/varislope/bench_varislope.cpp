// Varislope's mode routines per sample: "In" streams non-repeating noise; the controls are
// static (Cutoff 6 V, Res 8 V, SVF Poles 5 V) or the cutoff moves (a slow ramp, a new value at
// every sample, so every sample refreshes the coefficients).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "cycles.h"
#include "streams.h"
#include "varislope/pins.h"

using namespace host;

namespace {

const char* const MODES[9] = {"None", "LP", "HP", "BP", "BR", "Lp6", "Hp6", "EQ", "Allp"};

void VarislopeRoutine(benchmark::State& state, int mode) {
    const auto block = static_cast<int32_t>(state.range(0));
    const bool moving = state.range(1) != 0;
    SharedStore store;
    EngineContext context;
    context.store = &store;
    context.blockSize = block;
    Gen2Instance filter(Gen2Library::load(std::filesystem::path(ZEMO_PLUGIN_DIR) / "Varislope.so"),
                        context);
    filter.setInitialValue(varislope::CUTOFF, 6.0);
    filter.setInitialValue(varislope::RES, 8.0);
    filter.setInitialValue(varislope::POLES, 5.0);
    filter.setInitialValue(varislope::MODE, static_cast<double>(mode));
    bench::Stream in = bench::Stream::noise(17, -1.0f, 1.0f);
    bench::Stream cutoff = bench::Stream::constant(0.6f);
    if (moving) {
        std::vector<float> ramp(static_cast<size_t>(bench::STREAM_SAMPLES));
        for (size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = 0.4f + 0.4f * static_cast<float>(i) / static_cast<float>(ramp.size());
        cutoff = bench::Stream(std::move(ramp));
    }
    bench::StreamedInputs inputs;
    inputs.add(filter, varislope::IN, in);
    inputs.add(filter, varislope::CUTOFF, cutoff);
    inputs.feed(block);
    filter.open();
    filter.deliver(SEHostEvent{0, EVT_PIN_STATUS, STATUS_STREAMING, 0, varislope::IN});
    if (moving)
        filter.deliver(SEHostEvent{0, EVT_PIN_STATUS, STATUS_STREAMING, 0, varislope::CUTOFF});
    SEModuleRecord* r = filter.record();
    for (auto _ : state) {
        inputs.feed(block);
        r->process(r->object, 0, block);
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(MODES[mode]) + (moving ? " moving cutoff" : "") + " [" +
                   bench::coreClass() + "]");
    bench::reportPerSample(state, block);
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
