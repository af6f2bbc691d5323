// Spreader's routines per sample: both inputs streaming noise, "Pan" held or moving.
#include <benchmark/benchmark.h>

#include "cycles.h"
#include "gen2_stream.h"
#include "spreader/pins.h"

using namespace spreader;

namespace {

// range(0): block size; range(1): 0 mono, 1 stereo; range(2): pan moving; range(3): 1 streams a
// million samples per input from memory, 0 replays one block from cache (for the held pan only,
// where the routine is stateless and has no branch to learn).
void Routine(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    const bool stereo = state.range(1) != 0, moving = state.range(2) != 0;
    const bool streamed = state.range(3) != 0;
    bench::Gen2Stream s("Spreader", block, 44100.0, streamed ? bench::kStreamSamples : block);
    s.noise(kInL, 41);
    s.noise(kInR, 42);
    s.set(kStereo, stereo ? kStereoPair : kMono);
    if (moving)
        s.ramp(kPan, 0.1f, 0.9f);
    else
        s.set(kPan, 3.0);
    s.open();
    s.status(kInL, STATUS_STREAMING);
    s.status(kInR, STATUS_STREAMING);
    if (moving) s.status(kPan, STATUS_STREAMING);
    for (auto _ : state) {
        s.step();
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(stereo ? "stereo" : "mono") + (moving ? " moving pan" : "") +
                   (streamed ? ", from memory" : ", in cache"));
    // With "Pan" held the routines are stateless, four samples at a time: two streams in and two
    // out, two or four products. A moving pan reads the tables every sample: no limit given.
    if (moving)
        bench::reportPerSample(state, block);
    else
        bench::reportAgainst(state, block, stereo ? 0.8 : 0.5, stereo ? 0.8 : 0.5);
}
BENCHMARK(Routine)
    ->ArgsProduct({{64, 1024}, {0, 1}, {0, 1}, {1}})
    ->ArgsProduct({{64, 1024}, {0, 1}, {0}, {0}})
    ->ArgNames({"block", "stereo", "moving", "streamed"});

} // namespace
