// Gridstep's play and record routines per sample. The clock streams a square wave whose period
// wanders between 200 and 2000 samples (or noise, where steps start every few samples); the
// late clock and the randomisation amount stream noise, so every sample reads the RND lane and
// blends the clocks. Pattern 0 holds random pitches, gates (some tied), durations and weights.
#include <benchmark/benchmark.h>

#include <memory>

#include "cycles.h"
#include "gridstep/pins.h"
#include "streams.h"

namespace {

using namespace gridstep;
using host::gen3::encodeInt;

struct Rig {
    Rig(int32_t block, int32_t gateMode, bool record, bool noiseClock) {
        instance = bench::openInstance("Gridstep.so", u"ZEMO16-ZIZAZEV", memory, block);
        bench::fillRandomPattern(memory);
        for (auto [pin, value] : {std::pair{RUN_SWITCH, 1},
                                  {DIRECTION, 2},
                                  {GATE_MODE, gateMode},
                                  {RECORD_SWITCH, record ? 1 : 0}})
            instance->setInitialValue(pin, encodeInt(value));
        for (int32_t k = 0; k < 16; k += 2)
            instance->setInitialValue(RECORD_STEP_1 + k, encodeInt(1));
        constant(THRESHOLD_IN, 0.5f);
        constant(GATE_SCALE_IN, 0.05f);
        constant(RATE_IN, 0.48f);
        streams.add(CLOCK_IN, noiseClock ? bench::noiseStream(3, -1.0f, 1.0f)
                                         : bench::clockStream(3, 200, 2000));
        streams.add(ALT_CLOCK_IN, bench::clockStream(5, 200, 2000));
        streams.add(RANDOM_AMOUNT_IN, bench::noiseStream(7, 0.0f, 1.0f));
        streams.add(RECORD_CV_IN, bench::noiseStream(11, -0.5f, 0.5f));
        for (int32_t p : {CLOCK_IN, ALT_CLOCK_IN, RANDOM_AMOUNT_IN, RECORD_CV_IN})
            instance->setInitialStreaming(p, true);
        instance->runBlock(); // the start events
    }

    void constant(int32_t pin, float v) {
        for (float& x : instance->audioBuffer(pin))
            x = v;
    }

    host::SharedStore memory;
    std::unique_ptr<host::gen3::Instance> instance;
    bench::Streams streams;
};

// Args: routine (0 play, 1 record), gate mode, clock (0 wandering square, 1 noise), block.
void Routine(benchmark::State& state) {
    const bool record = state.range(0) == 1;
    const auto mode = static_cast<int32_t>(state.range(1));
    const bool noiseClock = state.range(2) == 1;
    const auto block = static_cast<int32_t>(state.range(3));
    Rig rig(block, mode, record, noiseClock);
    mp::IMpPlugin* plugin = rig.instance->plugin();
    for (auto _ : state) {
        rig.streams.next(*rig.instance, block);
        plugin->processBlock(block, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(record ? "record" : "play") + " mode " + std::to_string(mode) +
                   (noiseClock ? " noise clock" : " square clock"));
    bench::reportPerSample(state, block);
}
BENCHMARK(Routine)
    ->ArgNames({"record", "mode", "noise", "block"})
    ->ArgsProduct({{0}, {0, 1}, {0, 1}, {64, 1024}})
    ->ArgsProduct({{1}, {1}, {0}, {64, 1024}});

} // namespace
