// Envelo's stage routines per sample, and what processBlock costs per event group.
//
// The module runs in the loaded library; processBlock is called directly so that only the
// module and its framework are timed. Stage times are set so long (2^40 s) that the stage
// never ends during a run; the Level input streams a million samples of seeded noise.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "cycles.h"
#include "envelo/pins.h"
#include "host/catalog.h"
#include "host/gen3.h"
#include "streams.h"

namespace {

using host::gen3::encodeInt;
using host::gen3::Instance;

using namespace envelo; // the pin indices

enum StageCase { kAttackCase, kDecayCase, kReleaseCase, kSustainCase };
constexpr float kEndless = 5.0f; // 50 V: 2^40 seconds

struct Rig {
    Rig(int32_t block, int32_t law, int32_t curve) {
        std::vector<host::gen3::PinSpec> pins(PIN_COUNT, {mp::DIR_IN, mp::DT_INT});
        for (int32_t p : {ENABLE, ATTACK, DECAY, SUSTAIN, RELEASE, LEVEL, DELAY})
            pins[p] = {mp::DIR_IN, mp::DT_AUDIO};
        pins[OUTPUT] = {mp::DIR_OUT, mp::DT_AUDIO};
        pins[VOICE_GATE] = {mp::DIR_IN, mp::DT_FLOAT};
        host::gen3::Settings settings;
        settings.sampleRate = 48000.0f;
        settings.blockSize = block;
        settings.sharedMemory = memory.gen3Provider();
        const auto library =
            host::Catalog::shared().gen3(std::filesystem::path(ZEMO_PLUGIN_DIR) / "Envelo.so");
        instance = std::make_unique<Instance>(library, u"ZEMOLAB ZEMO-ADSR D", pins, settings);
        fill(ENABLE, 1.0f);
        fill(SUSTAIN, 0.5f);
        std::vector<float> level = bench::noiseStream(7, -1.0f, 1.0f);
        level[0] = 1.0f;
        streams.add(LEVEL, std::move(level));
        fill(LEVEL, 1.0f); // the host's own buffer, nonzero where the gate is read
        instance->setInitialStreaming(LEVEL, true);
        for (int32_t p : {ATTACK_SHAPE, DECAY_SHAPE, RELEASE_SHAPE})
            instance->setInitialValue(p, encodeInt(curve));
        instance->setInitialValue(TIME_LAW, encodeInt(law));
    }

    void fill(int32_t pin, float value) {
        for (float& x : instance->audioBuffer(pin))
            x = value;
    }

    // Runs blocks until the envelope sits in the stage, endlessly.
    void enter(StageCase stage) {
        fill(ATTACK, stage == kAttackCase ? kEndless : 0.0f);
        fill(DECAY, stage == kDecayCase ? kEndless : 0.0f);
        fill(RELEASE, kEndless);
        instance->setInitialValue(GATE, encodeInt(1));
        for (int i = 0; i < 4; ++i)
            runBlock();
        if (stage == kReleaseCase) {
            instance->queueValue(0, GATE, encodeInt(0));
            runBlock();
        }
    }

    void runBlock() {
        streams.next(*instance, instance->settings().blockSize);
        instance->runBlock();
    }

    host::SharedStore memory;
    std::unique_ptr<Instance> instance;
    bench::Streams streams;
};

const char* stageName(int64_t stage) {
    static const char* names[] = {"attack", "decay", "release", "sustain"};
    return names[stage];
}

// Args: stage, time law (1 = A), curve, block size.
void StageRoutine(benchmark::State& state) {
    const auto stage = static_cast<StageCase>(state.range(0));
    const auto block = static_cast<int32_t>(state.range(3));
    Rig rig(block, static_cast<int32_t>(state.range(1)), static_cast<int32_t>(state.range(2)));
    rig.enter(stage);
    mp::IMpPlugin* plugin = rig.instance->plugin();
    if (stage != kSustainCase && rig.instance->audioBuffer(OUTPUT)[0] == 0.0f) {
        state.SkipWithError("the stage did not start");
        return;
    }
    for (auto _ : state) {
        rig.streams.next(*rig.instance, block);
        plugin->processBlock(block, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(stageName(stage)) + (state.range(1) == 1 ? " law A" : " law B") +
                   " curve " + std::to_string(state.range(2)));
    // The curve stages: one add on the chain, issue-bound; sustain only scales "Level".
    if (stage == kSustainCase)
        bench::reportPerSample(state, block);
    else
        bench::reportAgainst(state, block, 5, 4);
}
BENCHMARK(StageRoutine)
    ->ArgNames({"stage", "law", "curve", "block"})
    ->ArgsProduct({{kAttackCase, kDecayCase, kReleaseCase}, {1, 0}, {1}, {64, 1024}})
    ->ArgsProduct({{kAttackCase, kDecayCase, kReleaseCase}, {1}, {2, 4}, {64, 1024}})
    ->Args({kSustainCase, 1, 1, 64})
    ->Args({kSustainCase, 1, 1, 1024});

// processBlock in the sustain stage with 0, 1 or 8 event groups (an unchanged Decay Shape
// value each): the event passes, pinsUpdated and the split routine calls.
void EventGroups(benchmark::State& state) {
    const auto groups = static_cast<int32_t>(state.range(0));
    const auto block = static_cast<int32_t>(state.range(1));
    Rig rig(block, 1, 1);
    rig.enter(kSustainCase);
    std::vector<mp::BlockEvent> events(static_cast<size_t>(groups));
    for (int32_t g = 0; g < groups; ++g) {
        mp::BlockEvent& e = events[static_cast<size_t>(g)];
        e = mp::BlockEvent{};
        e.time = (g * block) / groups + 1;
        e.kind = mp::EV_VALUE;
        e.pin = DECAY_SHAPE;
        e.size = 4;
        const int32_t curve = 1;
        std::memcpy(e.data, &curve, 4);
        e.next = g + 1 < groups ? &events[static_cast<size_t>(g) + 1] : nullptr;
    }
    mp::IMpPlugin* plugin = rig.instance->plugin();
    const mp::BlockEvent* first = groups ? events.data() : nullptr;
    for (auto _ : state) {
        rig.streams.next(*rig.instance, block);
        plugin->processBlock(block, first);
        benchmark::ClobberMemory();
    }
    state.counters["ns/block"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    bench::reportPerSample(state, block);
}
BENCHMARK(EventGroups)->ArgNames({"groups", "block"})->ArgsProduct({{0, 1, 8}, {64, 1024}});

} // namespace
