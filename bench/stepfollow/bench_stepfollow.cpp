// Stepfollow's playing routine per sample, both accents gliding: the clock streams a square wave
// whose period wanders between 200 and 2000 samples (or noise, where steps start every few
// samples); the late clock and the shuffle amount stream noise. Pattern 0 holds random pitches,
// gates (some tied), durations, accents and weights.
#include <benchmark/benchmark.h>

#include <memory>

#include "cycles.h"
#include "stepfollow/pins.h"
#include "streams.h"

namespace {

using namespace stepfollow;
using host::gen3::encodeInt;

struct Rig {
    Rig(int32_t block, int32_t gateMode, bool noiseClock) {
        instance = bench::openInstance("Stepfollow.so", u"ZEMO16-ZIZAZEV-DSP", memory, block);
        bench::fillRandomPattern(memory);
        for (auto [pin, value] : {std::pair{RUN, 1},
                                  {GATE_MODE, gateMode},
                                  {RESTART_STEP, 1},
                                  {PAGE_LOOP_FIRST, 1},
                                  {PAGE_LOOP_LAST, 16},
                                  {PATTERN_LOOP_LAST, 240},
                                  {JUMP_COUNT, 16}})
            instance->setInitialValue(pin, encodeInt(value));
        auto* control = reinterpret_cast<int16_t*>(memory.findBlock("SEQ-CTRL")->data());
        control[36] = 2; // the sequencer's direction: forward
        control[38] = 2; // ACC1 glides in seconds and back at the gate's end
        for (auto [pin, v] : {std::pair{THRESHOLD, 0.5f},
                              {GATE_LENGTH, 0.05f},
                              {STEP_RATE, 0.48f},
                              {ACC1_GLIDE_AMOUNT, 1.0f},
                              {ACC1_RISE, 0.4f},
                              {ACC1_FALL, 0.3f},
                              {ACC2_GLIDE_AMOUNT, 0.5f},
                              {ACC2_RISE, 0.6f},
                              {ACC2_FALL, 0.6f}})
            for (float& x : instance->audioBuffer(pin))
                x = v;
        streams.add(CLOCK, noiseClock ? bench::noiseStream(3, -1.0f, 1.0f)
                                      : bench::clockStream(3, 200, 2000));
        streams.add(LATE_CLOCK, bench::clockStream(5, 200, 2000));
        streams.add(SHUFFLE_AMOUNT, bench::noiseStream(7, 0.0f, 1.0f));
        for (int32_t p : {CLOCK, LATE_CLOCK, SHUFFLE_AMOUNT})
            instance->setInitialStreaming(p, true);
        instance->runBlock(); // the start events
    }

    host::SharedStore memory;
    std::unique_ptr<host::gen3::Instance> instance;
    bench::Streams streams;
};

// Args: gate mode, clock (0 wandering square, 1 noise), block.
void Follow(benchmark::State& state) {
    const auto mode = static_cast<int32_t>(state.range(0));
    const bool noiseClock = state.range(1) == 1;
    const auto block = static_cast<int32_t>(state.range(2));
    Rig rig(block, mode, noiseClock);
    mp::IMpPlugin* plugin = rig.instance->plugin();
    for (auto _ : state) {
        rig.streams.next(*rig.instance, block);
        plugin->processBlock(block, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetLabel("mode " + std::to_string(mode) +
                   (noiseClock ? " noise clock" : " square clock"));
    bench::reportPerSample(state, block);
}
BENCHMARK(Follow)->ArgNames({"mode", "noise", "block"})->ArgsProduct({{0, 1}, {0, 1}, {64, 1024}});

} // namespace
