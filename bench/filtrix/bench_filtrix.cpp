// Each Filtrix mode's routine per sample: streaming noise into "In", with static controls or
// with a slowly moving cutoff (a new value every sample); and the table fill at open.
#include <benchmark/benchmark.h>

#include <random>

#include "cycles.h"
#include "filtrix/pins.h"
#include "host/catalog.h"
#include "host/gen2.h"

using namespace host;

namespace {

const char* const kModes[32] = {"--",    "NoRes",  "Hq",      "HqM",   "LoM",   "Mg*",   "Mgd*",
                                "LP18*", "LP18d*", "LP18",    "BP18a", "BP18b", "LP12",  "BP12a",
                                "BP12b", "LP6",    "BP6a",    "BP6b",  "HP",    "SvLp",  "SvHp",
                                "SvBp",  "SvBr",   "LpCS",    "HpCS",  "BpCS",  "RsvLp", "RsvHp",
                                "RsvBp", "RsvBr",  "Synthi*", "Vcs3*"};

void FiltrixRoutine(benchmark::State& state, int mode) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    const bool moving = state.range(1) != 0;
    SharedStore store;
    EngineContext context;
    context.store = &store;
    context.sampleRate = 44100.0;
    context.blockSize = block;
    Gen2Instance filter(
        Catalog::shared().gen2(std::filesystem::path(ZEMO_PLUGIN_DIR) / "Filtrix.so"), context);
    filter.setInitialValue(filtrix::CUTOFF, 6.0);
    filter.setInitialValue(filtrix::RES, 8.0);
    filter.setInitialValue(filtrix::MODE, static_cast<double>(mode));
    filter.setInitialValue(filtrix::POLES, 5.0);
    std::minstd_rand rng(17);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    float* in = filter.inputBuffer(filtrix::IN);
    for (int32_t i = 0; i < block; ++i)
        in[i] = d(rng);
    if (moving) {
        // 6 V rising by 1 mV over the block: every sample refreshes the coefficients.
        float* cutoff = filter.inputBuffer(filtrix::CUTOFF);
        for (int32_t i = 0; i < block; ++i)
            cutoff[i] = 0.6f + 0.0001f * static_cast<float>(i) / static_cast<float>(block);
    }
    filter.open();
    filter.deliver(SEHostEvent{0, EVT_PIN_STATUS, STATUS_STREAMING, 0, filtrix::IN});
    if (moving)
        filter.deliver(SEHostEvent{0, EVT_PIN_STATUS, STATUS_STREAMING, 0, filtrix::CUTOFF});
    SEModuleRecord* record = filter.record();
    for (auto _ : state) {
        record->process(record->object, 0, block);
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(kModes[mode]) + (moving ? " moving cutoff" : ""));
    bench::reportPerSample(state, block);
}

const int kRegistered = [] {
    for (int mode = 0; mode < 32; ++mode)
        benchmark::RegisterBenchmark((std::string("Filtrix/") + kModes[mode]).c_str(),
                                     FiltrixRoutine, mode)
            ->ArgNames({"block", "moving"})
            ->ArgsProduct({{64, 1024}, {0, 1}});
    return 0;
}();

// Open with a fresh store (all fourteen tables made and filled) and with the tables already
// there (a second instance at the same rate).
void FiltrixOpen(benchmark::State& state) {
    const bool fresh = state.range(0) != 0;
    const auto library =
        Catalog::shared().gen2(std::filesystem::path(ZEMO_PLUGIN_DIR) / "Filtrix.so");
    SharedStore shared;
    EngineContext context;
    context.sampleRate = 48000.0;
    context.blockSize = 256;
    context.store = &shared;
    if (!fresh) Gen2Instance(library, context).open();
    for (auto _ : state) {
        SharedStore own;
        if (fresh) context.store = &own;
        Gen2Instance filter(library, context);
        filter.open();
        benchmark::DoNotOptimize(filter.record());
    }
    state.SetLabel(fresh ? "tables made and filled" : "tables found");
}
BENCHMARK(FiltrixOpen)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace
