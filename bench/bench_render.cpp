// The demo patch rendered offline: seconds of audio per second of computing.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "host/render.h"
#include "wavegen/wavegen.h"

namespace {

// Renders the demo patch offline each iteration, with its Waveload modules pointed at a freshly
// written reference wave, timing only the render.
void DemoRender(benchmark::State& state) {
    std::filesystem::path file = std::filesystem::path(ZEMO_SOURCE_DIR) / "patches" / "demo.json";
    std::ifstream in(file);
    nlohmann::json patch = nlohmann::json::parse(in);
    auto waves = std::filesystem::temp_directory_path() / "zemo-bench-waves";
    auto reference = wavegen::writeWaveSet(waves).back();
    for (auto& m : patch["modules"])
        if (m["library"] == "Waveload") m["pins"]["Datas Path"] = reference.string();
    host::PatchOptions options;
    options.pluginDir = ZEMO_PLUGIN_DIR;
    double audioSeconds = 0.0;
    for (auto _ : state) {
        // Parsing builds a fresh patch outside the clock, so only rendering is charged.
        state.PauseTiming();
        auto p = host::parsePatch(patch.dump(), file, options);
        // Truncates to whole frames: a 10-second patch at 48000 Hz renders 480000.
        auto frames = static_cast<int64_t>(p->seconds * p->sampleRate);
        state.ResumeTiming();
        host::Rendering r = host::render(*p, frames);
        benchmark::DoNotOptimize(r.channels.data());
        audioSeconds += r.seconds;
    }
    // kIsRate divides the summed audio seconds by the real time measured, giving the multiple of
    // real time.
    state.counters["realtime x"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    std::filesystem::remove_all(waves);
}
BENCHMARK(DemoRender)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
