// Each Filtrix mode's routine per sample: "In" streams a million samples of seeded noise, the
// controls static (Cutoff 6 V, Res 8 V, SVF Poles 5 V) or the cutoff moving (a slow ramp, a new
// value every sample, so every sample refreshes the coefficients); and the table fill at open.
#include <benchmark/benchmark.h>

#include "cycles.h"
#include "filtrix/pins.h"
#include "gen2_stream.h"

using namespace host;

namespace {

const char* const kModes[32] = {"--",    "NoRes",  "Hq",      "HqM",   "LoM",   "Mg*",   "Mgd*",
                                "LP18*", "LP18d*", "LP18",    "BP18a", "BP18b", "LP12",  "BP12a",
                                "BP12b", "LP6",    "BP6a",    "BP6b",  "HP",    "SvLp",  "SvHp",
                                "SvBp",  "SvBr",   "LpCS",    "HpCS",  "BpCS",  "RsvLp", "RsvHp",
                                "RsvBp", "RsvBr",  "Synthi*", "Vcs3*"};

// Limits in cycles per sample on A3 and A2 cores, by mode. The copy ("--") is stateless: one
// stream in and one out, four samples at a time.
struct Limit {
    double a3, a2;
};
Limit limitOf(int mode) {
    if (mode == 0) return {0.5, 0.5};
    if (mode == 1 || mode == 18) return {6, 5};            // NoRes, HP
    if (mode == 2 || mode == 3) return {60, 50};           // Hq, HqM
    if (mode == 4) return {42, 33};                        // LoM
    if (mode == 5) return {152, 128};                      // Mg*
    if (mode == 6) return {114, 94};                       // Mgd*
    if (mode == 7 || mode == 8) return {134, 114};         // LP18*, LP18d*
    if (mode >= 9 && mode <= 17) return {33, 26};          // the three-stage modes
    if (mode >= 19 && mode <= 29) return {18, 14};         // the state-variable modes
    return mode == 30 ? Limit{248, 202} : Limit{212, 174}; // Synthi*, Vcs3*
}

// range(0): block; range(1): cutoff moving; range(2): 1 streams a million samples from memory,
// 0 replays one block from cache (for the copy only, which has nothing to learn).
void FiltrixRoutine(benchmark::State& state, int mode) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    const bool moving = state.range(1) != 0;
    const bool streamed = state.range(2) != 0;
    bench::Gen2Stream s("Filtrix", block, 44100.0, streamed ? bench::kStreamSamples : block);
    s.noise(filtrix::IN, 17);
    s.set(filtrix::RES, 8.0);
    s.set(filtrix::MODE, mode);
    s.set(filtrix::POLES, 5.0);
    if (moving)
        s.ramp(filtrix::CUTOFF, 0.4f, 0.8f); // 4 V to 8 V over the stream
    else
        s.set(filtrix::CUTOFF, 6.0);
    s.open();
    s.status(filtrix::IN, STATUS_STREAMING);
    if (moving) s.status(filtrix::CUTOFF, STATUS_STREAMING);
    for (auto _ : state) {
        s.step();
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(kModes[mode]) + (moving ? " moving cutoff" : "") +
                   (streamed ? "" : ", in cache"));
    const Limit limit = limitOf(mode);
    bench::reportAgainst(state, block, limit.a3, limit.a2);
}

const int kRegistered = [] {
    for (int mode = 0; mode < 32; ++mode) {
        auto* b = benchmark::RegisterBenchmark((std::string("Filtrix/") + kModes[mode]).c_str(),
                                               FiltrixRoutine, mode)
                      ->ArgNames({"block", "moving", "streamed"});
        if (mode == 0)
            b->ArgsProduct({{64, 1024}, {0}, {1, 0}});
        else
            b->ArgsProduct({{64, 1024}, {0, 1}, {1}});
    }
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
