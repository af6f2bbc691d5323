// What sleeping instances cost the engine per block: a patch of 1 to 1000 instances whose
// inputs are all static and silent (filters, a mixer, a delay, envelopes without a gate, a
// panner, a distortion, a matrix mixer), every one asleep once the first blocks are through.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "cycles.h"
#include "host/catalog.h"
#include "host/engine.h"
#include "host/gen3_node.h"

namespace {

const char* const kKinds[] = {"Filtrix", "Varislope", "Blend",  "Echoline",
                              "Envelo",  "Spreader",  "Crunch", "Crossmix"};

bool asleep(host::Node& node) {
    if (auto* g2 = dynamic_cast<host::Gen2Instance*>(&node)) return g2->sleeping();
    if (auto* g3 = dynamic_cast<host::Gen3Node*>(&node)) return g3->instance().sleeping();
    return false;
}

// range(0): instances; range(1): block size.
void SleepingPatch(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    const auto block = static_cast<int32_t>(state.range(1));
    host::SharedStore store;
    host::Engine engine(store, 48000.0, block);
    for (int32_t i = 0; i < count; ++i) {
        const auto path = std::filesystem::path(ZEMO_PLUGIN_DIR) /
                          (std::string(kKinds[i % std::size(kKinds)]) + ".so");
        host::CatalogEntry& entry = host::Catalog::shared().open(path);
        engine.add(host::Catalog::shared().makeNode(entry, engine.context()));
    }
    for (int i = 0; i < 16; ++i)
        engine.runBlock();
    std::string awake;
    for (int32_t i = 0; i < engine.nodeCount(); ++i)
        if (!asleep(engine.node(i))) awake += std::string(" ") + kKinds[i % std::size(kKinds)];
    if (!awake.empty()) {
        state.SkipWithError(("awake:" + awake).c_str());
        return;
    }
    for (auto _ : state)
        engine.runBlock();
    state.counters["ns/block"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Target: 20 ns per sleeping instance and block.
    state.counters["ns/instance"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * count * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["target ns/instance"] = 20;
}
BENCHMARK(SleepingPatch)->ArgNames({"instances", "block"})->ArgsProduct({{1, 8, 1000}, {64, 1024}});

} // namespace
