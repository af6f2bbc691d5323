// Blend's routine per sample, and what the host layer costs per block.
#include <benchmark/benchmark.h>

#include <random>

#include "blend/pins.h"
#include "cycles.h"
#include "gen2_stream.h"
#include "host/catalog.h"
#include "host/engine.h"
#include "host/gen2.h"
#include "host/sources.h"

using namespace host;

namespace {

std::filesystem::path blendPath() {
    return std::filesystem::path(ZEMO_PLUGIN_DIR) / "Blend.so";
}

void fillNoise(float* out, int32_t n, uint32_t seed) {
    std::minstd_rand rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (int32_t i = 0; i < n; ++i)
        out[i] = d(rng);
}

// The computing routine alone, all three inputs streaming noise: range(1) 1 streams a million
// samples per input from memory, 0 replays one block from cache (the routine is stateless and
// has no branch to learn).
void BlendRoutine(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    const bool streamed = state.range(1) != 0;
    bench::Gen2Stream s("Blend", block, 44100.0, streamed ? bench::kStreamSamples : block);
    for (int32_t pin : {blend::IN, blend::MIX, blend::MUL})
        s.noise(pin, 17u + static_cast<uint32_t>(pin));
    s.set(blend::ON, 1.0);
    s.open();
    s.status(blend::IN, STATUS_STREAMING);
    for (auto _ : state) {
        s.step();
        benchmark::ClobberMemory();
    }
    state.SetLabel(streamed ? "from memory" : "in cache");
    // Stateless, four samples at a time: three loads, a store, two multiplies and three adds.
    bench::reportAgainst(state, block, 0.5, 0.5);
}
BENCHMARK(BlendRoutine)->ArgsProduct({{64, 1024}, {1, 0}})->ArgNames({"block", "streamed"});

// One engine block of a Blend fed by a streaming source: running, or asleep (static inputs).
void HostBlock(benchmark::State& state) {
    int32_t block = static_cast<int32_t>(state.range(0));
    bool asleep = state.range(1) != 0;
    SharedStore store;
    Engine engine(store, 48000.0, block);
    int32_t b = engine.add(
        std::make_unique<Gen2Instance>(Catalog::shared().gen2(blendPath()), engine.context()));
    if (!asleep) {
        std::vector<float> noise(static_cast<size_t>(block));
        fillNoise(noise.data(), block, 5);
        int32_t src = engine.add(std::make_unique<FunctionSource>(
            engine.context(),
            [noise](int64_t, float* out, int32_t n) {
                std::copy(noise.begin(), noise.begin() + n, out);
            },
            true));
        engine.connect(src, 0, b, blend::IN);
    }
    for (int i = 0; i < 4; ++i)
        engine.runBlock();
    for (auto _ : state)
        engine.runBlock();
    state.SetLabel(asleep ? "asleep" : "running");
    state.counters["ns/block"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(HostBlock)->Args({64, 1})->Args({64, 0})->Args({1024, 1})->Args({1024, 0});

} // namespace
