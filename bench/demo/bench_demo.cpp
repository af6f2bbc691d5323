// The demo kept as it stood when the goal of a thousand times real time was set.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cycles.h"
#include "host/render.h"
#include "wavegen/wavegen.h"

namespace {

// Render time only, at the patch's own block size: building the patch and its first block, where
// every instance opens and fills its tables, stay outside the clock, and the outputs go nowhere.
void DemoGoal(benchmark::State& state) {
    const auto file =
        std::filesystem::path(ZEMO_SOURCE_DIR) / "bench" / "patches" / "demo-1000x.json";
    nlohmann::json patch = nlohmann::json::parse(std::ifstream(file));
    const auto waves = std::filesystem::temp_directory_path() /
                       ("zemo-bench-goal-waves-" + std::to_string(::getpid()));
    const auto reference = wavegen::writeWaveSet(waves).back();
    for (auto& m : patch["modules"])
        if (m["library"] == "Waveload") m["pins"]["Datas Path"] = reference.string();
    host::PatchOptions options;
    options.pluginDir = ZEMO_PLUGIN_DIR;
    const std::string text = patch.dump();
    double audioSeconds = 0.0;
    int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto p = host::parsePatch(text, file, options);
        p->engine().runBlock();
        frames = static_cast<int64_t>(p->seconds * p->sampleRate) - p->engine().sampleClock();
        state.ResumeTiming();
        host::RenderSummary s =
            host::renderBlocks(*p, frames, [](const float* const* outputs, int32_t) {
                benchmark::DoNotOptimize(outputs[0][0]);
            });
        audioSeconds += static_cast<double>(frames) / p->sampleRate;
        benchmark::DoNotOptimize(s.stats.data());
    }
    state.counters["realtime x"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["target x"] = 1000;
    bench::reportPer(state, frames, "sample");
    std::filesystem::remove_all(waves);
}
BENCHMARK(DemoGoal)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
